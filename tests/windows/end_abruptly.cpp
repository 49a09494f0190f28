// A helper for the Windows end-to-end tests, built by scripts/test-windows.sh:
//   end_abruptly.exe <event> <file> <program> [arguments...]
// starts the program, waits until <file> exists (the stand-in ffmpeg.exe writes it once it
// runs), then ends the program at once with TerminateProcess, as Task Manager does; no handler of
// the program runs. It prints whether the file appeared, the program's exit code, and whether the
// stand-in decoder (the holder of the named event <event>) is still running a few seconds later.
//   end_abruptly.exe <event>
// only prints the last of these. Exits 0, or 2 when the program cannot be started.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The event goes away with its last holder; the system may take a moment to end the decoder.
bool decoder_running(const wchar_t* event_name) {
    for (int i = 0; i < 200; ++i) {
        const HANDLE alive = OpenEventW(SYNCHRONIZE, FALSE, event_name);
        if (alive == nullptr) {
            return false;
        }
        CloseHandle(alive);
        Sleep(50);
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2) {
        std::printf("decoder=%s\n", decoder_running(argv[1]) ? "running" : "gone");
        return 0;
    }
    if (argc < 4) {
        std::fputs("usage: end_abruptly <event> [<file> <program> [arguments...]]\n", stderr);
        return 2;
    }
    std::wstring command_line;
    for (int i = 3; i < argc; ++i) {
        command_line += (i > 3 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == FALSE) {
        std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    bool started = false;
    for (int i = 0; i < 1200 && !started; ++i) {
        started = GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES;
        if (!started && WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            break;
        }
    }
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);

    std::printf("started=%d exit=%lu decoder=%s\n", started ? 1 : 0, code,
                decoder_running(argv[1]) ? "running" : "gone");
    return 0;
}
