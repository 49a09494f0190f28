#pragma once

#include <filesystem>
#include <map>
#include <string>

// Independent views of a file's tags, through exiftool and ffprobe rather than our own code.
namespace morvanta::test {

// exiftool's view of every ID3 tag in the file: "group:name" -> values in file order.
std::multimap<std::string, std::string> exiftool_id3_view(const std::filesystem::path& file);

// The single value of key in view; a test failure when there is not exactly one.
std::string one_value(const std::multimap<std::string, std::string>& view, const std::string& key);

// ffprobe's format tags ("title", "artist", ...).
std::map<std::string, std::string> ffprobe_tags(const std::filesystem::path& file);

} // namespace morvanta::test
