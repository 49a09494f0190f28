// A helper for the Windows end-to-end tests, built by scripts/test-windows.sh:
//   hold_unshared.exe <ready> <release> <file>...
// plays another program that has files open without sharing them at all, as some editors and
// players do: it opens each <file> for reading and writing with no sharing, creates <ready> once
// it holds them all, and lets go when <release> exists (or after two minutes). Exits 2 when a
// file cannot be opened.

#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: hold_unshared <ready> <release> <file>...\n", stderr);
        return 2;
    }
    std::vector<HANDLE> held;
    for (int i = 3; i < argc; ++i) {
        const HANDLE file = CreateFileW(argv[i], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "cannot open argument %d: error %lu\n", i, GetLastError());
            return 2;
        }
        held.push_back(file);
    }
    if (FILE* ready = _wfopen(argv[1], L"wb")) {
        std::fclose(ready);
    }
    for (int wait = 0; wait < 2400 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES;
         ++wait) {
        Sleep(50);
    }
    for (const HANDLE file : held) {
        CloseHandle(file);
    }
    return 0;
}
