/*
 * Writes one fuzz input into an empty folder and runs one WAV-to-FLAC or FLAC-to-WAV conversion
 * the way the batch would. It then checks four things in order: the conversion started, the input
 * bytes are unchanged, the folder holds the right files, and libsndfile reads the whole output. A
 * failure must leave only the input, and a success must leave the input plus the renamed output.
 * Each check returns an empty string or a description of the broken promise, and the folder is
 * then emptied. ConversionConditions changes PATH, the file size limit and SIGXFSZ handling for
 * the whole process while it lives.
 */
#include "tests/fuzz/conversion_checks.hpp"

#include "app/file_conversion.hpp"
#include "app/output_names.hpp"
#include "platform/file_identity.hpp"
#include "platform/input_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvanta::fuzz {

namespace {

namespace fs = std::filesystem;

// The deleter runs when a Sound is destroyed, so every early return in output_problem closes the
// handle it opened.
struct SoundCloser {
    void operator()(SNDFILE* sound) const { sf_close(sound); }
};
using Sound = std::unique_ptr<SNDFILE, SoundCloser>;

// Collects bare file names rather than full paths, so the results compare directly against sets
// like {"input.wav"}.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// For example, {"a", "b"} gives "[a, b]" and an empty set gives "[]".
std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return "[" + text + "]";
}

// Only the major type bits are compared; sample encoding and endianness are masked off, so any
// WAV, WAVEX or RF64 flavour passes as a WAV output.
bool has_output_format(int format, bool flac) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return flac ? major == SF_FORMAT_FLAC
                : major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

// libsndfile must open the output as the format asked for and read every frame that it
// declares.
std::string output_problem(const fs::path& output, bool flac) {
    SF_INFO info{};
    const Sound sound(sf_open(output.c_str(), SFM_READ, &info));
    if (!sound) {
        return "libsndfile cannot open the output: " + std::string(sf_strerror(nullptr));
    }
    if (!has_output_format(info.format, flac)) {
        return "the output has libsndfile format " + std::to_string(info.format);
    }
    // The buffer holds 4096 interleaved frames; for 2 channels that is 8192 ints.
    std::vector<int> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t frames = 0;
    // Reads until sf_readf_int returns zero or less, counting the frames actually delivered.
    for (sf_count_t got = 0; (got = sf_readf_int(sound.get(), block.data(), 4096)) > 0;) {
        frames += got;
    }
    // A FLAC without samples declares no length, which libsndfile shows as SF_COUNT_MAX.
    const bool length_declared = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    // For example, a header that declares 1000 frames but yields only 996 is reported.
    if (length_declared && frames != info.frames) {
        return "libsndfile read " + std::to_string(frames) + " frames of the output's " +
               std::to_string(info.frames);
    }
    return {};
}

// One file's conversion as the batch runs it: its output names chosen among this run's inputs
// and outputs, the input opened once, tags on.
ConversionResult convert_as_the_batch_does(const fs::path& input_path, bool from_wav,
                                           std::string& problem) {
    // Registers the input's identity so output naming treats it as one of this run's inputs; a
    // path with no regular-file identity leaves the set empty.
    FileIdentities inputs;
    if (const std::optional<FileIdentity> identity = regular_file_identity(input_path.string())) {
        inputs.insert(*identity);
    }
    // No other outputs exist, because this run converts a single file.
    const RunOutputs outputs{};
    std::string reason;
    const std::optional<OutputNames> names =
        output_names_for(input_path.string(), from_wav ? ".flac" : ".wav", inputs, outputs, reason);
    const std::optional<InputFile> input = InputFile::open(input_path.string(), reason);
    if (!names || !input) {
        problem = "the conversion could not start: " + reason;
        return {};
    }
    const ConversionSettings settings;
    return from_wav ? convert_wav_to_flac(*input, *names, settings)
                    : convert_flac_to_wav(*input, *names, settings);
}

std::string promise_problem(const fs::path& folder, ByteView input, bool from_wav) {
    const std::string input_name = from_wav ? "input.wav" : "input.flac";
    const fs::path input_path = folder / input_name;
    write_file(input_path, input);
    std::string problem;
    const ConversionResult result = convert_as_the_batch_does(input_path, from_wav, problem);
    if (!problem.empty()) {
        return problem;
    }
    // The input file is reread and compared byte for byte with what was written.
    if (read_file(input_path) != std::vector<std::uint8_t>(input.begin(), input.end())) {
        return "the conversion changed its input";
    }
    const std::set<std::string> left = names_in(folder);
    if (!result.success) {
        if (left != std::set<std::string>{input_name}) {
            return "a failed conversion (" + result.message + ") left " + listed(left);
        }
        // A clean failure still breaks the promise if it gives no message.
        return result.message.empty() ? "a failed conversion without a reason" : "";
    }
    const std::string output_name = from_wav ? "input.flac" : "input.wav";
    // The output must carry the input's stem with the other extension, and the result must name
    // exactly that path.
    if (left != std::set<std::string>{input_name, output_name} ||
        fs::path(result.output_file) != folder / output_name) {
        return "a conversion to " + result.output_file + " left " + listed(left);
    }
    return output_problem(folder / output_name, from_wav);
}

std::string checked_and_cleared(const fs::path& folder, ByteView input, bool from_wav) {
    const std::string problem = promise_problem(folder, input, from_wav);
    // remove_all also deletes any subfolders, so the folder is empty for the next input.
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
    }
    return problem;
}

} // namespace

// Points PATH at an empty folder and lowers the soft file size limit to max_output_bytes, but
// never above the hard limit. SIGXFSZ is ignored so an oversized write fails with an error instead
// of killing the process.
ConversionConditions::ConversionConditions() {
    if (const char* search_path = std::getenv("PATH")) {
        search_path_ = search_path;
    }
    setenv("PATH", empty_folder_.path().c_str(), 1);
    getrlimit(RLIMIT_FSIZE, &file_size_limit_);
    rlimit capped = file_size_limit_;
    capped.rlim_cur = std::min<rlim_t>(capped.rlim_max, max_output_bytes);
    setrlimit(RLIMIT_FSIZE, &capped);
    file_size_signal_ = std::signal(SIGXFSZ, SIG_IGN);
}

// Restores the saved state; PATH is unset if it was absent when the object was built.
ConversionConditions::~ConversionConditions() {
    std::signal(SIGXFSZ, file_size_signal_);
    setrlimit(RLIMIT_FSIZE, &file_size_limit_);
    if (search_path_) {
        setenv("PATH", search_path_->c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

// The true argument selects the WAV input name and a FLAC output check.
std::string check_wav_to_flac(const fs::path& folder, ByteView input) {
    return checked_and_cleared(folder, input, true);
}

std::string check_flac_to_wav(const fs::path& folder, ByteView input) {
    return checked_and_cleared(folder, input, false);
}

} // namespace morvanta::fuzz
