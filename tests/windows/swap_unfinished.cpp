// A helper for the Windows end-to-end tests, built by scripts/test-windows.sh:
//   swap_unfinished.exe <folder> <victim> <seconds>
// plays someone else who can write to <folder> while a conversion runs there: every unfinished
// output (".morvanta-unfinished-*") it sees is renamed away and its name given to a hard link to
// <victim>; for a folder of that name, a new folder whose files are hard links to <victim>.
// Prints "swapped=N" at the end, N being how many names it managed to take over.

#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<WIN32_FIND_DATAW> entries(const std::wstring& pattern) {
    std::vector<WIN32_FIND_DATAW> found;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            found.push_back(entry);
        }
    } while (FindNextFileW(search, &entry) != FALSE);
    FindClose(search);
    return found;
}

bool take_over(const std::wstring& path, bool folder, const std::wstring& victim) {
    const std::wstring moved = path + L".taken";
    if (MoveFileExW(path.c_str(), moved.c_str(), 0) == FALSE) {
        return false;
    }
    if (!folder) {
        return CreateHardLinkW(path.c_str(), victim.c_str(), nullptr) != FALSE;
    }
    if (CreateDirectoryW(path.c_str(), nullptr) == FALSE) {
        return false;
    }
    for (const WIN32_FIND_DATAW& inside : entries(moved + L"\\*")) {
        CreateHardLinkW((path + L"\\" + inside.cFileName).c_str(), victim.c_str(), nullptr);
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const std::wstring folder = argv[1];
    const std::wstring victim = argv[2];
    const ULONGLONG deadline = GetTickCount64() + 1000ULL * std::wcstoul(argv[3], nullptr, 10);
    std::set<std::wstring> seen;
    int swapped = 0;
    while (GetTickCount64() < deadline) {
        for (const WIN32_FIND_DATAW& entry : entries(folder + L"\\.morvanta-unfinished-*")) {
            const std::wstring name = entry.cFileName;
            if (name.ends_with(L".taken") || !seen.insert(name).second) {
                continue;
            }
            const bool folder_entry = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (folder_entry) {
                Sleep(20); // long enough for the file inside to be there
            }
            if (take_over(folder + L"\\" + name, folder_entry, victim)) {
                ++swapped;
            } else {
                seen.erase(name); // try again while it is there
            }
        }
        Sleep(1);
    }
    std::printf("swapped=%d\n", swapped);
    return 0;
}
