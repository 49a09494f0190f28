#include "app/batch.hpp"

#include "convert/conversions.hpp"
#include "convert/library_flags.hpp"
#include "convert/sample_encoding.hpp"
#include "platform/console.hpp"
#include "platform/console_text.hpp"
#include "platform/paths.hpp"
#include "tags/tag_transfer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unordered_set>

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

bool path_exists(const std::string& path) {
    std::error_code error;
    return fs::exists(path_from_utf8(path), error);
}

// stem + extension beside the input, or stem + "_converted" + extension when that is taken.
std::string output_path_for(const std::string& input_file, std::string_view extension) {
    const std::string stem = stem_of(input_file);
    std::string first = sibling_path(input_file, stem + std::string(extension));
    if (!path_exists(first)) {
        return first;
    }
    return sibling_path(input_file, stem + "_converted" + std::string(extension));
}

struct BatchCounts {
    unsigned success_count = 0;
    unsigned error_count = 0;
    unsigned skipped_count = 0;
};

void convert_one(const std::string& input_file, BatchCounts& counts) {
    const std::string extension = extension_of(input_file);
    const bool from_wav = extension == ".wav";
    if (!from_wav && extension != ".flac") {
        print_line(text::skipped_unsupported);
        ++counts.skipped_count;
        return;
    }
    const std::string output_file = output_path_for(input_file, from_wav ? ".flac" : ".wav");
    print_line(from_wav ? text::converting_wav_to_flac : text::converting_flac_to_wav);
    // The conversion may print its own lines (fallback, tag warning) and takes a while.
    std::cout.flush();
    const ConversionResult result = from_wav ? convert_wav_to_flac(input_file, output_file)
                                             : convert_flac_to_wav(input_file, output_file);
    if (result.success) {
        std::cout << text::success_prefix << file_name_of(output_file) << '\n';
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
        const fs::path path = path_from_utf8(item);
        std::error_code error;
        if (fs::is_directory(path, error)) {
            append_folder_entries(item, found);
        } else if (fs::is_regular_file(path, error)) {
            found.push_back(item);
        }
    }
    std::vector<std::string> files;
    std::unordered_set<std::string> seen;
    for (const std::string& file : found) {
        if (seen.insert(normalised_path_key(file)).second) {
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

    BatchCounts counts;
    for (std::size_t index = 0; index < total; ++index) {
        const std::string& input_file = input_files[index];
        std::cout << '[' << index + 1 << '/' << total << text::processing_prefix
                  << file_name_of(input_file) << '\n';
        if (!path_exists(input_file)) {
            print_line(text::file_not_found);
            ++counts.error_count;
            continue;
        }
        if (const std::optional<std::string> line = information_line(input_file)) {
            print_line(*line);
        }
        convert_one(input_file, counts);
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
