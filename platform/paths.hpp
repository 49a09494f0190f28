#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvanta {

// Paths travel through the program as UTF-8 text; these convert at the file-system boundary.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Final component of a path ("Song.wav").
std::string file_name_of(std::string_view path);
// From the last dot of the final component, lower-cased; empty when there is no dot, the only
// dot is the first character, or the name ends with a dot.
std::string extension_of(std::string_view path);
// Final component without the extension above ("a.b.wav" -> "a.b", ".wav" -> ".wav").
std::string stem_of(std::string_view path);
// The folder that holds the file (may be empty for a bare name).
std::string parent_of(std::string_view path);
// parent joined with a new file name, in the platform's form.
std::string sibling_path(std::string_view path, std::string_view new_name);

// Redundant separators and "." components dropped, letter case kept; the platform's separators.
std::string normalised_path(std::string_view path);
// normalised_path, with letters folded to lower case on Windows: equal keys name the same file.
std::string normalised_path_key(std::string_view path);
// Component-wise ordering by code point (case-folded on Windows), no locale, no numeric runs.
bool path_less(std::string_view a, std::string_view b);
// Whether a folder entry's name matches a "*.ext" pattern under the platform's case rule.
bool name_matches_pattern(std::string_view name, std::string_view pattern);

} // namespace morvanta
