#include "platform/interrupt.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <tuple>

#ifdef _WIN32
#include "platform/paths.hpp"
#include "platform/windows_api.hpp"
#else
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace morvanta {

namespace {

// The signal handler may only touch lock-free atomics and memory that nothing reallocates, so
// the registry is a fixed table of paths. A conversion holds at most five at once (its output and
// its private folder, the same for a rewrite of it, libFLAC's metadata copy), and at most
// max_concurrent_conversions run at once; the rest is headroom.
enum SlotState : int { free_slot, filling, live };

constexpr std::size_t path_capacity = 4096; // PATH_MAX on Linux, with its terminating zero

struct Slot {
    std::atomic<int> state{free_slot};
    Removal removal = Removal::file; // written before the slot goes live
    std::array<char, path_capacity> path{};
};

// Pages of the table that are never used are never touched, so its size costs no memory.
std::array<Slot, max_concurrent_conversions * 6 + 8> slots;

// One running child per conversion at most; 0 (or null) marks a free entry.
std::array<std::atomic<int>, max_concurrent_conversions> children_to_kill{};

// Taken by one thread for the entry it frees again.
template <typename Value>
std::atomic<Value>* claim_entry(std::array<std::atomic<Value>, max_concurrent_conversions>& table,
                                Value value) {
    for (std::atomic<Value>& entry : table) {
        Value expected{};
        if (entry.compare_exchange_strong(expected, value)) {
            return &entry;
        }
    }
    return nullptr;
}

static_assert(std::atomic<int>::is_always_lock_free);

// Whether a status line may be under the cursor on standard output.
std::atomic<bool> status_line_shown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifndef _WIN32
// Written only while terminal_fd is -1, so the handler never sees it half-written.
termios terminal_settings{};
std::atomic<int> terminal_fd{-1};

// A thread that creates a file and registers it holds interrupts back in its own signal mask, but
// the signal may go to another thread. So the handler raises stopping and waits until no thread
// is inside such a section, and a thread that finds stopping raised on its way in goes no
// further: the program is about to end.
std::atomic<int> deferred_sections{0};
std::atomic<bool> stopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The threads that convert. They go on running while the handler cleans up on another thread, so
// it first holds each of them still with park_signal: none can then write a file again, or put an
// output in place, after the clean-up. 0 marks a free entry.
std::array<std::atomic<pthread_t>, max_concurrent_conversions> conversion_threads{};
std::atomic<int> parked_threads{0};
static_assert(std::atomic<pthread_t>::is_always_lock_free);

int park_signal() {
    return SIGRTMIN;
}

extern "C" void park_this_thread(int) {
    parked_threads.fetch_add(1);
    for (;;) {
        ::pause(); // until the program ends
    }
}

// Holds every other conversion thread still, waiting at most a couple of seconds for them.
void park_conversion_threads() {
    int signalled = 0;
    for (const std::atomic<pthread_t>& entry : conversion_threads) {
        const pthread_t thread = entry.load();
        if (thread != pthread_t{} && ::pthread_equal(thread, ::pthread_self()) == 0 &&
            ::pthread_kill(thread, park_signal()) == 0) {
            ++signalled;
        }
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    timespec now = start;
    while (parked_threads.load() < signalled && now.tv_sec - start.tv_sec < 2) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    }
}
#endif

#ifndef _WIN32
// Ctrl+\ (SIGQUIT) too: it ends the program as surely as Ctrl+C does.
constexpr std::array<int, 4> stop_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// Only async-signal-safe calls: pthread_kill, clock_gettime, tcsetattr, kill, waitpid, unlink,
// rmdir, sigaction, raise.
extern "C" void stop_cleanly(int signal_number) {
    stopping.store(true);
    if (status_line_shown.load()) {
        static constexpr char erase_line[] = "\r\x1b[K";
        std::ignore = ::write(STDOUT_FILENO, erase_line, sizeof(erase_line) - 1);
    }
    while (deferred_sections.load() != 0) {
        // Another thread is finishing a registration; it takes microseconds.
    }
    park_conversion_threads();
    const int terminal = terminal_fd.load();
    if (terminal >= 0) {
        ::tcsetattr(terminal, TCSANOW, &terminal_settings);
    }
    for (const std::atomic<int>& entry : children_to_kill) {
        const pid_t child = entry.load();
        if (child > 0) {
            ::kill(-child, SIGKILL); // its process group, with anything it started
            ::kill(child, SIGKILL);
            while (::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
            }
        }
    }
    for (Slot& slot : slots) {
        if (slot.state.load() == live && slot.removal == Removal::file) {
            ::unlink(slot.path.data());
        }
    }
    // Folders last, when the files in them are gone; twice, as one may hold another.
    for (int round = 0; round < 2; ++round) {
        for (Slot& slot : slots) {
            if (slot.state.load() == live && slot.removal == Removal::empty_folder) {
                ::rmdir(slot.path.data());
            }
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // Still blocked inside this handler: delivered on return, with the default action, so the
    // program ends the way an interrupted program is expected to.
    ::raise(signal_number);
}
#endif

#ifdef _WIN32
// Windows runs a console control handler on a thread of its own while the program goes on, so
// it cannot simply delete the unfinished outputs: libsndfile, libFLAC and TagLib hold them open
// without sharing them for deletion. The handler ends the child, raises stop_requested so that
// the conversion gives up and its own clean-up deletes the file, and ends the program as soon as
// no registered file is left. creation_lock keeps a file from being created and registered
// while the handler looks.
std::atomic<bool> stop_requested{false};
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
        if (slot.state.load() != free_slot) {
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
    if (status_line_shown.exchange(false)) {
        erase_console_line();
    }
    if (stop_requested.exchange(true)) {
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
#endif

} // namespace

bool interrupt_requested() {
#ifdef _WIN32
    return stop_requested.load();
#else
    return false;
#endif
}

#ifdef _WIN32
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
#endif

void install_interrupt_cleanup() {
#ifdef _WIN32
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
#endif
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = stop_cleanly;
    action.sa_mask = stop_signal_set(); // one cleanup at a time
    for (const int signal_number : stop_signals) {
        struct sigaction previous {};
        // A shell starts background jobs with SIGINT ignored, nohup does so with SIGHUP.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &action, nullptr);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    struct sigaction park {};
    park.sa_handler = park_this_thread;
    sigemptyset(&park.sa_mask);
    ::sigaction(park_signal(), &park, nullptr);
#endif
}

ConversionThread::ConversionThread() {
#ifndef _WIN32
    // Interrupts go to the main thread, which only waits; its handler parks this one.
    const sigset_t stop = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    entry_ = claim_entry(conversion_threads, ::pthread_self());
#endif
}

ConversionThread::~ConversionThread() {
#ifndef _WIN32
    if (entry_ != nullptr) {
        static_cast<std::atomic<pthread_t>*>(entry_)->store(pthread_t{});
    }
#endif
}

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& path, Removal removal) {
    if (path.empty() || path.size() >= path_capacity) {
        return;
    }
    for (std::size_t index = 0; index < slots.size(); ++index) {
        Slot& slot = slots[index];
        int expected = free_slot;
        if (slot.state.compare_exchange_strong(expected, filling)) {
            std::memcpy(slot.path.data(), path.c_str(), path.size() + 1);
            slot.removal = removal;
            slot.state.store(live);
            slot_ = static_cast<int>(index);
            return;
        }
    }
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    if (slot_ >= 0) {
        slots[static_cast<std::size_t>(slot_)].state.store(free_slot);
    }
}

KilledOnInterrupt::KilledOnInterrupt(int pid) : entry_(claim_entry(children_to_kill, pid)) {}

KilledOnInterrupt::~KilledOnInterrupt() {
    if (entry_ != nullptr) {
        static_cast<std::atomic<int>*>(entry_)->store(0);
    }
}

StatusLineErasedOnInterrupt::StatusLineErasedOnInterrupt() {
    status_line_shown.store(true);
}

StatusLineErasedOnInterrupt::~StatusLineErasedOnInterrupt() {
    status_line_shown.store(false);
}

#ifndef _WIN32
TerminalRestoredOnInterrupt::TerminalRestoredOnInterrupt(int fd, const termios& settings) {
    terminal_fd.store(-1);
    terminal_settings = settings;
    terminal_fd.store(fd);
}

TerminalRestoredOnInterrupt::~TerminalRestoredOnInterrupt() {
    terminal_fd.store(-1);
}
#endif

InterruptsDeferred::InterruptsDeferred() {
#ifdef _WIN32
    // Shared among the conversions; the handler takes it alone.
    AcquireSRWLockShared(&creation_lock);
#else
    const sigset_t stop = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous_mask_);
    deferred_sections.fetch_add(1);
    if (stopping.load()) {
        deferred_sections.fetch_sub(1);
        for (;;) {
            ::pause(); // the handler, on another thread, is ending the program
        }
    }
#endif
}

InterruptsDeferred::~InterruptsDeferred() {
#ifdef _WIN32
    ReleaseSRWLockShared(&creation_lock);
#else
    deferred_sections.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
#endif
}

} // namespace morvanta
