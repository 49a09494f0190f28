#ifdef _WIN32

#include "platform/command_line.hpp"
#include "platform/interrupt_win32.hpp"
#include "platform/process.hpp"

#include "platform/windows_api.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>

namespace morvanta {

namespace {

class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr) {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

std::optional<std::wstring> widen(std::string_view utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                            static_cast<int>(utf8.size()), wide.data(), size) != size) {
        return std::nullopt;
    }
    return wide;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::string describe_error(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return "not found on the search path";
    }
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = narrow(std::wstring_view(buffer, length));
    }
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text.empty() ? "system error " + std::to_string(error) : text;
}

std::wstring environment_variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(written < size ? written : 0);
    return value;
}

bool is_regular_file(const std::wstring& candidate) {
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Only the folders of PATH are searched. CreateProcessW's own search would look in the
// program's folder and the current folder first, where a stray ffmpeg.exe could sit beside the
// dropped files. Only .exe is tried: a .bat or .cmd would run through cmd.exe, which parses its
// command line by other rules and would reopen the door to injected options.
std::optional<std::wstring> find_on_search_path(std::wstring program) {
    const std::size_t name_start = program.find_last_of(L"\\/");
    const std::size_t dot = program.find_last_of(L'.');
    if (dot == std::wstring::npos || (name_start != std::wstring::npos && dot < name_start)) {
        program += L".exe";
    }
    if (name_start != std::wstring::npos || program.find(L':') != std::wstring::npos) {
        return is_regular_file(program) ? std::optional<std::wstring>(program) : std::nullopt;
    }
    const std::wstring folders = environment_variable(L"PATH");
    std::size_t start = 0;
    while (start < folders.size()) {
        std::size_t end = folders.find(L';', start);
        if (end == std::wstring::npos) {
            end = folders.size();
        }
        std::wstring folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.empty()) {
            continue;
        }
        if (folder.back() != L'\\' && folder.back() != L'/') {
            folder += L'\\';
        }
        std::wstring candidate = folder + program;
        if (is_regular_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

ProcessOutcome not_started(std::string reason) {
    ProcessOutcome outcome;
    outcome.started = false;
    outcome.start_error = std::move(reason);
    return outcome;
}

// Owns an attribute list that limits inheritance to exactly the handles given.
class InheritedHandles {
  public:
    InheritedHandles(const HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<std::byte[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (InitializeProcThreadAttributeList(list, 1, 0, &size) == FALSE) {
            error_ = GetLastError();
            return;
        }
        list_ = list;
        // UpdateProcThreadAttribute keeps a pointer to the array, so it is copied here.
        handles_.assign(handles, handles + count);
        if (UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr,
                                      nullptr) == FALSE) {
            error_ = GetLastError();
        }
    }
    ~InheritedHandles() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    DWORD error() const { return error_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::unique_ptr<std::byte[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    std::vector<HANDLE> handles_;
    DWORD error_ = 0;
};

} // namespace

ProcessOutcome run_program(const std::string& program, const std::vector<std::string>& args) {
    const std::optional<std::wstring> wide_program = widen(program);
    const std::optional<std::wstring> command_text = widen(windows_command_line(program, args));
    if (!wide_program || !command_text) {
        return not_started("an argument is not valid UTF-8");
    }
    const std::optional<std::wstring> application = find_on_search_path(*wide_program);
    if (!application) {
        return not_started("not found on the search path");
    }
    // CreateProcessW may write into the command line, so it gets its own buffer.
    std::wstring command_line = *command_text;

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.bInheritHandle = TRUE;
    // The console's input belongs to the final wait: a key pressed during a conversion must not
    // reach the child (ffmpeg stops on 'q'), so all three of its streams are NUL.
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device.valid()) {
        return not_started("cannot open NUL: " + describe_error(GetLastError()));
    }

    std::array<HANDLE, 1> handles{null_device.get()};
    InheritedHandles inherited(handles.data(), handles.size());
    if (inherited.error() != 0) {
        return not_started(describe_error(inherited.error()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = null_device.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = inherited.get();

    // Started suspended and put in the job before it runs, so that neither it nor anything it
    // starts can outlive this program; registered under the same deferral, so that an interrupt
    // finds it.
    PROCESS_INFORMATION process{};
    Handle child;
    Handle thread;
    std::optional<TerminatedOnInterrupt> terminated_on_interrupt;
    {
        const InterruptsDeferred deferred;
        if (stop_requested()) {
            return not_started("the program is being stopped");
        }
        if (CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                           &startup.StartupInfo, &process) == FALSE) {
            return not_started(describe_error(GetLastError()));
        }
        child.reset(process.hProcess);
        thread.reset(process.hThread);
        if (const HANDLE job = child_process_job(); job != nullptr) {
            // Refused only where jobs cannot nest (before Windows 8); the interrupt handler
            // still ends the child itself then.
            std::ignore = AssignProcessToJobObject(job, child.get());
        }
        terminated_on_interrupt.emplace(child.get());
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(child.get(), 1);
        WaitForSingleObject(child.get(), INFINITE);
        return not_started(describe_error(error));
    }
    thread.reset();

    ProcessOutcome outcome;
    outcome.started = true;
    DWORD exit_code = 0;
    if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
        GetExitCodeProcess(child.get(), &exit_code) == FALSE) {
        outcome.exit_status = -1;
        return outcome;
    }
    // NTSTATUS codes such as 0xC0000005 come out negative, which still reads as a failure.
    outcome.exit_status = static_cast<int>(exit_code);
    return outcome;
}

} // namespace morvanta

#endif // _WIN32
