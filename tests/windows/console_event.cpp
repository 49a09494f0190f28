// A helper for the Windows end-to-end tests, built by scripts/test-windows.sh:
//   console_event.exe break|kill <file> <program> [arguments...]
// starts the program in a process group of its own on this console, waits until <file> exists
// (the stand-in ffmpeg.exe writes it once it runs), then either sends the group a Ctrl+Break
// ("break") or ends the program at once with TerminateProcess ("kill"), as closing a console or
// Task Manager does. It prints the program's exit code and whether the stand-in decoder (the
// holder of the "morvanta-fake-ffmpeg" event) is still running, and exits 0, or 2 on misuse.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool exists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

std::wstring quoted(const wchar_t* argument) {
    return L"\"" + std::wstring(argument) + L"\"";
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: console_event break|kill <file> <program> [arguments...]\n", stderr);
        return 2;
    }
    const bool send_break = std::wstring(argv[1]) == L"break";
    // Written through the handle this helper was started with, whatever AllocConsole does.
    FILE* report = stdout;
    std::wstring command_line;
    for (int i = 3; i < argc; ++i) {
        command_line += (i > 3 ? L" " : L"") + quoted(argv[i]);
    }
    // Console events need a console, and a program started from a pipe has none: make one, and
    // pass the program the standard handles this helper was given.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (AllocConsole() == FALSE) {
        std::fprintf(stderr, "no console: error %lu\n", GetLastError());
    }
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process) == FALSE) {
        std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    for (int i = 0; i < 1200 && !exists(argv[2]); ++i) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            break;
        }
    }
    const bool started = exists(argv[2]);
    if (send_break) {
        if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId) == FALSE) {
            std::fprintf(report, "no console event: error %lu\n", GetLastError());
        }
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);

    // The event disappears with its last holder.
    bool decoder_running = true;
    for (int i = 0; i < 600 && decoder_running; ++i) {
        const HANDLE alive = OpenEventW(SYNCHRONIZE, FALSE, L"morvanta-fake-ffmpeg");
        decoder_running = alive != nullptr;
        if (alive != nullptr) {
            CloseHandle(alive);
            Sleep(50);
        }
    }
    std::fprintf(report, "started=%d exit=0x%lX decoder=%s\n", started ? 1 : 0, code,
                 decoder_running ? "running" : "gone");
    return 0;
}
