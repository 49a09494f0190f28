// Both audio conversions called in-process; the results are read back with libsndfile and the
// reference flac/metaflac tools.

#include "app/file_conversion.hpp"
#include "convert/audio_probe.hpp"
#include "convert/conversions.hpp"
#include "convert/format_choice.hpp"
#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanta {
namespace {

using test::read_sound_file;
using test::run_command;
using test::TempDir;
using test::test_signal;
using test::write_sound_file;
using test::fs::path;

// Strips only trailing newline and carriage-return characters, so tool output such as "24\n"
// compares equal to "24"; spaces and leading characters are kept.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Full path of a tool on the search path, since run_command does not search it.
std::string tool(const std::string& name) {
    // Caches each lookup by tool name for the whole test run. A name that was not found keeps an
    // empty entry, so it is looked up again on the next call, and the bare name is returned in its
    // place.
    static std::map<std::string, std::string> found;
    auto& location = found[name];
    if (location.empty()) {
        // The tool name reaches the shell as $0 rather than being spliced into the script text, so
        // it needs no quoting.
        location = trimmed(run_command({"/bin/sh", "-c", "command -v \"$0\"", name}).output);
    }
    return location.empty() ? name : location;
}

// Runs metaflac with one option on one file and returns its output without the trailing line end,
// e.g. "16" for --show-bps.
std::string metaflac(const std::string& option, const path& file) {
    return trimmed(run_command({tool("metaflac"), option, file.string()}).output);
}

// Decodes a FLAC with the reference decoder into a WAV of the FLAC's own depth.
path reference_decode(const path& flac, const path& wav, bool ogg = false) {
    // -s silences progress output and -f lets the decoder overwrite a WAV left by an earlier call
    // in the same test.
    std::vector<std::string> command{tool("flac"), "-d", "-s", "-f", "-o", wav.string()};
    if (ogg) {
        // Tells the reference tool that the input is an Ogg FLAC stream rather than native FLAC.
        command.push_back("--ogg");
    }
    command.push_back(flac.string());
    const auto result = run_command(command);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in a function
    // returning void; the WAV path is returned even when decoding failed.
    EXPECT_EQ(result.exit_code, 0) << flac;
    return wav;
}

// level is a reference-tool option from "-0" to "-8"; with ogg set, the output is an Ogg FLAC
// stream.
void reference_encode(const path& wav, const path& flac, const std::string& level = "-5",
                      bool ogg = false) {
    std::vector<std::string> command{tool("flac"), "-s", "-f", level, "-o", flac.string()};
    if (ogg) {
        command.push_back("--ogg");
    }
    command.push_back(wav.string());
    const auto result = run_command(command);
    // A failed ASSERT here only leaves this helper; the calling test carries on unless it checks
    // for a fatal failure itself.
    ASSERT_EQ(result.exit_code, 0) << wav;
}

// Lists the bare file names in one folder without recursing. Tests compare the result with an
// exact set, which shows that no temporary or partial output was left behind.
std::set<std::string> folder_names(const path& folder) {
    std::set<std::string> names;
    for (const auto& entry : test::fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Writes interleaved doubles through libsndfile, so float and double WAVs keep the ±1.0 scale. The
// integer division drops any values that do not fill a whole frame.
void write_floats(const path& file, int subtype, int sample_rate, int channels,
                  const std::vector<double>& values) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    // sf_strerror(nullptr) gives libsndfile's reason for the last open that failed.
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(values.size()) / channels;
    EXPECT_EQ(sf_writef_double(handle, values.data(), frames), frames);
    EXPECT_EQ(sf_close(handle), 0);
}

// Reads the whole file as doubles. libsndfile scales integer encodings to ±1.0 as well, so integer
// and float files compare in one unit.
std::vector<double> read_doubles(const path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(handle, nullptr) << sf_strerror(nullptr);
    if (handle == nullptr) {
        return {};
    }
    // The buffer is sized for the declared frames and then shrunk to the frames actually read, so
    // a short file yields fewer values rather than trailing zeros.
    std::vector<double> values(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_double(handle, values.data(), info.frames);
    values.resize(static_cast<std::size_t>(got * info.channels));
    sf_close(handle);
    return values;
}

// Names each instantiated case after its row's name field, so a failure reports, for example, the
// s24 row.
template <typename Row> std::string row_name(const ::testing::TestParamInfo<Row>& row) {
    return row.param.name;
}

// Each test runs with the tag phase off unless it turns it on.
class Conversions : public ::testing::Test {
  protected:
    // A fresh folder for each test; the folder_names checks depend on nothing else being in it.
    TempDir dir;
    // The designated initializer leaves the remaining settings at their defaults.
    ConversionSettings settings{.tags_usable = false};
};

// ---------------------------------------------------------------- WAV encodings -> FLAC depth

enum class Expect { exact_at_24_bits, within_one_step };

// One WAV encoding: its libsndfile subtype, the bits per sample the FLAC must declare, and how the
// decoded samples are compared with the source.
struct WavRow {
    const char* name;
    int subtype;
    int flac_bits;
    Expect expect;
};

// Gives each row its own temporary folder and the tags-off settings from Conversions.
class WavToFlacDepth : public Conversions, public ::testing::WithParamInterface<WavRow> {};

TEST_P(WavToFlacDepth, ChoosesDepthAndKeepsSamples) {
    const WavRow& row = GetParam();
    const path wav = dir / "in.wav";
    const path flac = dir / "in.flac";
    const std::vector<int> signal = test_signal(20000, 2);
    if (row.expect == Expect::within_one_step) {
        // libsndfile stores integers written to a float file unscaled; floats keep ±1.0 scale.
        std::vector<double> values;
        for (const int sample : signal) {
            // Each int sample is divided by 2^31, so integer full scale maps to ±1.0 in the float
            // file.
            values.push_back(sample / 2147483648.0);
        }
        write_floats(wav, row.subtype, 44100, 2, values);
    } else {
        write_sound_file(wav, SF_FORMAT_WAV | row.subtype, 44100, 2, signal);
    }

    const ConversionResult result = convert_wav_to_flac(wav.string(), flac.string(), settings);
    ASSERT_TRUE(result.success) << result.message;
    // The FLAC's declared depth, sample rate and channel count are read back by the reference
    // metaflac, not by the code under test.
    EXPECT_EQ(metaflac("--show-bps", flac), std::to_string(row.flac_bits));
    EXPECT_EQ(metaflac("--show-sample-rate", flac), "44100");
    EXPECT_EQ(metaflac("--show-channels", flac), "2");

    const auto source = read_sound_file(wav);
    const auto decoded = read_sound_file(reference_decode(flac, dir / "check.wav"));
    ASSERT_EQ(decoded.frames, source.frames);
    // Integer sources must decode exactly once the bits a 24-bit FLAC cannot hold are removed;
    // float sources are only required to land within one step.
    if (row.expect == Expect::exact_at_24_bits) {
        // libsndfile reduces full-scale 32-bit values by dropping the low bits.
        for (std::size_t i = 0; i < source.samples.size(); ++i) {
            // Clears the low 8 bits of each source sample, e.g. 0x12345678 becomes 0x12345600. The
            // cast to unsigned keeps the left shift defined for negative samples.
            const int expected =
                static_cast<int>(static_cast<unsigned>(source.samples[i] >> 8) << 8);
            ASSERT_EQ(decoded.samples[i], expected) << "sample " << i;
        }
    } else {
        const auto source_values = read_doubles(wav);
        const auto decoded_values = read_doubles(dir / "check.wav");
        ASSERT_EQ(decoded_values.size(), source_values.size());
        for (std::size_t i = 0; i < source_values.size(); ++i) {
            // The tolerance is one 24-bit step, 2^-23 of full scale, which is the most that
            // rounding a float to 24 bits can move a sample.
            ASSERT_NEAR(decoded_values[i], source_values[i], 1.0 / (1 << 23)) << "sample " << i;
        }
    }
}

// Only 16-bit PCM stays at 16 bits. Unsigned 8-bit, 32-bit, float, double, µ-law, A-law and IMA
// ADPCM all become 24-bit FLACs.
INSTANTIATE_TEST_SUITE_P(
    Encodings, WavToFlacDepth,
    ::testing::Values(WavRow{"u8", SF_FORMAT_PCM_U8, 24, Expect::exact_at_24_bits},
                      WavRow{"s16", SF_FORMAT_PCM_16, 16, Expect::exact_at_24_bits},
                      WavRow{"s24", SF_FORMAT_PCM_24, 24, Expect::exact_at_24_bits},
                      WavRow{"s32", SF_FORMAT_PCM_32, 24, Expect::exact_at_24_bits},
                      WavRow{"float", SF_FORMAT_FLOAT, 24, Expect::within_one_step},
                      WavRow{"double", SF_FORMAT_DOUBLE, 24, Expect::within_one_step},
                      WavRow{"ulaw", SF_FORMAT_ULAW, 24, Expect::exact_at_24_bits},
                      WavRow{"alaw", SF_FORMAT_ALAW, 24, Expect::exact_at_24_bits},
                      WavRow{"ima_adpcm", SF_FORMAT_IMA_ADPCM, 24, Expect::exact_at_24_bits}),
    row_name<WavRow>);

// ---------------------------------------------------------------- FLAC depths -> WAV encoding

struct FlacRow {
    // Used as the test-name suffix through row_name.
    const char* name;
    int source_subtype; // WAV that the reference encoder turns into the FLAC
    int flac_bits;
    int wav_subtype;
};

class FlacToWavDepth : public Conversions, public ::testing::WithParamInterface<FlacRow> {};

TEST_P(FlacToWavDepth, ChoosesEncodingAndMatchesReferenceDecoder) {
    const FlacRow& row = GetParam();
    const path source = dir / "source.wav";
    const path flac = dir / "in.flac";
    const path wav = dir / "out.wav";
    write_sound_file(source, SF_FORMAT_WAV | row.source_subtype, 48000, 2,
                     test_signal(30000, 2, 7));
    reference_encode(source, flac);
    // Asserts that the reference encoder kept the intended depth, so a later mismatch points at
    // the conversion rather than at the fixture.
    ASSERT_EQ(metaflac("--show-bps", flac), std::to_string(row.flac_bits));

    const ConversionResult result = convert_flac_to_wav(flac.string(), wav.string(), settings);
    ASSERT_TRUE(result.success) << result.message;
    const auto ours = read_sound_file(wav);
    // The WAV subtype chosen by the conversion is read back with libsndfile, as container and
    // subtype together.
    EXPECT_EQ(ours.format, SF_FORMAT_WAV | row.wav_subtype);
    EXPECT_EQ(ours.sample_rate, 48000);
    const auto reference = read_sound_file(reference_decode(flac, dir / "reference.wav"));
    ASSERT_EQ(ours.frames, reference.frames);
    // EXPECT_TRUE on == reports only pass or fail, instead of printing both sample vectors in
    // full.
    EXPECT_TRUE(ours.samples == reference.samples);
}

// An 8-bit FLAC comes back as a 16-bit WAV; 16-bit and 24-bit FLACs keep their depth.
INSTANTIATE_TEST_SUITE_P(
    Depths, FlacToWavDepth,
    ::testing::Values(FlacRow{"flac8", SF_FORMAT_PCM_U8, 8, SF_FORMAT_PCM_16},
                      FlacRow{"flac16", SF_FORMAT_PCM_16, 16, SF_FORMAT_PCM_16},
                      FlacRow{"flac24", SF_FORMAT_PCM_24, 24, SF_FORMAT_PCM_24}),
    row_name<FlacRow>);

// ---------------------------------------------------------------- bit-exact round trips

struct RoundTripRow {
    // A libsndfile PCM subtype, 16-bit or 24-bit in the rows below.
    int subtype;
    int channels;
};

class RoundTrip : public Conversions, public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(RoundTrip, WavFlacWavIsBitExact) {
    // Structured binding over the row's two fields, in declaration order.
    const auto [subtype, channels] = GetParam();
    const path wav = dir / "in.wav";
    const path flac = dir / "in.flac";
    const path back = dir / "back.wav";
    // Longer than one block of the copy loop, and not a multiple of it.
    write_sound_file(wav, SF_FORMAT_WAV | subtype, 96000, channels,
                     test_signal(40001, channels, 3));
    const auto source = read_sound_file(wav);

    ASSERT_TRUE(convert_wav_to_flac(wav.string(), flac.string(), settings).success);
    // The intermediate FLAC must also decode to the source samples with the reference tool, so the
    // check does not rest on this program's own decoder.
    EXPECT_EQ(read_sound_file(reference_decode(flac, dir / "reference.wav")).samples,
              source.samples);
    ASSERT_TRUE(convert_flac_to_wav(flac.string(), back.string(), settings).success);
    const auto result = read_sound_file(back);
    EXPECT_EQ(result.format, source.format);
    EXPECT_EQ(result.sample_rate, source.sample_rate);
    EXPECT_EQ(result.channels, channels);
    // Together with the format and rate checks above, this shows WAV to FLAC to WAV changes
    // nothing.
    EXPECT_TRUE(result.samples == source.samples);
}

// Mono, stereo and layouts above stereo (6 and 8 channels) at both depths.
INSTANTIATE_TEST_SUITE_P(
    DepthsAndChannels, RoundTrip,
    ::testing::Values(RoundTripRow{SF_FORMAT_PCM_16, 1}, RoundTripRow{SF_FORMAT_PCM_16, 2},
                      RoundTripRow{SF_FORMAT_PCM_16, 6}, RoundTripRow{SF_FORMAT_PCM_24, 1},
                      RoundTripRow{SF_FORMAT_PCM_24, 2}, RoundTripRow{SF_FORMAT_PCM_24, 8}),
    [](const ::testing::TestParamInfo<RoundTripRow>& row) {
        // Produces names such as s16_2ch or s24_8ch.
        return std::string(row.param.subtype == SF_FORMAT_PCM_16 ? "s16_" : "s24_") +
               std::to_string(row.param.channels) + "ch";
    });

// ---------------------------------------------------------------- floating-point input level

class FloatLevel : public Conversions, public ::testing::WithParamInterface<int> {};

// The parameter is the float subtype, SF_FORMAT_FLOAT or SF_FORMAT_DOUBLE.
TEST_P(FloatLevel, FullScaleIsOneLouderSamplesClipAndNanIsSilence) {
    const path wav = dir / "float.wav";
    const path flac = dir / "float.flac";
    std::vector<double> values;
    for (int i = 0; i < 48000; ++i) {
        // A sine at half amplitude fills the second, so every planted value below is the only one
        // outside ±0.5.
        values.push_back(0.5 * std::sin(i * 0.01));
    }
    // Planted values: beyond full scale, exactly ±1.0, NaN, both infinities and a huge finite
    // value.
    values[1000] = 1.5;
    values[2000] = -2.0;
    values[3000] = 1.0;
    values[4000] = -1.0;
    values[5000] = std::numeric_limits<double>::quiet_NaN();
    values[6000] = std::numeric_limits<double>::infinity();
    values[7000] = -std::numeric_limits<double>::infinity();
    values[8000] = 1e30;
    write_floats(wav, GetParam(), 48000, 1, values);

    ASSERT_TRUE(convert_wav_to_flac(wav.string(), flac.string(), settings).success);
    // Float input becomes a 24-bit FLAC.
    EXPECT_EQ(metaflac("--show-bps", flac), "24");
    const auto decoded = read_doubles(reference_decode(flac, dir / "check.wav"));
    ASSERT_EQ(decoded.size(), values.size());
    constexpr double step = 1.0 / (1 << 23);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Mirrors the expected rule: NaN becomes 0 and everything else is clamped to [-1, 1].
        // std::clamp also sends ±infinity and 1e30 to the bounds.
        const double expected = std::isnan(values[i]) ? 0.0 : std::clamp(values[i], -1.0, 1.0);
        ASSERT_NEAR(decoded[i], expected, step) << "sample " << i;
    }
    // The loudest decoded sample must still reach full scale within one step, which rules out
    // scaling the whole signal down to fit the louder planted values.
    const double peak =
        std::abs(*std::max_element(decoded.begin(), decoded.end(),
                                   [](double a, double b) { return std::abs(a) < std::abs(b); }));
    EXPECT_NEAR(peak, 1.0, step);
}

// Runs the same checks once for 32-bit float and once for 64-bit double WAVs.
INSTANTIATE_TEST_SUITE_P(FloatAndDouble, FloatLevel,
                         ::testing::Values(SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE));

// ---------------------------------------------------------------- compression and empty input

struct LevelRow {
    // Compression level on the 0..1 scale passed to the conversion, paired with the reference
    // tool's option for the same level.
    double level;
    const char* reference_option;
};

class CompressionLevel : public Conversions, public ::testing::WithParamInterface<LevelRow> {};

// libsndfile spreads 0..1 over the encoder's levels 0..8: the batch's 0.625 is level 5.
TEST_P(CompressionLevel, FlacSizeIsWithinOnePercentOfReferenceTool) {
    // Binds the row's level and the matching reference option.
    const auto [level, option] = GetParam();
    const path wav = dir / "music.wav";
    const path ours = dir / "ours.flac";
    const path reference = dir / "reference.flac";
    // Thirty seconds of stereo at 44.1 kHz, 1,323,000 frames, so the one-percent size band
    // compares real compression rather than header bytes.
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                     test_signal(30 * 44100, 2, 11));
    ASSERT_TRUE(
        convert_wav_to_flac(wav.string(), ours.string(), ConversionSettings{false, level}).success);
    reference_encode(wav, reference, option);
    const auto our_size = static_cast<double>(test::fs::file_size(ours));
    const auto reference_size = static_cast<double>(test::fs::file_size(reference));
    // The sizes must agree within 1%; for a 1,000,000-byte reference file, anything from 990,000
    // to 1,010,000 bytes passes.
    EXPECT_NEAR(our_size / reference_size, 1.0, 0.01) << our_size << " vs " << reference_size;
}

// 0.0, 0.625 and 1.0 correspond to reference levels -0, -5 and -8.
INSTANTIATE_TEST_SUITE_P(Levels, CompressionLevel,
                         ::testing::Values(LevelRow{0.625, "-5"}, LevelRow{0.0, "-0"},
                                           LevelRow{1.0, "-8"}));

// A WAV with a header and no frames must still give a FLAC the reference tools accept.
TEST_F(Conversions, EmptyWavGivesValidFlacWithoutSamples) {
    const path wav = dir / "empty.wav";
    const path flac = dir / "empty.flac";
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, {});

    const ConversionResult result = convert_wav_to_flac(wav.string(), flac.string(), settings);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_GT(test::fs::file_size(flac), 0U);
    // flac -t decodes the stream without writing anything; exit code 0 means it is valid.
    EXPECT_EQ(run_command({tool("flac"), "-t", "-s", flac.string()}).exit_code, 0);
    EXPECT_EQ(metaflac("--show-total-samples", flac), "0");
    // Even with no samples, the FLAC keeps the 24-bit depth of the source.
    EXPECT_EQ(metaflac("--show-bps", flac), "24");
}

// ---------------------------------------------------------------- FLAC without a declared length

TEST_F(Conversions, FlacWithoutDeclaredLengthBecomesPlainWav) {
    // The names contain a space, so the paths reach the conversion and the reference tools with a
    // space in them.
    const path flac = dir / "unknown length.flac";
    const path wav = dir / "unknown length.wav";
    test::fs::copy_file(test::test_data("no-total-samples.flac"), flac);
    // A total-samples field of 0 in the FLAC stream info means the length is unknown.
    ASSERT_EQ(metaflac("--show-total-samples", flac), "0");

    ASSERT_TRUE(convert_flac_to_wav(flac.string(), wav.string(), settings).success);
    const auto bytes = test::read_bytes(wav);
    // Even with the length unknown at the start, the output begins with a plain RIFF header.
    ASSERT_GE(bytes.size(), 12U);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    const auto reference = read_sound_file(reference_decode(flac, dir / "reference.wav"));
    // Confirms the fixture really holds audio, so the sample comparison below is not between two
    // empty sets.
    EXPECT_GT(reference.frames, 0);
    EXPECT_TRUE(read_sound_file(wav).samples == reference.samples);
}

// ---------------------------------------------------------------- WAV or RF64

struct ContainerRow {
    // Row fields feed choose_wav_container; expected is the container the call must return.
    const char* name;
    std::int64_t frames;
    int channels;
    int bytes_per_sample;
    WavContainer expected;
};

class WavContainerChoice : public ::testing::TestWithParam<ContainerRow> {};

TEST_P(WavContainerChoice, FollowsTheRiffSizeLimit) {
    const auto& row = GetParam();
    // Compares the pure container choice only, with no file written.
    EXPECT_EQ(choose_wav_container(row.frames, row.channels, row.bytes_per_sample), row.expected);
}

// Kept back from the 32-bit RIFF size for the header and the tag: 64 MiB.
constexpr std::int64_t riff_audio_limit = 0xFFFFFFFFLL - (64LL << 20);

// A stereo 24-bit frame is 6 bytes. riff_audio_limit is 4,227,858,431, so 704,643,071 frames
// (4,227,858,426 bytes) still fit in RIFF, and one more frame (4,227,858,432 bytes) needs RF64.
// Three hours at 96 kHz in 24-bit stereo is 6,220,800,000 bytes. Two hours of 4-byte stereo is
// 5,529,600,000 bytes. An unknown length, given as SF_COUNT_MAX or -1, gets rf64_or_riff.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WavContainerChoice,
    ::testing::Values(
        ContainerRow{"ten_minutes_cd", 600LL * 44100, 2, 2, WavContainer::riff},
        ContainerRow{"largest_plain_stereo_24", riff_audio_limit / 6, 2, 3, WavContainer::riff},
        ContainerRow{"one_frame_more", riff_audio_limit / 6 + 1, 2, 3, WavContainer::rf64},
        ContainerRow{"three_hours_96k_24", 3LL * 3600 * 96000, 2, 3, WavContainer::rf64},
        ContainerRow{"two_hours_96k_float", 2LL * 3600 * 96000, 2, 4, WavContainer::rf64},
        ContainerRow{"eight_channels_16", riff_audio_limit / 16 + 1, 8, 2, WavContainer::rf64},
        ContainerRow{"unknown_length", SF_COUNT_MAX, 2, 2, WavContainer::rf64_or_riff},
        ContainerRow{"negative_length", -1, 2, 2, WavContainer::rf64_or_riff}),
    row_name<ContainerRow>);

// ---------------------------------------------------------------- failures

TEST_F(Conversions, UnreadableWavFailsWithLibraryReasonAndLeavesNothing) {
    const path wav = dir / "noise.wav";
    const path flac = dir / "noise.flac";
    test::write_text(wav, "this is not a sound file at all, just some text");
    SF_INFO info{};
    // Opening the text file directly first captures libsndfile's own reason, which the
    // conversion's message must quote word for word.
    ASSERT_EQ(sf_open(wav.c_str(), SFM_READ, &info), nullptr);
    const std::string reason = sf_strerror(nullptr);

    const ConversionResult result = convert_wav_to_flac(wav.string(), flac.string(), settings);
    EXPECT_FALSE(result.success);
    // Messages name only the input file's name, not its folder.
    EXPECT_EQ(result.message, "Error converting noise.wav: cannot read the file: " + reason);
    // Only the input remains: no output and no temporary file.
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"noise.wav"});
}

TEST_F(Conversions, MissingOutputFolderFails) {
    const path wav = dir / "a.wav";
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, test_signal(100, 1));
    const ConversionResult result =
        convert_wav_to_flac(wav.string(), (dir / "gone" / "a.flac").string(), settings);
    EXPECT_FALSE(result.success);
    // The reason is the system's text for a missing directory.
    EXPECT_EQ(result.message,
              "Error converting a.wav: cannot create a file in the output folder: No such file or "
              "directory");
}

TEST_F(Conversions, ReadOnlyOutputFolderFailsAndKeepsExistingOutput) {
    // Directory permission bits do not stop the superuser, so the write would succeed and the test
    // would prove nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    const path out_dir = dir / "out";
    test::fs::create_directory(out_dir);
    const path wav = dir / "a.wav";
    const path flac = out_dir / "a.flac";
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, test_signal(100, 1));
    test::write_text(flac, "previous output");
    // 0555 removes write permission on the folder, so nothing can be created beside the existing
    // output.
    chmod(out_dir.c_str(), 0555);

    const ConversionResult result = convert_wav_to_flac(wav.string(), flac.string(), settings);
    // Write permission is restored straight after the call, before any check, so the temporary
    // folder can still be removed afterwards.
    chmod(out_dir.c_str(), 0755);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(
        result.message,
        "Error converting a.wav: cannot create a file in the output folder: Permission denied");
    // The old output is still the only file in the folder, and its bytes are unchanged.
    EXPECT_EQ(folder_names(out_dir), std::set<std::string>{"a.flac"});
    EXPECT_EQ(test::read_bytes(flac), test::Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'o',
                                                   'u', 't', 'p', 'u', 't'}));
}

// A failure after the temporary output exists must remove it and leave the old output alone.
TEST_F(Conversions, FlacEncoderRefusalKeepsExistingOutput) {
    const path wav = dir / "many.wav";
    const path flac = dir / "many.flac";
    // FLAC allows at most eight channels, so nine makes the encoder refuse after the temporary
    // output has been created.
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 9, test_signal(100, 9));
    test::write_text(flac, "previous output");

    const ConversionResult result = convert_wav_to_flac(wav.string(), flac.string(), settings);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(
        result.message.starts_with("Error converting many.wav: cannot create the FLAC file: "))
        << result.message;
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"many.wav", "many.flac"}));
    // The earlier file keeps its size, so it was not replaced by a partial FLAC.
    EXPECT_EQ(test::read_bytes(flac).size(), std::string("previous output").size());
}

// Above 65535 Hz a FLAC frame header names only whole tens of Hz; libsndfile's encoder would
// write nothing at all for such a rate and report no error.
TEST_F(Conversions, RateThatFlacCannotNameFailsWithThatReason) {
    const path wav = dir / "odd-rate.wav";
    // A small 16-bit mono WAV at 96001 Hz, a rate above 65535 that is not a whole number of tens.
    test::write_bytes(wav, test::riff_wave({test::pcm_chunks(4, 1, 96001, 16)}));
    const ConversionResult result =
        convert_wav_to_flac(wav.string(), (dir / "odd-rate.flac").string(), settings);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Error converting odd-rate.wav: FLAC cannot store audio at 96001 Hz");
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"odd-rate.wav"});
}

// libsndfile 1.2 goes round for ever in a LIST sub-chunk whose size wraps round to a step back,
// after the audio as before it; it is never shown those chunks.
TEST_F(Conversions, ListChunkThatWouldHoldUpLibsndfileConverts) {
    // A LIST body holding INFO, four bytes, a sub-chunk size of 0xFFFFFFF7 and eight zero bytes;
    // it is shared by both passes.
    const test::Bytes step_back =
        test::concat({test::text_bytes("INFOabcd"), test::le32(0xFFFFFFF7U), test::Bytes(8, 0)});
    // Each pass rewrites list.wav and removes list.flac at the end, so both passes start from the
    // same folder.
    for (const bool before_audio : {true, false}) {
        const path wav = dir / "list.wav";
        const path flac = dir / "list.flac";
        const test::Bytes list = test::riff_chunk("LIST", step_back);
        test::write_bytes(wav, before_audio ? test::riff_wave({test::pcm_fmt_chunk(), list,
                                                               test::pcm_data_chunk()})
                                            : test::tiny_pcm_wav({list}));
        const ConversionResult result = convert_wav_to_flac(wav.string(), flac.string(), settings);
        ASSERT_TRUE(result.success) << result.message;
        // All four frames of the small data chunk must reach the FLAC in either placement.
        EXPECT_EQ(read_sound_file(flac).frames, 4) << before_audio;
        test::fs::remove(flac);
    }
}

// The same in a sample format whose frames this program does not measure (G.721 ADPCM, which
// libsndfile reads): libsndfile is shown its declared audio behind a clean header all the same.
TEST_F(Conversions, ListChunkThatWouldHoldUpLibsndfileInAnotherFormatConverts) {
    const path wav = dir / "g721.wav";
    // The fields follow the WAVE fmt layout: format tag, channels, sample rate, byte rate, block
    // align and bits per sample, then the extra-size field and its two bytes.
    const test::Bytes g721_format = test::riff_chunk(
        "fmt ", test::concat({test::le16(0x40), test::le16(1), test::le32(8000), test::le32(4000),
                              test::le16(64), test::le16(4), test::le16(2), test::le16(100)}));
    const test::Bytes list = test::riff_chunk(
        "LIST",
        test::concat({test::text_bytes("INFOabcd"), test::le32(0xFFFFFFF7U), test::Bytes(8, 0)}));
    // Here the LIST chunk comes after the data chunk.
    test::write_bytes(
        wav, test::riff_wave({g721_format, test::riff_chunk("data", test::Bytes(64, 0)), list}));
    const ConversionResult result =
        convert_wav_to_flac(wav.string(), (dir / "g721.flac").string(), settings);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_GT(read_sound_file(dir / "g721.flac").frames, 0);
}

// A WAVE file whose chunks come to no audio after a format chunk fails before libsndfile walks
// them (a list claiming gigabytes among them).
TEST_F(Conversions, WaveFileWithoutAudioChunkFails) {
    const path wav = dir / "none.wav";
    // The LIST chunk's size field claims 0xFFFFFFFF bytes, although only 24 bytes are present.
    test::write_bytes(wav, test::riff_wave({test::pcm_fmt_chunk(),
                                            test::riff_chunk("LIST", test::Bytes(24, 0xFF),
                                                             test::forged_size(0xFFFFFFFFU))}));
    const ConversionResult result =
        convert_wav_to_flac(wav.string(), (dir / "none.flac").string(), settings);
    EXPECT_FALSE(result.success);
    // The error is raised before libsndfile opens the file, so its wording belongs to this
    // program.
    EXPECT_EQ(result.message, "Error converting none.wav: cannot read the file: no audio chunk "
                              "follows a format chunk");
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"none.wav"});
}

// A WAV that delivers fewer frames than its header declares (here through a pipe that closes
// early, as when a file is cut short while being read) must not become a shorter FLAC.
// A WAV that holds less audio than libsndfile was told of when it opened it, as a file cut short
// while it is read: the copy names the frames that arrived. (The conversion itself reads only
// regular files, whose length the WAV's own reader checks first.)
class ShrunkWav final : public SoundSource {
  public:
    // length() reports length_when_opened, which can exceed the bytes held, so libsndfile takes
    // the file to be longer than reads can deliver.
    explicit ShrunkWav(std::vector<unsigned char> bytes, sf_count_t length_when_opened)
        : bytes_(std::move(bytes)), length_(length_when_opened) {}
    sf_count_t length() override { return length_; }
    sf_count_t seek(sf_count_t offset, int whence) override {
        // whence picks the base, which is the current position, the claimed length or zero; the
        // position is not bounded here, so read does the clamping.
        position_ = (whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0) + offset;
        return position_;
    }
    sf_count_t read(void* destination, sf_count_t count) override {
        const auto size = static_cast<sf_count_t>(bytes_.size());
        // Clamped to [0, count]: at or past the end of the held bytes, read returns 0, which
        // libsndfile takes as the end of input.
        const sf_count_t got = std::clamp<sf_count_t>(size - position_, 0, count);
        std::copy_n(bytes_.begin() + position_, got, static_cast<unsigned char*>(destination));
        position_ += got;
        return got;
    }
    sf_count_t tell() override { return position_; }

  private:
    std::vector<unsigned char> bytes_;
    sf_count_t length_;
    sf_count_t position_ = 0;
};

TEST_F(Conversions, WavShorterThanDeclaredFailsWithFrameCount) {
    // 16-bit stereo at 44.1 kHz, declaring 10000 frames and carrying 1000.
    std::vector<unsigned char> bytes = {'R',  'I',  'F', 'F', 0x64, 0x9c, 0, 0, 'W', 'A', 'V', 'E',
                                        'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   2,   0,
                                        0x44, 0xac, 0,   0,   0x10, 0xb1, 2, 0, 4,   0,   16,  0,
                                        'd',  'a',  't', 'a', 0x40, 0x9c, 0, 0};
    // Adds 4000 bytes of audio after the 44-byte header, which is 1000 frames of 4 bytes each
    // against the 10000 declared.
    bytes.resize(bytes.size() + 4000, 0x11);
    // 44 + 40000 is the length a complete file of 10000 frames would have, so the header and the
    // reported length agree when libsndfile opens it.
    const SoundFile input = SoundFile::open_source(std::make_unique<ShrunkWav>(bytes, 44 + 40000));
    ASSERT_TRUE(input.is_open()) << input.error_text();
    ASSERT_EQ(input.info().frames, 10000);
    try {
        // Calls the encoder on the already-open source; the result is discarded, because reaching
        // the next line is itself the failure.
        std::ignore = encode_flac(input, (dir / "cut.flac").string(), 0.625, nullptr);
        ADD_FAILURE() << "the short input was not noticed";
    } catch (const AudioFailure& failure) {
        EXPECT_STREQ(failure.what(), "the input ended after 1000 of 10000 frames");
    }
}

// Restores PATH after a test that hides the external decoder.
class ScopedPath {
  public:
    // Copies the current PATH and then overwrites it. The destructor writes the copy back, so PATH
    // is restored even when an assertion leaves the test early.
    explicit ScopedPath(const std::string& value) : saved_(std::getenv("PATH")) {
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }
    // Copying is deleted so that only one object writes the saved value back.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

  private:
    std::string saved_;
};

TEST_F(Conversions, TruncatedFlacIsNeverACutShortSuccess) {
    const path source = dir / "source.wav";
    const path flac = dir / "cut.flac";
    const path wav = dir / "cut.wav";
    write_sound_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, test_signal(200000, 2));
    reference_encode(source, flac);
    // Halving the file cuts the FLAC stream part way through its audio frames.
    test::fs::resize_file(flac, test::fs::file_size(flac) / 2);
    // Removing the source leaves only cut.flac and cut.wav for the folder checks.
    test::fs::remove(source);
    test::write_text(wav, "previous output");

    // One pass sets PATH to the temporary folder, where ffmpeg cannot be found; the other keeps
    // the original PATH.
    for (const bool with_decoder : {false, true}) {
        SCOPED_TRACE(with_decoder ? "with ffmpeg" : "without ffmpeg");
        const ScopedPath path_value(with_decoder ? std::getenv("PATH") : dir.path().string());
        const ConversionResult result = convert_flac_to_wav(flac.string(), wav.string(), settings);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.message.starts_with("Error converting cut.flac: ")) << result.message;
        // Both passes must fail without leftover files and keep the earlier cut.wav at its
        // original size.
        EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"cut.flac", "cut.wav"}));
        EXPECT_EQ(test::read_bytes(wav).size(), std::string("previous output").size());
    }
}

// ---------------------------------------------------------------- FLACs for libFLAC alone

struct LibflacRow {
    // Bits per sample that the reference encoder stores, checked with metaflac for native FLAC
    // rows.
    const char* name;
    std::uint16_t bits; // of the samples in the source WAV and so in the FLAC
    bool ogg;
    int wav_subtype;
};

class LibflacDecoding : public Conversions, public ::testing::WithParamInterface<LibflacRow> {};

// Without ffmpeg, what libsndfile cannot open is decoded by libFLAC into an integer WAV whose
// samples, left-justified, read back exactly as the reference decoder's output does.
TEST_P(LibflacDecoding, WithoutFfmpegGivesIntegerWavOfReferenceSamples) {
    const LibflacRow& row = GetParam();
    const path source = dir / "source.wav";
    const path flac = dir / "in.flac";
    const path wav = dir / "out.wav";
    const std::vector<int> signal = test_signal(30000, 2, 5);
    // 16-bit and 32-bit sources are written with libsndfile; other depths, such as 12 and 20, use
    // the test support's extensible PCM builder.
    if (row.bits % 16 == 0) {
        write_sound_file(source,
                         SF_FORMAT_WAV | (row.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_32),
                         48000, 2, signal);
    } else {
        test::write_bytes(source, test::extensible_pcm_wav(row.bits, 48000, 2, signal));
    }
    reference_encode(source, flac, "-5", row.ogg);
    // metaflac reads only native FLAC files, so the depth check is skipped for the Ogg row.
    if (!row.ogg) {
        ASSERT_EQ(metaflac("--show-bps", flac), std::to_string(row.bits));
    }

    // PATH now names only the temporary folder, so ffmpeg cannot be found during the conversion.
    const ScopedPath without_ffmpeg(dir.path().string());
    const ConversionResult result = convert_flac_to_wav(flac.string(), wav.string(), settings);
    ASSERT_TRUE(result.success) << result.message;
    const auto ours = read_sound_file(wav);
    EXPECT_EQ(ours.format, SF_FORMAT_WAV | row.wav_subtype);
    EXPECT_EQ(ours.sample_rate, 48000);
    const auto reference = read_sound_file(reference_decode(flac, dir / "reference.wav", row.ogg));
    ASSERT_EQ(ours.frames, reference.frames);
    EXPECT_TRUE(ours.samples == reference.samples);
}

// 12 bits widen to a 16-bit WAV and 20 bits to 24; 32 bits stays 32, and the 16-bit Ogg stream
// gives 16.
INSTANTIATE_TEST_SUITE_P(Depths, LibflacDecoding,
                         ::testing::Values(LibflacRow{"ogg16", 16, true, SF_FORMAT_PCM_16},
                                           LibflacRow{"flac12", 12, false, SF_FORMAT_PCM_16},
                                           LibflacRow{"flac20", 20, false, SF_FORMAT_PCM_24},
                                           LibflacRow{"flac32", 32, false, SF_FORMAT_PCM_32}),
                         row_name<LibflacRow>);

TEST_F(Conversions, ExistingOutputIsReplaced) {
    const path wav = dir / "a.wav";
    const path flac = dir / "a.flac";
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, test_signal(1000, 2));
    test::write_text(flac, "previous output");
    ASSERT_TRUE(convert_wav_to_flac(wav.string(), flac.string(), settings).success);
    // The FLAC's total-samples field matches the 1000 frames written, so the old text file was
    // fully replaced.
    EXPECT_EQ(metaflac("--show-total-samples", flac), "1000");
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.wav", "a.flac"}));
}

// ---------------------------------------------------------------- the tag phase

// The tag phase works on the finished audio before it takes the output's name.
TEST_F(Conversions, TagPhaseRunsBeforeTheOutputIsInPlace) {
    settings.tags_usable = true;
    const path source = dir / "source.wav";
    const path flac = dir / "tagged.flac";
    const path wav = dir / "tagged.wav";
    write_sound_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, test_signal(1000, 2));
    reference_encode(source, flac);
    // Sets a TITLE tag on the reference FLAC, so the conversion has a tag to carry across.
    ASSERT_EQ(run_command({tool("metaflac"), "--set-tag=TITLE=Carried", flac.string()}).exit_code,
              0);

    ASSERT_TRUE(convert_flac_to_wav(flac.string(), wav.string(), settings).success);
    // ffprobe prints only the title's value: nw=1 drops the section wrappers and nk=1 drops the
    // key.
    const auto probe = run_command({tool("ffprobe"), "-v", "error", "-show_entries",
                                    "format_tags=title", "-of", "default=nw=1:nk=1", wav.string()});
    EXPECT_EQ(trimmed(probe.output), "Carried");

    const path again = dir / "again.flac";
    // Converting the tagged WAV back to FLAC checks that the tag also survives the WAV-to-FLAC
    // direction.
    ASSERT_TRUE(convert_wav_to_flac(wav.string(), again.string(), settings).success);
    // Field names of Vorbis comments ignore case; the value is what matters.
    const std::string comment = metaflac("--show-tag=TITLE", again);
    EXPECT_EQ(comment.substr(comment.find('=') + 1), "Carried") << comment;
    // Neither tagged conversion leaves a temporary file behind.
    EXPECT_EQ(folder_names(dir.path()),
              (std::set<std::string>{"source.wav", "tagged.flac", "tagged.wav", "again.flac"}));
}

// Checks that the audio library in use can encode and decode FLAC at all.
TEST(AudioLibrary, ProbeEncodesAndDecodesFlac) {
    EXPECT_TRUE(probe_audio_library());
}

} // namespace
} // namespace morvanta
