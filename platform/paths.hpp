#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// Paths travel through the program as UTF-8 text; these convert at the file-system boundary.
// On Windows, path_from_utf8 gives the "\\?\" form to a path too long for the classic limit, and
// both drop the "\\?\" and "\\.\" prefixes that the program's own text never carries.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);
// path_from_utf8 as UTF-8 text, for libraries that take UTF-8 file names (libFLAC, ffmpeg).
std::string file_system_utf8(std::string_view utf8);
// The path with every 8.3 short name in it replaced by the long name (Windows; it must exist,
// otherwise it comes back as it is). Unchanged on POSIX.
std::string with_long_names(std::string_view path);

// The names of the entries directly inside a folder (no "." or ".."), in no particular order;
// none when it cannot be read. On Windows this lists the folder itself at any path length, where
// the C runtime's folder listing falls back to a parent folder past MAX_PATH.
std::vector<std::string> folder_entry_names(std::string_view folder);

// Whether a name is short enough for a file name: 255 UTF-16 units on Windows, 255 bytes
// elsewhere.
bool fits_in_a_file_name(std::string_view name);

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

// How many leading characters of a Windows path form its root: "C:\" or "C:", "\", a share
// ("\\server\share\"), or a device ("\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{…}\",
// "\\?\GLOBALROOT\Device\Name\"); 0 for a relative path. Text only, so it holds on every platform.
std::size_t windows_root_length(std::string_view path);
// normalised_path by the Windows rules above: the root kept whole (its separators as '\', a share
// or device root ending in one), then the names joined by '\'.
std::string windows_normalised_path(std::string_view path);
// A name found in a folder joined to that folder alone, whatever the current folder or the length.
std::string path_in_folder(std::string_view folder, std::string_view name);
// normalised_path, with letters folded to lower case on Windows: equal keys name the same file.
std::string normalised_path_key(std::string_view path);
// Component-wise ordering by code point (case-folded on Windows), no locale, no numeric runs.
bool path_less(std::string_view a, std::string_view b);
// Whether a folder entry's name matches a "*.ext" pattern under the platform's case rule.
bool name_matches_pattern(std::string_view name, std::string_view pattern);

} // namespace morvanta
