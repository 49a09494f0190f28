/*
 * Runs a whole batch. run_morvanta probes the libraries and reads MORVANTA_JOBS, then
 * process_files collects the inputs, prints a header, converts every file and prints a summary.
 * convert_all lets worker threads take file indices from a FileQueue. Each worker writes its
 * file's lines to OrderedReport under that index, so the report keeps file order. Outcomes land in
 * a vector indexed like the files and are tallied only after every worker has been joined. The
 * exit status is always 0.
 */
#include "app/batch.hpp"

#include "app/collect.hpp"
#include "app/console_text.hpp"
#include "app/file_conversion.hpp"
#include "app/file_queue.hpp"
#include "app/ordered_report.hpp"
#include "app/output_names.hpp"
#include "app/report_text.hpp"
#include "convert/audio_probe.hpp"
#include "convert/sample_encoding.hpp"
#include "platform/console.hpp"
#include "platform/file_identity.hpp"
#include "platform/input_file.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "platform/processors.hpp"
#include "tags/tag_transfer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <system_error>
#include <thread>

namespace morvanta {

namespace {

void print_line(std::string_view line = {}) {
    std::cout << line << '\n';
}

void print_rule(std::size_t width) {
    std::cout << std::string(width, '=') << '\n';
}

// Gives nullopt when the sample encoding name cannot be read, and then no information line is
// printed. Otherwise the line is built from the path's extension, that name and the file's size.
std::optional<std::string> information_line(const InputFile& file) {
    const std::optional<std::string> encoding = read_sample_encoding_name(file);
    if (!encoding) {
        return std::nullopt;
    }
    return format_information_line(extension_of(file.path()), *encoding, file.size());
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

// What every file's conversion in a batch shares and only reads.
struct BatchContext {
    // A reference: the set is owned by process_files and must outlive every conversion of the
    // batch.
    const FileIdentities& inputs;
    ConversionSettings settings;
    std::size_t total = 0;
};

// input is the file opened for the conversion; without it, open_failure says why it could not be.
Outcome convert_one(const std::string& input_file, const std::optional<InputFile>& input,
                    const std::string& open_failure, const BatchContext& batch, RunOutputs& outputs,
                    const ReportLine& report, AudioProgress& progress) {
    // Any extension other than these two exact strings is skipped before output names are chosen,
    // so it counts as skipped rather than failed.
    const std::string extension = extension_of(input_file);
    const bool from_wav = extension == ".wav";
    if (!from_wav && extension != ".flac") {
        report(text::skipped_unsupported);
        return Outcome::skipped;
    }
    report(from_wav ? text::converting_wav_to_flac : text::converting_flac_to_wav);
    std::string reason;
    const std::optional<OutputNames> output =
        output_names_for(input_file, from_wav ? ".flac" : ".wav", batch.inputs, outputs, reason);
    // The checks run in this order. When no output name can be chosen, the naming reason is shown
    // even if the input also failed to open; the open failure is reported only when naming
    // succeeded.
    const ConversionResult result =
        !output    ? ConversionResult::failed(input_file, reason)
        : !input   ? input_not_opened(input_file, open_failure)
        : from_wav ? convert_wav_to_flac(*input, *output, batch.settings, report, &progress)
                   : convert_flac_to_wav(*input, *output, batch.settings, report, &progress);
    if (result.success) {
        outputs.add(result.output_file);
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
                            const BatchContext& batch, RunOutputs& outputs,
                            const ReportLine& report, AudioProgress& progress) {
    // Indices are zero-based, so the third of twelve files prints "[3/12] Processing: " followed
    // by its file name.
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
    // There is no information line when the file did not open or its encoding name could not be
    // read. The conversion is still attempted and reports the open failure itself.
    if (const std::optional<std::string> line = input ? information_line(*input) : std::nullopt) {
        report(*line);
    }
    const Outcome outcome =
        convert_one(input_file, input, open_failure, batch, outputs, report, progress);
    report("");
    return outcome;
}

// As many workers as asked for, or one per usable processor; never more than files, nor than
// the interrupt clean-up can follow.
std::size_t worker_count(std::optional<std::size_t> requested, std::size_t files) {
    const std::size_t workers = requested.value_or(usable_processors());
    // For example, no request, eight usable processors and three files give min(8, 3) = 3. The
    // lower bound of 1 keeps one worker even when the file or processor count is 0.
    return std::clamp<std::size_t>(std::min(workers, files), 1, max_concurrent_conversions);
}

// Converts every file on worker threads, the report in file order; returns the counts.
BatchCounts convert_all(const std::vector<std::string>& files, const BatchContext& batch,
                        std::size_t workers_wanted) {
    RunOutputs outputs;
    // Sized once and never resized, so the references handed to OrderedReport and to each
    // conversion stay valid while the workers run.
    std::vector<AudioProgress> progress(files.size());
    // Starts as failed, so a file that no worker takes after a stop request is counted as a
    // failure in the summary.
    std::vector<Outcome> outcomes(files.size(), Outcome::failed);
    OrderedReport report(std::cout, progress,
                         output_is_interactive_console() ? console_columns
                                                         : std::function<std::size_t()>());
    FileQueue queue(files_to_wait_for(files));
    const auto convert_queued_files = [&] {
        // Once a stop is asked for, the conversions in hand give up and no new one starts.
        while (const std::optional<std::size_t> index =
                   stop_requested() ? std::nullopt : queue.take()) {
            // The index is captured by value, so the callback keeps its file's slot for as long as
            // the conversion holds it. Every line goes through with_visible_controls on its way to
            // the report.
            const ReportLine lines = [&report, at = *index](std::string_view line) {
                report.line(at, with_visible_controls(line));
            };
            // Written by the worker that took this index; the vector is read only after all
            // workers have been joined.
            outcomes[*index] =
                process_listed_file(*index, files[*index], batch, outputs, lines, progress[*index]);
            report.finish(*index);
            queue.done(*index);
        }
    };
    // Declared after everything the workers use, so the jthreads are destroyed and joined first,
    // also when an exception leaves this function.
    std::vector<std::jthread> workers;
    for (std::size_t worker = 0; worker < workers_wanted; ++worker) {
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
    // Workers are joined only after the report says every file has finished. The outcomes are read
    // after the join, so no worker is still writing them.
    report.wait_until_all_finished();
    workers.clear(); // joins
    BatchCounts counts;
    for (const Outcome outcome : outcomes) {
        counts.add(outcome);
    }
    return counts;
}

void print_header(std::size_t total) {
    print_line();
    print_rule(text::report_rule_width);
    print_line(text::program_title);
    print_rule(text::report_rule_width);
    print_line();
    std::cout << text::total_files_prefix << total << '\n';
    print_line();
    std::cout.flush();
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

// Worked examples: " 4 " trims to "4" and gives 4. "0", "4x", "-3" and blank text give nullopt.
// Any all-digit number beyond the limit, even one std::size_t cannot hold, gives
// max_concurrent_conversions.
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
    // On result_out_of_range, from_chars still consumes every digit, so a too-large all-digit
    // number passes this check and is capped below.
    if (end != text.data() + text.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range || value > max_concurrent_conversions) {
        return max_concurrent_conversions;
    }
    // Zero asks for nothing, so worker_count falls back to one worker per usable processor.
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

RunSettings read_run_settings(const LibraryStatus& libraries) {
    RunSettings settings{libraries, std::nullopt};
    if (const char* wanted = std::getenv("MORVANTA_JOBS")) {
        settings.requested_workers = requested_worker_count(wanted);
    }
    return settings;
}

void process_files(const std::vector<std::string>& input_items, const RunSettings& settings) {
    // Without the audio library nothing is collected, and the run returns without waiting for a
    // key.
    if (!settings.libraries.audio) {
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

    print_header(total);
    // Identities are taken before any conversion starts, so outputs written during the run do not
    // join the set. A file that is no longer a regular file is left out here and fails at its own
    // recheck.
    FileIdentities inputs;
    for (const std::string& file : input_files) {
        if (const std::optional<FileIdentity> identity = regular_file_identity(file)) {
            inputs.insert(*identity);
        }
    }
    const BatchContext batch{inputs, ConversionSettings{settings.libraries.tags}, total};
    const BatchCounts counts =
        convert_all(input_files, batch, worker_count(settings.requested_workers, total));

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
    const RunSettings settings =
        read_run_settings(LibraryStatus{probe_audio_library(), probe_tag_library()});
    // Runs before the usage banner or the batch. A missing audio library therefore prints its
    // start-up line and, when there are input items, the longer message from process_files as
    // well.
    report_unusable_libraries(settings.libraries);
    if (input_items.empty()) {
        show_usage();
    } else {
        process_files(input_items, settings);
    }
    std::cout.flush();
    return 0;
}

} // namespace morvanta
