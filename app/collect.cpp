#include "app/collect.hpp"

#include "platform/atomic_output.hpp"
#include "platform/file_identity.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace morvanta {

namespace {

// Searched in this order in every folder item; on Windows the upper-case ones find nothing new.
constexpr std::array<std::string_view, 4> folder_patterns = {"*.wav", "*.flac", "*.WAV", "*.FLAC"};

// Every entry of one folder (not its subfolders) whose name matches a pattern, pattern by
// pattern. An unreadable folder gives nothing, as a missing path does.
void append_folder_entries(const std::string& folder, std::vector<std::string>& files) {
    std::vector<std::string> names = folder_entry_names(folder);
    std::sort(names.begin(), names.end());
    for (const std::string_view pattern : folder_patterns) {
        for (const std::string& name : names) {
            if (name_matches_pattern(name, pattern)) {
                files.push_back(path_in_folder(folder, name));
            }
        }
    }
}

} // namespace

std::vector<std::string> collect_input_files(const std::vector<std::string>& input_items) {
    std::vector<std::string> found;
    for (const std::string& given : input_items) {
        // An 8.3 short name would otherwise name the output and escape the de-duplication.
        const std::string item = with_long_names(given);
        std::error_code error;
        if (std::filesystem::is_directory(path_from_utf8(item), error)) {
            append_folder_entries(item, found);
        } else {
            found.push_back(item);
        }
    }
    // Named or found in a folder alike: only regular files (a FIFO or a device would never end),
    // never another run's unfinished output, and each file once however it was reached.
    std::vector<std::string> files;
    std::set<FileIdentity> seen;
    for (const std::string& file : found) {
        if (is_temporary_output_name(file_name_of(file))) {
            continue;
        }
        const std::optional<FileIdentity> identity = regular_file_identity(file);
        if (identity && seen.insert(*identity).second) {
            files.push_back(normalised_path(file));
        }
    }
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return path_less(a, b); });
    return files;
}

} // namespace morvanta
