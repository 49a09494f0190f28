#include "app/batch.hpp"

#include "convert/conversions.hpp"
#include "convert/library_flags.hpp"
#include "convert/sample_encoding.hpp"
#include "platform/atomic_output.hpp"
#include "platform/console.hpp"
#include "platform/console_text.hpp"
#include "platform/file_identity.hpp"
#include "platform/paths.hpp"
#include "tags/tag_transfer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

namespace morvanta {

namespace {

namespace fs = std::filesystem;

// Searched in this order in every folder item; on Windows the upper-case ones find nothing new.
constexpr std::array<std::string_view, 4> folder_patterns = {"*.wav", "*.flac", "*.WAV", "*.FLAC"};

void print_line(std::string_view line = {}) {
    std::cout << line << '\n';
}

void print_rule(std::size_t width) {
    std::cout << std::string(width, '=') << '\n';
}

// Every entry of one folder (not its subfolders) whose name matches a pattern, pattern by
// pattern. An unreadable folder gives nothing, as a missing path does.
void append_folder_entries(const std::string& folder, std::vector<std::string>& files) {
    std::vector<std::string> names = folder_entry_names(folder);
    std::sort(names.begin(), names.end());
    for (const std::string_view pattern : folder_patterns) {
        for (const std::string& name : names) {
            if (name_matches_pattern(name, pattern)) {
                files.push_back(path_to_utf8(path_from_utf8(folder) / path_from_utf8(name)));
            }
        }
    }
}

std::optional<std::string> information_line(const std::string& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path_from_utf8(file), error);
    if (error) {
        return std::nullopt;
    }
    const std::optional<std::string> encoding = read_sample_encoding_name(file);
    if (!encoding) {
        return std::nullopt;
    }
    return format_information_line(extension_of(file), *encoding, size);
}

// Whether anything at all has this name, a dangling symbolic link included.
bool name_taken(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path_from_utf8(path), error));
}

using FileIdentities = std::set<FileIdentity>;

bool is_input(const std::string& path, const FileIdentities& inputs) {
    const std::optional<FileIdentity> identity = regular_file_identity(path);
    return identity && inputs.contains(*identity);
}

// stem + extension beside the input while that name is free, otherwise stem + "_converted" +
// extension, replacing an older file of that name unless it is one of this run's inputs. The
// output takes the first name only if it is still free when the output is finished. Nullopt
// with the reason when the output has nowhere to go.
std::optional<OutputNames> output_names_for(const std::string& input_file,
                                            std::string_view extension,
                                            const FileIdentities& inputs, std::string& reason) {
    const std::string stem = stem_of(input_file);
    const std::string first = sibling_path(input_file, stem + std::string(extension));
    const std::string second =
        sibling_path(input_file, stem + "_converted" + std::string(extension));
    const bool second_replaceable = !is_input(second, inputs);
    if (!name_taken(first)) {
        return OutputNames(first, second_replaceable ? second : std::string());
    }
    if (!second_replaceable) {
        reason = file_name_of(second) + std::string(text::output_name_is_an_input);
        return std::nullopt;
    }
    return OutputNames(second);
}

struct BatchCounts {
    unsigned success_count = 0;
    unsigned error_count = 0;
    unsigned skipped_count = 0;
};

void convert_one(const std::string& input_file, const FileIdentities& inputs, BatchCounts& counts) {
    const std::string extension = extension_of(input_file);
    const bool from_wav = extension == ".wav";
    if (!from_wav && extension != ".flac") {
        print_line(text::skipped_unsupported);
        ++counts.skipped_count;
        return;
    }
    print_line(from_wav ? text::converting_wav_to_flac : text::converting_flac_to_wav);
    // The conversion may print its own lines (fallback, tag warning) and takes a while.
    std::cout.flush();
    std::string reason;
    const std::optional<OutputNames> output =
        output_names_for(input_file, from_wav ? ".flac" : ".wav", inputs, reason);
    const ConversionResult result = !output    ? ConversionResult::failed(input_file, reason)
                                    : from_wav ? convert_wav_to_flac(input_file, *output)
                                               : convert_flac_to_wav(input_file, *output);
    if (result.success) {
        std::cout << text::success_prefix << file_name_of(result.output_file) << '\n';
        ++counts.success_count;
    } else {
        std::cout << text::failed_prefix << result.message << '\n';
        ++counts.error_count;
    }
}

void print_summary(std::size_t total, const BatchCounts& counts) {
    print_rule(text::report_rule_width);
    print_line(text::summary_title);
    print_rule(text::report_rule_width);
    std::cout << "Total files processed: " << total << '\n';
    std::cout << "Successfully converted: " << counts.success_count << '\n';
    if (counts.error_count > 0) {
        std::cout << "Failed: " << counts.error_count << '\n';
    }
    if (counts.skipped_count > 0) {
        std::cout << "Skipped: " << counts.skipped_count << '\n';
    }
    print_rule(text::report_rule_width);
    print_line();
}

} // namespace

std::vector<std::string> collect_input_files(const std::vector<std::string>& input_items) {
    std::vector<std::string> found;
    for (const std::string& given : input_items) {
        // An 8.3 short name would otherwise name the output and escape the de-duplication.
        const std::string item = with_long_names(given);
        std::error_code error;
        if (fs::is_directory(path_from_utf8(item), error)) {
            append_folder_entries(item, found);
        } else {
            found.push_back(item);
        }
    }
    // Named or found in a folder alike: only regular files (a FIFO or a device would never end),
    // never another run's unfinished output, and each file once however it was reached.
    std::vector<std::string> files;
    FileIdentities seen;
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

std::string format_information_line(std::string_view extension, std::string_view encoding_name,
                                    std::uintmax_t size_bytes) {
    std::string format(extension.empty() ? extension : extension.substr(1));
    std::transform(format.begin(), format.end(), format.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    std::string depth(encoding_name);
    for (std::size_t at = depth.find("PCM_"); at != std::string::npos; at = depth.find("PCM_")) {
        depth.erase(at, 4);
    }
    std::erase(depth, '_');
    std::array<char, 64> size{};
    std::snprintf(size.data(), size.size(), "%.2f", static_cast<double>(size_bytes) / 1048576.0);
    return "  Format: " + format + " | Bit depth: " + depth + " | Size: " + size.data() + " MB";
}

void process_files(const std::vector<std::string>& input_items) {
    if (!AUDIO_LIBRARY_AVAILABLE) {
        print_line();
        print_line(text::audio_library_required);
        print_line(text::audio_library_install_hint);
        std::cout.flush();
        return;
    }

    const std::vector<std::string> input_files = collect_input_files(input_items);
    const std::size_t total = input_files.size();
    if (total == 0) {
        print_line();
        print_line(text::no_files_found);
        print_line();
        wait_for_key();
        return;
    }

    print_line();
    print_rule(text::report_rule_width);
    print_line(text::program_title);
    print_rule(text::report_rule_width);
    print_line();
    std::cout << text::total_files_prefix << total << '\n';
    print_line();

    FileIdentities inputs;
    for (const std::string& file : input_files) {
        if (const std::optional<FileIdentity> identity = regular_file_identity(file)) {
            inputs.insert(*identity);
        }
    }
    BatchCounts counts;
    for (std::size_t index = 0; index < total; ++index) {
        const std::string& input_file = input_files[index];
        std::cout << '[' << index + 1 << '/' << total << text::processing_prefix
                  << file_name_of(input_file) << '\n';
        // Checked again: the file may have gone, or been replaced by something that is not a
        // file, since it was collected.
        if (!regular_file_identity(input_file)) {
            print_line(text::file_not_found);
            ++counts.error_count;
            continue;
        }
        if (const std::optional<std::string> line = information_line(input_file)) {
            print_line(*line);
        }
        convert_one(input_file, inputs, counts);
        print_line();
    }

    print_summary(total, counts);
    wait_for_key();
}

void report_unusable_libraries() {
    if (!AUDIO_LIBRARY_AVAILABLE) {
        print_line(text::audio_library_not_found);
    }
    if (!TAG_LIBRARY_AVAILABLE) {
        print_line(text::tag_library_not_found);
    }
}

void show_usage() {
    print_line(text::program_title);
    print_rule(text::banner_rule_width);
    print_line();
    print_line(text::usage_line);
    print_line();
    wait_for_key();
}

int run_morvanta(const std::vector<std::string>& input_items) {
    AUDIO_LIBRARY_AVAILABLE = probe_audio_library();
    TAG_LIBRARY_AVAILABLE = probe_tag_library();
    report_unusable_libraries();
    if (input_items.empty()) {
        show_usage();
    } else {
        process_files(input_items);
    }
    std::cout.flush();
    return 0;
}

} // namespace morvanta
