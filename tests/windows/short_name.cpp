// A helper for the Windows end-to-end tests, built by scripts/test-windows.sh:
//   short_name.exe <path>
// prints the path's 8.3 short form (GetShortPathNameW) in UTF-8, as older tools pass it; exits 1
// when there is none.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    std::wstring short_path(32768, L'\0');
    const DWORD length =
        GetShortPathNameW(argv[1], short_path.data(), static_cast<DWORD>(short_path.size()));
    if (length == 0 || length >= short_path.size()) {
        return 1;
    }
    short_path.resize(length);
    std::string utf8(static_cast<std::size_t>(length) * 4, '\0');
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, short_path.data(), static_cast<int>(length), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(written > 0 ? written : 0));
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
}
