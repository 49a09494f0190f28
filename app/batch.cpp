#include "app/batch.hpp"

#include "app/console_text.hpp"
#include "app/file_conversion.hpp"
#include "app/ordered_report.hpp"
#include "convert/audio_probe.hpp"
#include "convert/sample_encoding.hpp"
#include "platform/atomic_output.hpp"
#include "platform/console.hpp"
#include "platform/file_identity.hpp"
#include "platform/input_file.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "tags/bytes.hpp"
#include "tags/tag_transfer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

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
                files.push_back(path_in_folder(folder, name));
            }
        }
    }
}

std::optional<std::string> information_line(const InputFile& file) {
    const std::optional<std::string> encoding = read_sample_encoding_name(file);
    if (!encoding) {
        return std::nullopt;
    }
    return format_information_line(extension_of(file.path()), *encoding, file.size());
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

// The outputs this run has put in place, shared by the workers.
class RunOutputs {
  public:
    void add(const std::string& path) {
        if (const std::optional<FileIdentity> identity = regular_file_identity(path)) {
            const std::lock_guard lock(mutex_);
            written_.insert(*identity);
        }
    }
    bool contains(const std::string& path) const {
        const std::optional<FileIdentity> identity = regular_file_identity(path);
        const std::lock_guard lock(mutex_);
        return identity && written_.contains(*identity);
    }

  private:
    mutable std::mutex mutex_;
    FileIdentities written_;
};

// stem + extension beside the input while that name is free, otherwise stem + "_converted" +
// extension, replacing an older file of that name unless it is one of this run's inputs or an
// output this run has written (x.WAV and x.wav both go for x_converted.flac where x.flac is
// taken). The output takes the first name only if it is still free when the output is
// finished. A name longer than a file name may be is no choice. Nullopt with the reason when the
// output has nowhere to go.
std::optional<OutputNames> output_names_for(const std::string& input_file,
                                            std::string_view extension,
                                            const FileIdentities& inputs, const RunOutputs& outputs,
                                            std::string& reason) {
    const std::string stem = stem_of(input_file);
    const std::string first = sibling_path(input_file, stem + std::string(extension));
    const std::string second =
        sibling_path(input_file, stem + "_converted" + std::string(extension));
    const bool first_fits = fits_in_a_file_name(file_name_of(first));
    const bool second_fits = fits_in_a_file_name(file_name_of(second));
    const bool second_is_input = second_fits && is_input(second, inputs);
    const bool second_is_output = second_fits && !second_is_input && outputs.contains(second);
    const bool second_replaceable = second_fits && !second_is_input && !second_is_output;
    if (first_fits && !name_taken(first)) {
        return OutputNames(first, second_replaceable ? second : std::string());
    }
    if (!second_fits) {
        reason =
            file_name_of(first_fits ? second : first) + std::string(text::output_name_too_long);
        return std::nullopt;
    }
    if (!second_replaceable) {
        reason =
            file_name_of(second) + std::string(second_is_input ? text::output_name_is_an_input
                                                               : text::output_name_is_an_output);
        return std::nullopt;
    }
    return OutputNames(second);
}

std::string warning_line(const ConversionWarning& warning) {
    const std::string converted = std::to_string(warning.frames_converted);
    switch (warning.kind) {
    case ConversionWarning::Kind::wav_length_unusable:
        return std::string(text::wav_length_unusable_warning) + converted +
               std::string(text::wav_length_unusable_warning_end);
    case ConversionWarning::Kind::wav_ends_early:
        return std::string(text::wav_ends_early_warning) + converted +
               std::string(text::wav_ends_early_warning_middle) +
               std::to_string(warning.frames_declared) +
               std::string(text::wav_ends_early_warning_end);
    }
    return {};
}

enum class Outcome { converted, failed, skipped };

struct BatchCounts {
    unsigned success_count = 0;
    unsigned error_count = 0;
    unsigned skipped_count = 0;

    void add(Outcome outcome) {
        switch (outcome) {
        case Outcome::converted:
            ++success_count;
            break;
        case Outcome::failed:
            ++error_count;
            break;
        case Outcome::skipped:
            ++skipped_count;
            break;
        }
    }
};

// A report line with every control character shown as a visible escape (\x1b, \n, \u009b):
// a file name is anyone's text, and one that reached the terminal raw could recolour it, move
// the cursor or fake report lines. C1 controls count too, as UTF-8 (U+0080 to U+009F), since
// terminals act on them. Everything else, any script included, is left as it is.
std::string with_visible_controls(std::string_view line) {
    static constexpr std::string_view hex_digits = "0123456789abcdef";
    std::string shown;
    shown.reserve(line.size());
    for (std::size_t at = 0; at < line.size(); ++at) {
        const auto byte = static_cast<unsigned char>(line[at]);
        const bool c1 = byte == 0xC2 && at + 1 < line.size() &&
                        static_cast<unsigned char>(line[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(line[at + 1]) <= 0x9F;
        if (c1) {
            const auto code = static_cast<unsigned char>(line[++at]);
            shown += "\\u00";
            shown += hex_digits[code >> 4U];
            shown += hex_digits[code & 0xFU];
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += hex_digits[byte >> 4U];
            shown += hex_digits[byte & 0xFU];
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

// What one file's conversion needs besides the file itself.
struct BatchContext {
    const FileIdentities& inputs;
    RunOutputs& outputs;
    ConversionSettings settings;
    std::size_t total = 0;
};

// input is the file opened for the conversion; without it, open_failure says why it could not be.
Outcome convert_one(const std::string& input_file, const std::optional<InputFile>& input,
                    const std::string& open_failure, const BatchContext& batch,
                    const ReportLine& report, AudioProgress& progress) {
    const std::string extension = extension_of(input_file);
    const bool from_wav = extension == ".wav";
    if (!from_wav && extension != ".flac") {
        report(text::skipped_unsupported);
        return Outcome::skipped;
    }
    report(from_wav ? text::converting_wav_to_flac : text::converting_flac_to_wav);
    std::string reason;
    const std::optional<OutputNames> output = output_names_for(
        input_file, from_wav ? ".flac" : ".wav", batch.inputs, batch.outputs, reason);
    const ConversionResult result =
        !output    ? ConversionResult::failed(input_file, reason)
        : !input   ? input_not_opened(input_file, open_failure)
        : from_wav ? convert_wav_to_flac(*input, *output, batch.settings, report, &progress)
                   : convert_flac_to_wav(*input, *output, batch.settings, report, &progress);
    if (result.success) {
        batch.outputs.add(result.output_file);
        report(std::string(text::success_prefix) + file_name_of(result.output_file));
        for (const ConversionWarning& warning : result.warnings) {
            report(warning_line(warning));
        }
        return Outcome::converted;
    }
    report(std::string(text::failed_prefix) + result.message);
    return Outcome::failed;
}

// One file's whole block of the report, from its "Processing" line to the blank line after it.
Outcome process_listed_file(std::size_t index, const std::string& input_file,
                            const BatchContext& batch, const ReportLine& report,
                            AudioProgress& progress) {
    report('[' + std::to_string(index + 1) + '/' + std::to_string(batch.total) +
           std::string(text::processing_prefix) + file_name_of(input_file));
    // Checked again: the file may have gone, or been replaced by something that is not a file,
    // since it was collected.
    if (!regular_file_identity(input_file)) {
        report(text::file_not_found);
        return Outcome::failed;
    }
    // Opened once, here: the information line and every step of the conversion read this one
    // open file, whatever its name leads to meanwhile.
    std::string open_failure;
    const std::optional<InputFile> input = InputFile::open(input_file, open_failure);
    if (const std::optional<std::string> line = input ? information_line(*input) : std::nullopt) {
        report(*line);
    }
    const Outcome outcome = convert_one(input_file, input, open_failure, batch, report, progress);
    report("");
    return outcome;
}

// A name as the file systems this program meets may compare it: ASCII letters without case
// (Windows, macOS, FAT and exFAT anywhere), and every other character alike, since those
// systems fold some of them too. Two names with the same key may touch; two without cannot.
std::string name_key(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            key.push_back(to_ascii_lower(c));
        } else if ((byte & 0xC0) != 0x80) {
            key.push_back('\x01'); // the first byte of a character beyond ASCII
        }
    }
    return key;
}

// The folder's identity, which no second way to it (a link, a bind mount, other letter case)
// changes; its resolved path, folded, when the identity cannot be read.
std::string folder_key(const std::string& file) {
    const fs::path folder = path_from_utf8(file).parent_path();
    const std::string folder_text = path_to_utf8(folder.empty() ? fs::path(".") : folder);
    if (const std::optional<FileIdentity> identity = folder_identity(folder_text)) {
        return std::to_string(identity->volume) + ':' + std::to_string(identity->file) + ':' +
               identity->path;
    }
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(folder, error);
    return name_key(path_to_utf8(error ? folder : canonical));
}

// For each file, the earlier files it must wait for: those whose names it can touch. A file's
// outputs are its stem with the other extension, or with "_converted" and the other extension,
// in its own folder; whether one is free, and whether it is another input, depends only on files
// of the same folder with the same stem, or with its stem plus "_converted" (or the reverse).
// Such files run in report order, so that each finds the names that a one-at-a-time run leaves.
std::vector<std::vector<std::size_t>> files_to_wait_for(const std::vector<std::string>& files) {
    std::map<std::string, std::size_t> last_with_key;
    std::vector<std::vector<std::size_t>> waits(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string folder = folder_key(files[index]) + '/';
        const std::string stem = name_key(stem_of(files[index]));
        for (const std::string& key : {folder + stem, folder + stem + "_converted"}) {
            const auto [at, inserted] = last_with_key.try_emplace(key, index);
            if (!inserted) {
                waits[index].push_back(at->second);
                at->second = index;
            }
        }
    }
    return waits;
}

// Hands out the files to the workers: the earliest file that waits for nothing unfinished.
class FileQueue {
  public:
    explicit FileQueue(std::vector<std::vector<std::size_t>> waits)
        : waits_(std::move(waits)), state_(waits_.size(), State::waiting) {}

    // The next file to convert, or nullopt when every file has been handed out.
    std::optional<std::size_t> take() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (first_waiting_ < state_.size() && state_[first_waiting_] != State::waiting) {
                ++first_waiting_;
            }
            if (first_waiting_ == state_.size()) {
                return std::nullopt;
            }
            for (std::size_t index = first_waiting_; index < state_.size(); ++index) {
                if (state_[index] == State::waiting && is_ready(index)) {
                    state_[index] = State::running;
                    return index;
                }
            }
            changed_.wait(lock);
        }
    }

    void done(std::size_t index) {
        {
            const std::lock_guard lock(mutex_);
            state_[index] = State::done;
        }
        changed_.notify_all();
    }

  private:
    enum class State { waiting, running, done };

    bool is_ready(std::size_t index) const {
        return std::all_of(waits_[index].begin(), waits_[index].end(),
                           [this](std::size_t earlier) { return state_[earlier] == State::done; });
    }

    std::vector<std::vector<std::size_t>> waits_;
    std::vector<State> state_;
    std::size_t first_waiting_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// MORVANTA_JOBS as requested_worker_count reads it, otherwise one worker per core; never more
// workers than files, nor than the interrupt clean-up can follow.
std::size_t worker_count(std::size_t files) {
    std::size_t workers = std::max(1U, std::thread::hardware_concurrency());
    if (const char* wanted = std::getenv("MORVANTA_JOBS")) {
        workers = requested_worker_count(wanted).value_or(workers);
    }
    return std::clamp<std::size_t>(std::min(workers, files), 1, max_concurrent_conversions);
}

// Converts every file on worker threads, the report in file order; returns the counts.
BatchCounts convert_all(const std::vector<std::string>& files, const BatchContext& batch) {
    std::vector<AudioProgress> progress(files.size());
    std::vector<Outcome> outcomes(files.size(), Outcome::failed);
    OrderedReport report(std::cout, progress,
                         output_is_interactive_console() ? console_columns
                                                         : std::function<std::size_t()>());
    FileQueue queue(files_to_wait_for(files));
    const auto convert_queued_files = [&] {
        // On Windows an interrupt lets the conversions in hand give up; no new one starts.
        while (const std::optional<std::size_t> index =
                   interrupt_requested() ? std::nullopt : queue.take()) {
            const ReportLine lines = [&report, at = *index](std::string_view line) {
                report.line(at, with_visible_controls(line));
            };
            outcomes[*index] =
                process_listed_file(*index, files[*index], batch, lines, progress[*index]);
            report.finish(*index);
            queue.done(*index);
        }
    };
    std::vector<std::jthread> workers;
    const std::size_t count = worker_count(files.size());
    for (std::size_t worker = 0; worker < count; ++worker) {
        try {
            workers.emplace_back([&] {
                const ConversionThread conversion_thread;
                convert_queued_files();
            });
        } catch (const std::system_error&) {
            break; // a limit on threads: the workers there are will do
        }
    }
    if (workers.empty()) {
        convert_queued_files(); // not even one: this thread converts, one file at a time
    }
    report.wait_until_all_finished();
    workers.clear(); // joins
    BatchCounts counts;
    for (const Outcome outcome : outcomes) {
        counts.add(outcome);
    }
    return counts;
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

std::optional<std::size_t> requested_worker_count(std::string_view text) {
    // "set MORVANTA_JOBS=4 && …" in cmd keeps the space before the "&&".
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(blanks) + 1 - first);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range || value > max_concurrent_conversions) {
        return max_concurrent_conversions;
    }
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

std::string format_information_line(std::string_view extension, std::string_view encoding_name,
                                    std::uintmax_t size_bytes) {
    const std::string format = to_ascii_upper(extension.empty() ? extension : extension.substr(1));
    std::string depth(encoding_name);
    for (std::size_t at = depth.find("PCM_"); at != std::string::npos; at = depth.find("PCM_")) {
        depth.erase(at, 4);
    }
    std::erase(depth, '_');
    std::array<char, 64> size{};
    std::snprintf(size.data(), size.size(), "%.2f", static_cast<double>(size_bytes) / 1048576.0);
    return "  Format: " + format + " | Bit depth: " + depth + " | Size: " + size.data() + " MB";
}

void process_files(const std::vector<std::string>& input_items, const LibraryStatus& libraries) {
    if (!libraries.audio) {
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
        wait_for_key(text::press_any_key);
        return;
    }

    print_line();
    print_rule(text::report_rule_width);
    print_line(text::program_title);
    print_rule(text::report_rule_width);
    print_line();
    std::cout << text::total_files_prefix << total << '\n';
    print_line();
    std::cout.flush();

    FileIdentities inputs;
    for (const std::string& file : input_files) {
        if (const std::optional<FileIdentity> identity = regular_file_identity(file)) {
            inputs.insert(*identity);
        }
    }
    RunOutputs outputs;
    const BatchContext batch{inputs, outputs, ConversionSettings{libraries.tags}, total};
    const BatchCounts counts = convert_all(input_files, batch);

    print_summary(total, counts);
    wait_for_key(text::press_any_key);
}

void report_unusable_libraries(const LibraryStatus& libraries) {
    if (!libraries.audio) {
        print_line(text::audio_library_not_found);
    }
    if (!libraries.tags) {
        print_line(text::tag_library_not_found);
    }
}

void show_usage() {
    print_line(text::program_title);
    print_rule(text::banner_rule_width);
    print_line();
    print_line(text::usage_line);
    print_line();
    wait_for_key(text::press_any_key);
}

int run_morvanta(const std::vector<std::string>& input_items) {
    const LibraryStatus libraries{probe_audio_library(), probe_tag_library()};
    report_unusable_libraries(libraries);
    if (input_items.empty()) {
        show_usage();
    } else {
        process_files(input_items, libraries);
    }
    std::cout.flush();
    return 0;
}

} // namespace morvanta
