#ifdef _WIN32

#include "platform/interrupt_win32.hpp"

#include "platform/interrupt_registry.hpp"
#include "platform/paths.hpp"
#include "platform/windows_api.hpp"

#include <array>
#include <atomic>
#include <string_view>

namespace morvanta {

namespace {

using interrupt_registry::claim_entry;
using interrupt_registry::live;
using interrupt_registry::Slot;
using interrupt_registry::slots;

// Windows runs a console control handler on a thread of its own while the program goes on, so
// it cannot simply delete the unfinished outputs: libsndfile, libFLAC and TagLib hold them open
// without sharing them for deletion. The handler ends the child, raises stop_requested so that
// the conversion gives up and its own clean-up deletes the file, and ends the program as soon as
// no registered file is left. creation_lock keeps a file from being created and registered
// while the handler looks.
std::atomic<bool> stop_was_requested{false};
SRWLOCK creation_lock = SRWLOCK_INIT;
HANDLE job = nullptr;
std::array<std::atomic<HANDLE>, max_concurrent_conversions> children_to_terminate{};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<HANDLE>::is_always_lock_free);

// How long the handler waits for the conversion to let go of its files before it says that it
// is stopping. Windows ends a process about five seconds after its console window was closed (or
// the user logs off), whatever its handler does, so there the wait ends in time to delete what
// can be deleted; after Ctrl+C or Ctrl+Break the handler waits for as long as a step that cannot
// be cut short (libFLAC rewriting a whole file for its tags) takes, and a second one ends the
// program at once.
constexpr DWORD quiet_milliseconds = 500;
constexpr DWORD grace_milliseconds = 4000;
constexpr DWORD poll_milliseconds = 10;
std::atomic<bool> stop_forced{false};

bool any_registered_file() {
    for (const Slot& slot : slots) {
        if (slot.state.load() != interrupt_registry::free_slot) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void end_program() {
    // TerminateProcess rather than ExitProcess: the main thread may hold the C runtime's locks
    // that an orderly exit would wait for. The job's handle closes with the process.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    for (;;) {
        Sleep(INFINITE);
    }
}

// Blanks the line under the console's cursor and puts the cursor at its start.
void erase_console_line() {
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console, &info) != 0) {
        const COORD line_start{0, info.dwCursorPosition.Y};
        DWORD written = 0;
        FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X), line_start,
                                    &written);
        SetConsoleCursorPosition(console, line_start);
    }
    CloseHandle(console);
}

// Says on the console, from the handler's own thread, why the program has not ended yet.
void say_stopping() {
    static constexpr std::wstring_view stopping = L"Stopping\u2026\n";
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteConsoleW(console, stopping.data(), static_cast<DWORD>(stopping.size()), &written, nullptr);
    CloseHandle(console);
}

void delete_registered_files() {
    for (Slot& slot : slots) {
        if (slot.state.load() == live && slot.removal == Removal::file) {
            DeleteFileW(path_from_utf8(slot.path.data()).c_str());
        }
    }
    for (Slot& slot : slots) {
        if (slot.state.load() == live && slot.removal == Removal::empty_folder) {
            RemoveDirectoryW(path_from_utf8(slot.path.data()).c_str());
        }
    }
}

BOOL WINAPI stop_cleanly(DWORD event) {
    bool waits_for_long_steps = false;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        waits_for_long_steps = true;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    if (interrupt_registry::status_line_shown.exchange(false)) {
        erase_console_line();
    }
    if (stop_was_requested.exchange(true)) {
        // Pressed again while the first one waits: the user does not want to wait.
        stop_forced.store(true);
        for (;;) {
            Sleep(INFINITE); // the first handler ends the program
        }
    }
    if (job != nullptr) {
        TerminateJobObject(job, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    for (const std::atomic<HANDLE>& entry : children_to_terminate) {
        if (const HANDLE child = entry.load(); child != nullptr) {
            TerminateProcess(child, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
        }
    }
    bool said = false;
    for (DWORD waited = 0; !stop_forced.load(); waited += poll_milliseconds) {
        AcquireSRWLockExclusive(&creation_lock);
        if (!any_registered_file()) {
            end_program();
        }
        ReleaseSRWLockExclusive(&creation_lock);
        if (waited >= grace_milliseconds && !waits_for_long_steps) {
            break;
        }
        if (waited >= quiet_milliseconds && !said) {
            say_stopping();
            said = true;
        }
        Sleep(poll_milliseconds);
    }
    // No more time, or no more patience: delete what can be deleted.
    AcquireSRWLockExclusive(&creation_lock);
    delete_registered_files();
    end_program();
}

} // namespace

bool stop_requested() {
    return stop_was_requested.load();
}

void* child_process_job() {
    return job;
}

TerminatedOnInterrupt::TerminatedOnInterrupt(void* process)
    : entry_(claim_entry(children_to_terminate, static_cast<HANDLE>(process))) {}

TerminatedOnInterrupt::~TerminatedOnInterrupt() {
    if (entry_ != nullptr) {
        static_cast<std::atomic<HANDLE>*>(entry_)->store(nullptr);
    }
}

void install_interrupt_cleanup() {
    job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                    sizeof(limits)) == FALSE) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    SetConsoleCtrlHandler(stop_cleanly, TRUE);
}

// Conversions look at stop_requested between blocks instead of being held still.
ConversionThread::ConversionThread() = default;
ConversionThread::~ConversionThread() = default;

InterruptsDeferred::InterruptsDeferred() {
    // Shared among the conversions; the handler takes it alone.
    AcquireSRWLockShared(&creation_lock);
}

InterruptsDeferred::~InterruptsDeferred() {
    ReleaseSRWLockShared(&creation_lock);
}

} // namespace morvanta

#endif
