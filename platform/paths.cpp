#include "platform/paths.hpp"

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
    return path_to_utf8(std::filesystem::path(fold_case(path_from_utf8(utf8).native())));
}
#endif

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
    std::filesystem::path result = path.root_path();
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") {
            continue;
        }
        result /= part;
    }
    result.make_preferred();
    return result;
}

// Root (drive and root folder together) first when there is one, then every name in turn.
std::vector<std::string> comparison_components(std::string_view path) {
    const std::filesystem::path clean = normalised(path_from_utf8(path));
    std::vector<std::string> components;
    if (clean.has_root_path()) {
        components.push_back(comparison_form(path_to_utf8(clean.root_path())));
    }
    for (const auto& part : clean.relative_path()) {
        components.push_back(comparison_form(path_to_utf8(part)));
    }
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

} // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string file_name_of(std::string_view path) {
    return path_to_utf8(path_from_utf8(path).filename());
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
    std::filesystem::path parent = path_from_utf8(path).parent_path();
    parent.make_preferred();
    return path_to_utf8(parent);
}

std::string sibling_path(std::string_view path, std::string_view new_name) {
    std::filesystem::path result = path_from_utf8(path).parent_path() / path_from_utf8(new_name);
    result.make_preferred();
    return path_to_utf8(result);
}

std::string normalised_path(std::string_view path) {
    return path_to_utf8(normalised(path_from_utf8(path)));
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
