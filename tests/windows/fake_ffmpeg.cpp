// A stand-in ffmpeg.exe for the Windows end-to-end tests, built by scripts/test-windows.sh.
// It writes "noise" to its output and error streams (which must go nowhere), writes the
// arguments it received, one UTF-8 line each, to the file named by MORVANTA_FAKE_FFMPEG_LOG,
// copies the file named by MORVANTA_FAKE_FFMPEG_OUTPUT (when set) to its last argument without
// the "file:" prefix, and exits with MORVANTA_FAKE_FFMPEG_STATUS (0 when unset).
// With MORVANTA_FAKE_FFMPEG_HANG=<name> it is a decoder that never finishes: it holds a named
// event of that name (so a test can see whether it still runs), ignores console control events
// (so only the program that started it can end it), writes a little to its output, creates the
// file named by MORVANTA_FAKE_FFMPEG_STARTED, and then waits for two minutes before giving up.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8_from_wide(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::fputs("fake ffmpeg output\n", stdout);
    std::fputs("fake ffmpeg error\n", stderr);

    if (const wchar_t* log_path = _wgetenv(L"MORVANTA_FAKE_FFMPEG_LOG")) {
        if (FILE* log = _wfopen(log_path, L"wb")) {
            for (int i = 1; i < argc; ++i) {
                const std::string line = utf8_from_wide(argv[i]) + "\n";
                std::fwrite(line.data(), 1, line.size(), log);
            }
            std::fclose(log);
        }
    }

    const wchar_t* source = _wgetenv(L"MORVANTA_FAKE_FFMPEG_OUTPUT");
    if (source != nullptr && argc > 1) {
        std::wstring target = argv[argc - 1];
        if (target.rfind(L"file:", 0) == 0) {
            target.erase(0, 5);
        }
        if (CopyFileW(source, target.c_str(), FALSE) == 0) {
            return 90;
        }
    }

    if (const wchar_t* event_name = _wgetenv(L"MORVANTA_FAKE_FFMPEG_HANG")) {
        SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
        const HANDLE alive = CreateEventW(nullptr, TRUE, FALSE, event_name);
        if (argc > 1) {
            std::wstring target = argv[argc - 1];
            if (target.rfind(L"file:", 0) == 0) {
                target.erase(0, 5);
            }
            if (FILE* out = _wfopen(target.c_str(), L"wb")) {
                std::fputs("RIFF, half written", out);
                std::fclose(out);
            }
        }
        if (const wchar_t* started = _wgetenv(L"MORVANTA_FAKE_FFMPEG_STARTED")) {
            if (FILE* marker = _wfopen(started, L"wb")) {
                std::fclose(marker);
            }
        }
        Sleep(120000);
        CloseHandle(alive);
        return 91;
    }

    const wchar_t* status = _wgetenv(L"MORVANTA_FAKE_FFMPEG_STATUS");
    return status != nullptr ? static_cast<int>(std::wcstol(status, nullptr, 10)) : 0;
}
