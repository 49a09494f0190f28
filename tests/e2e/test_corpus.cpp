// Runs the real binary over files written by other people's encoders and taggers, and holds
// every result against an independent decoder: a success must carry all of the audio, a file
// we cannot decode in full must fail cleanly, and no input may change.

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace morvanta::test {
namespace {

// Named by MORVANTA_CORPUS (the test command sets it when the corpus is there); empty otherwise.
const fs::path corpus_root = corpus_folder();
const std::vector<std::string> corpus_folders{"flac-test-files/subset", "flac-test-files/uncommon",
                                              "flac-test-files/faulty", "taglib"};

struct SndCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

struct Decoded {
    int subtype = 0;
    sf_count_t declared_frames = 0;
    int channels = 0;
    std::vector<double> samples; // libsndfile's normalised doubles
    bool read_error = false;
};

// Everything libsndfile gives for a file, or nullopt when it cannot open it.
std::optional<Decoded> decode(const fs::path& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        return std::nullopt;
    }
    Decoded decoded;
    decoded.subtype = info.format & SF_FORMAT_SUBMASK;
    decoded.declared_frames = info.frames;
    decoded.channels = info.channels;
    std::vector<double> block(static_cast<std::size_t>(4096 * info.channels));
    sf_count_t got = 0;
    while ((got = sf_readf_double(file.get(), block.data(), 4096)) > 0) {
        decoded.samples.insert(decoded.samples.end(), block.begin(),
                               block.begin() + got * info.channels);
    }
    decoded.read_error = sf_error(file.get()) != SF_ERR_NO_ERROR;
    return decoded;
}

sf_count_t frames_of(const Decoded& decoded) {
    return static_cast<sf_count_t>(decoded.samples.size()) / std::max(decoded.channels, 1);
}

struct FileOutcome {
    std::string status; // "SUCCESS", "FAILED", "SKIPPED", "" when no result line
    std::string detail;
};

// Per input file name, the result line of its block in the transcript.
std::map<std::string, FileOutcome> parse_outcomes(const std::string& transcript) {
    std::map<std::string, FileOutcome> outcomes;
    std::istringstream lines(transcript);
    std::string line;
    std::string current;
    const std::string processing = "] Processing: ";
    while (std::getline(lines, line)) {
        if (const auto at = line.find(processing);
            line.starts_with("[") && at != std::string::npos) {
            current = line.substr(at + processing.size());
            outcomes[current] = {};
        } else if (!current.empty()) {
            for (const std::string status : {"SUCCESS: ", "FAILED: ", "SKIPPED: "}) {
                if (const auto found = line.find(status); found != std::string::npos) {
                    outcomes[current] = {status.substr(0, status.size() - 2),
                                         line.substr(found + status.size())};
                }
            }
        }
    }
    return outcomes;
}

// flac -d's samples, normalised to [-1, 1).
std::optional<std::vector<double>> reference_decode(const fs::path& flac, const fs::path& scratch) {
    const bool has_streaminfo =
        !run_command({"metaflac", "--list", "--block-type=STREAMINFO", flac.string()})
             .output.empty();
    if (has_streaminfo) {
        const fs::path wav = scratch / "reference.wav";
        if (run_command({"flac", "-d", "-s", "-f", "-o", wav.string(), flac.string()}).exit_code !=
            0) {
            return std::nullopt;
        }
        auto decoded = decode(wav);
        return decoded ? std::optional(std::move(decoded->samples)) : std::nullopt;
    }
    // Without STREAMINFO the flac tool writes a WAV header that misplaces the audio, so take its
    // raw integers instead; their width follows from the sample count and channel count that
    // the tool's frame analysis lists.
    const fs::path raw = scratch / "reference.raw";
    const auto decoded =
        run_command({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little",
                     "--sign=signed", "-o", raw.string(), flac.string()});
    const auto analysis = run_command({"flac", "-a", "-s", "-o", "-", flac.string()});
    if (decoded.exit_code != 0 || analysis.exit_code != 0) {
        return std::nullopt;
    }
    std::size_t frames = 0;
    std::size_t channels = 0;
    const std::regex frame_line("blocksize=([0-9]+).*channels=([0-9]+)");
    std::istringstream lines(analysis.output);
    for (std::string line; std::getline(lines, line);) {
        if (std::smatch found; std::regex_search(line, found, frame_line)) {
            frames += std::stoul(found[1]);
            channels = std::stoul(found[2]);
        }
    }
    const Bytes bytes = read_bytes(raw);
    if (frames == 0 || channels == 0 || bytes.size() % (frames * channels) != 0) {
        return std::nullopt;
    }
    const std::size_t width = bytes.size() / (frames * channels);
    const int bits = static_cast<int>(8 * width);
    std::vector<double> samples;
    samples.reserve(bytes.size() / width);
    for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
        std::uint32_t value = 0;
        for (std::size_t byte = 0; byte < width; ++byte) {
            value |= static_cast<std::uint32_t>(bytes[at + byte]) << (8 * byte);
        }
        const unsigned shift = static_cast<unsigned>(32 - 8 * width);
        const auto sample = static_cast<std::int32_t>(value << shift) >> shift;
        samples.push_back(std::ldexp(static_cast<double>(sample), 1 - bits));
    }
    return samples;
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
    return worst;
}

enum class Ffmpeg { on_path, absent };

// Whether the tests run against the Windows build under Wine (scripts/test-windows.sh).
bool under_wine() {
    return std::getenv("MORVANTA_WINDOWS_EXE") != nullptr;
}

// The binary's run over a copy of the corpus with one search path.
struct CorpusRun {
    std::unique_ptr<TempDir> work;
    std::vector<fs::path> inputs;
    CommandResult result;
    std::map<std::string, FileOutcome> outcomes;
};

// Every test runs with ffmpeg on the search path and without it: the fallbacks differ, the
// promise does not.
class Corpus : public ::testing::TestWithParam<Ffmpeg> {
  protected:
    static void TearDownTestSuite() { runs_.clear(); }

    void SetUp() override {
        if (corpus_root.empty()) {
            GTEST_SKIP() << no_corpus_message();
        }
        // A folder named but missing is a broken set-up, not a reason to test less.
        ASSERT_TRUE(fs::is_directory(corpus_root)) << "MORVANTA_CORPUS=" << corpus_root;
        if (GetParam() == Ffmpeg::on_path && (!have_program("ffmpeg") || under_wine())) {
            GTEST_SKIP() << "no ffmpeg for the program to find";
        }
        auto [entry, fresh] = runs_.try_emplace(GetParam());
        run_ = &entry->second;
        if (fresh) {
            run_corpus(*run_, GetParam());
        }
        work_ = run_->work.get();
        inputs_ = run_->inputs;
        result_ = run_->result;
        outcomes_ = run_->outcomes;
    }

    // One run per search path, shared by the tests.
    static void run_corpus(CorpusRun& run, Ffmpeg ffmpeg) {
        run.work = std::make_unique<TempDir>();
        std::vector<std::string> arguments;
        for (const auto& folder : corpus_folders) {
            const fs::path copy = run.work->path() / folder;
            fs::create_directories(copy);
            for (const auto& entry : fs::directory_iterator(corpus_root / folder)) {
                const auto ext = entry.path().extension().string();
                if (ext == ".flac" || ext == ".wav") {
                    fs::copy_file(entry.path(), copy / entry.path().filename());
                    run.inputs.push_back(copy / entry.path().filename());
                }
            }
            arguments.push_back(copy.string());
        }
        std::map<std::string, std::string> env;
        // Wine's search path never holds this machine's ffmpeg, and its runner needs PATH.
        if (ffmpeg == Ffmpeg::absent && !under_wine()) {
            // An empty folder as the whole search path.
            const fs::path empty = run.work->path() / "no-programs";
            fs::create_directory(empty);
            env["PATH"] = empty.string();
        }
        run.result = run_morvanta(arguments, env);
        run.outcomes = parse_outcomes(run.result.output);
    }

    static fs::path output_of(const fs::path& input) {
        auto output = input;
        output.replace_extension(input.extension() == ".flac" ? ".wav" : ".flac");
        return output;
    }

    static inline std::map<Ffmpeg, CorpusRun> runs_;
    CorpusRun* run_ = nullptr;
    TempDir* work_ = nullptr;
    std::vector<fs::path> inputs_;
    CommandResult result_;
    std::map<std::string, FileOutcome> outcomes_;
};

TEST_P(Corpus, RunEndsNormallyWithAResultForEveryFile) {
    EXPECT_EQ(result_.exit_code, 0) << result_.output;
    EXPECT_NE(result_.output.find("Total files processed: " + std::to_string(inputs_.size())),
              std::string::npos);
    for (const auto& input : inputs_) {
        const auto name = input.filename().string();
        ASSERT_TRUE(outcomes_.contains(name)) << name;
        EXPECT_TRUE(outcomes_[name].status == "SUCCESS" || outcomes_[name].status == "FAILED")
            << name << "\n"
            << result_.output;
    }
}

TEST_P(Corpus, EveryFlacOutputHoldsAllOfTheReferenceDecodersAudio) {
    TempDir scratch;
    for (const auto& input : inputs_) {
        if (input.extension() != ".flac") {
            continue;
        }
        const auto name = input.filename().string();
        const auto& outcome = outcomes_[name];
        const auto reference = reference_decode(input, scratch.path());
        if (outcome.status != "SUCCESS") {
            EXPECT_FALSE(fs::exists(output_of(input))) << name << ": failed but left an output";
            // libFLAC, the last fallback, is the reference decoder's own library: no stream that
            // the reference decoder decodes may fail, with or without ffmpeg.
            EXPECT_FALSE(reference.has_value())
                << name << " is decodable but failed: " << outcome.detail;
            continue;
        }
        if (!reference) {
            // Streams the reference decoder rejects only for a STREAMINFO that contradicts
            // frames libsndfile decodes in full (faulty/03) have no single right answer;
            // converting them is allowed, crashing is not.
            continue;
        }
        const auto ours = decode(output_of(input));
        ASSERT_TRUE(ours) << name;
        ASSERT_EQ(ours->samples.size(), reference->size())
            << name << ": the output is cut short or padded";
        const double tolerance = ours->subtype == SF_FORMAT_FLOAT ? 1e-6 : 0.0;
        EXPECT_LE(max_difference(ours->samples, *reference), tolerance) << name;
    }
}

TEST_P(Corpus, EveryReadableWavGivesAFlacWithItsSamples) {
    for (const auto& input : inputs_) {
        if (input.extension() != ".wav") {
            continue;
        }
        const auto name = input.filename().string();
        const auto& outcome = outcomes_[name];
        const auto source = decode(input);
        const bool readable =
            source && !source->read_error && frames_of(*source) == source->declared_frames;
        if (!readable) {
            EXPECT_EQ(outcome.status, "FAILED") << name;
            EXPECT_FALSE(fs::exists(output_of(input))) << name;
            continue;
        }
        if (source->declared_frames == 0) {
            // No audio at all: either a clean failure or a FLAC that decodes to nothing.
            if (outcome.status == "SUCCESS") {
                EXPECT_EQ(run_command({"flac", "-t", "-s", output_of(input).string()}).exit_code, 0)
                    << name;
            }
            continue;
        }
        ASSERT_EQ(outcome.status, "SUCCESS") << name << ": " << outcome.detail;
        EXPECT_EQ(run_command({"flac", "-t", "-s", output_of(input).string()}).exit_code, 0)
            << name;
        const auto converted = decode(output_of(input));
        ASSERT_TRUE(converted) << name;
        ASSERT_EQ(converted->samples.size(), source->samples.size()) << name;
        const bool exact =
            source->subtype == SF_FORMAT_PCM_U8 || source->subtype == SF_FORMAT_PCM_S8 ||
            source->subtype == SF_FORMAT_PCM_16 || source->subtype == SF_FORMAT_PCM_24;
        std::vector<double> expected = source->samples;
        for (auto& value : expected) {
            value = std::clamp(value, -1.0, 1.0);
        }
        EXPECT_LE(max_difference(converted->samples, expected), exact ? 0.0 : 1.0 / (1 << 22))
            << name;
    }
}

TEST_P(Corpus, NoStreamWhoseFormatChangesMidwayConverts) {
    for (const std::string name :
         {"01 - changing samplerate.flac", "02 - increasing number of channels.flac",
          "03 - decreasing number of channels.flac", "04 - changing bitdepth.flac"}) {
        ASSERT_TRUE(outcomes_.contains(name)) << name;
        EXPECT_EQ(outcomes_[name].status, "FAILED") << name;
        EXPECT_NE(outcomes_[name].detail.find(" in the frame at sample "), std::string::npos)
            << name << ": " << outcomes_[name].detail;
        EXPECT_NE(outcomes_[name].detail.find(" in STREAMINFO"), std::string::npos)
            << name << ": " << outcomes_[name].detail;
    }
}

TEST_P(Corpus, InputsAreLeftByteForByte) {
    for (const auto& input : inputs_) {
        const auto original = corpus_root / fs::relative(input, work_->path());
        EXPECT_EQ(read_bytes(input), read_bytes(original)) << input.filename();
    }
}

TEST_P(Corpus, NoTemporaryFileIsLeftBehind) {
    for (const auto& folder : corpus_folders) {
        for (const auto& entry : fs::directory_iterator(work_->path() / folder)) {
            const auto ext = entry.path().extension().string();
            EXPECT_TRUE(ext == ".flac" || ext == ".wav") << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, Corpus, ::testing::Values(Ffmpeg::on_path, Ffmpeg::absent),
                         [](const ::testing::TestParamInfo<Ffmpeg>& row) {
                             return row.param == Ffmpeg::on_path ? "with_ffmpeg" : "without_ffmpeg";
                         });

} // namespace
} // namespace morvanta::test
