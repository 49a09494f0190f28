#include "platform/paths.hpp"

#include "platform/bytes.hpp"

#include <algorithm>
#include <vector>

#include "platform/windows_api.hpp"

namespace morvanta {

namespace {

#ifdef _WIN32
// File names on Windows ignore letter case. The folding is the invariant one, so the same two
// names compare the same way whatever the user's language settings are.
std::wstring fold_case(const std::wstring& text) {
    if (text.empty()) {
        return text;
    }
    const int length = static_cast<int>(text.size());
    const int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), length,
                                     nullptr, 0, nullptr, nullptr, 0);
    if (needed <= 0) {
        return text;
    }
    std::wstring folded(static_cast<std::size_t>(needed), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), length, folded.data(),
                      needed, nullptr, nullptr, 0) != needed) {
        return text;
    }
    return folded;
}

std::string fold_case(std::string_view utf8) {
    const std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
    return path_to_utf8(std::filesystem::path(fold_case(path.native())));
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_drive(std::wstring_view text) {
    return text.size() >= 2 && text[1] == L':' &&
           ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// "\\?\Z:\x" and "\\.\Z:\x" name the same file as "Z:\x", and "\\?\UNC\server\share\x" the same
// as "\\server\share\x". Launchers and scripts hand these forms out; inside the program every path
// is plain, so that names, folders and comparisons work the same whichever form arrived.
std::wstring without_device_prefix(std::wstring text) {
    if (text.size() < 4 || !is_separator(text[0]) || !is_separator(text[1]) ||
        (text[2] != L'?' && text[2] != L'.') || !is_separator(text[3])) {
        return text;
    }
    const std::wstring_view rest = std::wstring_view(text).substr(4);
    if (is_drive(rest)) {
        return std::wstring(rest);
    }
    if (rest.size() >= 4 && fold_case(std::wstring(rest.substr(0, 3))) == L"unc" &&
        is_separator(rest[3])) {
        return L"\\\\" + std::wstring(rest.substr(4));
    }
    return text;
}

// The classic file functions stop at MAX_PATH (260 characters, less for a folder) unless the
// machine has opted in to long paths, but take any length in the "\\?\" form, which every library
// the program calls passes on unchanged. That form skips the usual clean-up of the path, so it
// is made from the full path that GetFullPathNameW (which has no such limit) works out. Shorter
// paths are left exactly as they are.
constexpr std::size_t long_path_threshold = 240;

std::wstring file_system_form(const std::wstring& plain) {
    if (plain.empty()) {
        return plain;
    }
    const DWORD needed = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
    if (needed == 0 || needed < long_path_threshold) {
        return plain;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(plain.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return plain;
    }
    full.resize(length);
    if (is_drive(full)) {
        return L"\\\\?\\" + full;
    }
    if (full.size() > 2 && is_separator(full[0]) && is_separator(full[1]) && full[2] != L'?' &&
        full[2] != L'.') {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return plain;
}
#endif

// The program's own form of a path: as given, except that on Windows a device prefix is dropped.
std::filesystem::path plain_path(std::string_view utf8) {
    std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
#ifdef _WIN32
    return std::filesystem::path(without_device_prefix(path.native()));
#else
    return path;
#endif
}

// The name's platform form for comparisons: as it is on POSIX, case-folded on Windows.
std::string comparison_form(std::string_view utf8) {
#ifdef _WIN32
    return fold_case(utf8);
#else
    return std::string(utf8);
#endif
}

// Lexical clean-up only: no file-system access, ".." and symbolic links are left alone.
std::filesystem::path normalised(const std::filesystem::path& path) {
#ifdef _WIN32
    // The C++ library takes "\\server\share" for a root folder "\" and a name "server".
    const std::string clean = windows_normalised_path(path_to_utf8(path));
    return std::filesystem::path(std::u8string(clean.begin(), clean.end()));
#else
    std::filesystem::path result = path.root_path();
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") {
            continue;
        }
        result /= part;
    }
    return result;
#endif
}

// Root (drive and root folder together) first when there is one, then every name in turn.
std::vector<std::string> comparison_components(std::string_view path) {
    std::vector<std::string> components;
#ifdef _WIN32
    const std::string clean = path_to_utf8(normalised(plain_path(path)));
    const std::size_t root_length = windows_root_length(clean);
    if (root_length > 0) {
        components.push_back(comparison_form(clean.substr(0, root_length)));
    }
    for (std::size_t at = root_length; at < clean.size();) {
        const std::size_t end = std::min(clean.find('\\', at), clean.size());
        components.push_back(comparison_form(clean.substr(at, end - at)));
        at = end + 1;
    }
#else
    const std::filesystem::path clean = normalised(plain_path(path));
    if (clean.has_root_path()) {
        components.push_back(comparison_form(path_to_utf8(clean.root_path())));
    }
    for (const auto& part : clean.relative_path()) {
        components.push_back(comparison_form(path_to_utf8(part)));
    }
#endif
    return components;
}

// Position of the dot that starts the extension, or npos when the name has no extension.
std::size_t extension_start(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return std::string_view::npos;
    }
    return dot;
}

// Shell-style wildcard match: '*' is any run of characters (also none), '?' one byte.
bool wildcard_match(std::string_view name, std::string_view pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool is_windows_separator(char c) {
    return c == '\\' || c == '/';
}

bool starts_with_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() <= word.size() || !is_windows_separator(text[word.size()])) {
        return false;
    }
    return std::equal(word.begin(), word.end(), text.begin(),
                      [](char lower, char c) { return lower == to_ascii_lower(c); });
}

// The length of count names at the start of text, each with the separator after it if any.
std::size_t names_length(std::string_view text, int count) {
    std::size_t at = 0;
    for (int name = 0; name < count && at < text.size(); ++name) {
        while (at < text.size() && !is_windows_separator(text[at])) {
            ++at;
        }
        if (at < text.size()) {
            ++at;
        }
    }
    return at;
}

std::size_t drive_root_length(std::string_view text) {
    return text.size() > 2 && is_windows_separator(text[2]) ? 3 : 2;
}

} // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
#ifdef _WIN32
    return std::filesystem::path(file_system_form(plain_path(utf8).native()));
#else
    return plain_path(utf8);
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text =
        std::filesystem::path(without_device_prefix(path.native())).u8string();
#else
    const std::u8string text = path.u8string();
#endif
    return std::string(text.begin(), text.end());
}

std::string file_system_utf8(std::string_view utf8) {
    const std::u8string text = path_from_utf8(utf8).u8string();
    return std::string(text.begin(), text.end());
}

std::string with_long_names(std::string_view path) {
#ifdef _WIN32
    const std::wstring native = path_from_utf8(path).native();
    const DWORD needed = GetLongPathNameW(native.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::string(path);
    }
    std::wstring long_names(needed, L'\0');
    const DWORD length = GetLongPathNameW(native.c_str(), long_names.data(), needed);
    if (length == 0 || length >= needed) {
        return std::string(path);
    }
    long_names.resize(length);
    return path_to_utf8(std::filesystem::path(long_names));
#else
    return std::string(path);
#endif
}

std::vector<std::string> folder_entry_names(std::string_view folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    std::wstring pattern = path_from_utf8(folder).native();
    if (!pattern.empty() && !is_separator(pattern.back())) {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(path_to_utf8(std::filesystem::path(name)));
        }
    } while (FindNextFileW(search, &entry) != FALSE);
    FindClose(search);
#else
    std::error_code error;
    std::filesystem::directory_iterator entries(path_from_utf8(folder), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        names.push_back(path_to_utf8(entries->path().filename()));
    }
#endif
    return names;
}

bool fits_in_a_file_name(std::string_view name) {
    constexpr std::size_t longest_name = 255;
#ifdef _WIN32
    return plain_path(name).native().size() <= longest_name;
#else
    return name.size() <= longest_name;
#endif
}

std::string file_name_of(std::string_view path) {
    return path_to_utf8(plain_path(path).filename());
}

std::string extension_of(std::string_view path) {
    const std::string name = file_name_of(path);
    const std::size_t dot = extension_start(name);
    if (dot == std::string::npos) {
        return {};
    }
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return extension;
}

std::string stem_of(std::string_view path) {
    const std::string name = file_name_of(path);
    return name.substr(0, extension_start(name));
}

std::string parent_of(std::string_view path) {
    std::filesystem::path parent = plain_path(path).parent_path();
    parent.make_preferred();
    return path_to_utf8(parent);
}

std::string sibling_path(std::string_view path, std::string_view new_name) {
    std::filesystem::path result = plain_path(path).parent_path() / plain_path(new_name);
    result.make_preferred();
    return path_to_utf8(result);
}

std::string normalised_path(std::string_view path) {
    return path_to_utf8(normalised(plain_path(path)));
}

std::size_t windows_root_length(std::string_view path) {
    if (starts_with_drive(path)) {
        return drive_root_length(path);
    }
    if (path.size() < 2 || !is_windows_separator(path[0])) {
        return 0;
    }
    if (!is_windows_separator(path[1])) {
        return 1;
    }
    const bool device =
        path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_windows_separator(path[3]);
    if (!device) {
        return 2 + names_length(path.substr(2), 2); // server and share
    }
    const std::string_view rest = path.substr(4);
    if (starts_with_drive(rest)) {
        return 4 + drive_root_length(rest);
    }
    if (starts_with_word(rest, "unc")) {
        return 4 + names_length(rest, 3); // UNC, server and share
    }
    if (starts_with_word(rest, "globalroot")) {
        return 4 + names_length(rest, 3); // GLOBALROOT, Device and the device's name
    }
    return 4 + names_length(rest, 1); // Volume{…} and the like
}

std::string windows_normalised_path(std::string_view path) {
    const std::size_t root_length = windows_root_length(path);
    std::string result(path.substr(0, root_length));
    std::replace(result.begin(), result.end(), '/', '\\');
    const bool network_or_device = result.size() > 2 && result[0] == '\\' && result[1] == '\\';
    if (network_or_device && result.back() != '\\') {
        result += '\\';
    }
    const std::size_t names_start = result.size();
    std::size_t at = root_length;
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_windows_separator(path[end])) {
            ++end;
        }
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") {
            if (result.size() > names_start) {
                result += '\\';
            }
            result.append(name);
        }
        at = end + 1;
    }
    return result;
}

std::string path_in_folder(std::string_view folder, std::string_view name) {
    std::filesystem::path result = plain_path(folder);
    result /= plain_path(name);
    result.make_preferred();
    return path_to_utf8(result);
}

std::string normalised_path_key(std::string_view path) {
    return comparison_form(normalised_path(path));
}

bool path_less(std::string_view a, std::string_view b) {
    // std::string compares as unsigned char, and UTF-8 byte order is code-point order.
    return comparison_components(a) < comparison_components(b);
}

bool name_matches_pattern(std::string_view name, std::string_view pattern) {
    return wildcard_match(comparison_form(name), comparison_form(pattern));
}

} // namespace morvanta
