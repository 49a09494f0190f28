/*
 * Runs exiftool and ffprobe through run_command and turns their key=value output lines into maps,
 * giving a view of a file's tags that does not pass through this program's readers. A nonzero exit
 * is recorded as a test failure, but the parsed output is still returned.
 */
#include "tests/support/tag_readers.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace morvanta::test {

namespace {
// Calls add(key, value) for each "<prefix>key=value" line of a tool's output, in order.
template <typename Add>
void for_each_key_value(const std::string& output, std::string_view prefix, Add add) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // The key ends at the first '=', so a value may itself contain '='; lines without the
        // prefix or without '=' are skipped.
        const auto equals = line.find('=');
        if (line.starts_with(prefix) && equals != std::string::npos) {
            add(line.substr(prefix.size(), equals - prefix.size()), line.substr(equals + 1));
        }
    }
}
} // namespace

std::multimap<std::string, std::string> exiftool_id3_view(const fs::path& file) {
    // With -args and -G1, each tag comes out as "-Group:Name=value", and -n keeps values as plain
    // numbers; the leading "-" is stripped off as the prefix.
    const CommandResult result =
        run_command({"exiftool", "-args", "-a", "-G1", "-n", "-ID3:all", file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::multimap<std::string, std::string> view;
    for_each_key_value(result.output, "-",
                       [&](std::string key, std::string value) { view.emplace(key, value); });
    return view;
}

std::string one_value(const std::multimap<std::string, std::string>& view, const std::string& key) {
    // A count other than 1 fails the test without stopping it: the first value is returned when
    // there are several, and an empty string when there are none.
    EXPECT_EQ(view.count(key), 1U) << key;
    const auto it = view.find(key);
    return it == view.end() ? "" : it->second;
}

std::map<std::string, std::string> ffprobe_tags(const fs::path& file) {
    const CommandResult result =
        run_command({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of",
                     "default=noprint_wrappers=1", file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::map<std::string, std::string> tags;
    for_each_key_value(result.output,
                       "TAG:", [&](std::string key, std::string value) { tags[key] = value; });
    return tags;
}

} // namespace morvanta::test
