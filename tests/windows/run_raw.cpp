// A helper for the Windows end-to-end tests, built by scripts/test-windows.sh:
//   run_raw.exe
// starts the command line held in MORVANTA_RAW_COMMAND_LINE exactly as written, as cmd.exe passes
// what the user typed, with this program's standard handles; exits with the child's status.

#include <windows.h>

#include <string>

int wmain() {
    std::wstring line(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"MORVANTA_RAW_COMMAND_LINE", line.data(),
                                                 static_cast<DWORD>(line.size()));
    if (length == 0 || length >= line.size()) {
        return 2;
    }
    line.resize(length);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == FALSE) {
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
