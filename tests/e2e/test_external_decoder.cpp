// The ffmpeg fallback for FLAC files that libsndfile cannot decode, run through the real binary.
// Stand-in ffmpeg scripts first on PATH play the parts that this machine's ffmpeg cannot.

#include "app/console_text.hpp"

#include "tests/support/riff_builder.hpp"
#include "tests/support/tag_readers.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace morvanta {
namespace {

using namespace morvanta::test;
using namespace std::literals;

constexpr std::int64_t frame_count = 22050;
constexpr int channel_count = 2;

std::string text_of(const fs::path& path) {
    const Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The chunks of a RIFF/WAVE file as id and whole bytes (header, payload, pad byte).
std::vector<std::pair<std::string, Bytes>> chunks_of(const Bytes& file) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    std::size_t position = 12;
    while (position + 8 <= file.size()) {
        std::uint32_t size = 0;
        for (std::size_t i = 4; i > 0; --i) {
            size = size << 8 | file[position + 3 + i];
        }
        const std::size_t end = std::min(file.size(), position + 8 + size + (size & 1u));
        chunks.emplace_back(std::string(file.begin() + static_cast<std::ptrdiff_t>(position),
                                        file.begin() + static_cast<std::ptrdiff_t>(position + 4)),
                            Bytes(file.begin() + static_cast<std::ptrdiff_t>(position),
                                  file.begin() + static_cast<std::ptrdiff_t>(end)));
        position = end;
    }
    return chunks;
}

bool has_info_list(const Bytes& file) {
    for (const auto& [id, bytes] : chunks_of(file)) {
        if (id == "LIST" && bytes.size() >= 12 &&
            std::string(bytes.begin() + 8, bytes.begin() + 12) == "INFO") {
            return true;
        }
    }
    return false;
}

// The transcript lines of one FLAC file from the conversion line to its result line.
std::string fallback_block(const std::string& result_line) {
    return std::string(text::converting_flac_to_wav) + "\n" + std::string(text::using_ffmpeg) +
           "\n" + result_line + "\n";
}

// The same when ffmpeg's attempt did not count and libFLAC decoded the file.
std::string libflac_block(const std::string& result_line) {
    return std::string(text::converting_flac_to_wav) + "\n" + std::string(text::using_ffmpeg) +
           "\n" + std::string(text::using_libflac) + "\n" + result_line + "\n";
}

std::string success_line(const std::string& output_name) {
    return std::string(text::success_prefix) + output_name;
}

std::string failed_line(const std::string& input_name, const std::string& reason) {
    return std::string(text::failed_prefix) + "Error converting " + input_name + ": " + reason;
}

// Each test has a work folder holding only the FLAC given to the binary and what the batch writes,
// a source folder for the WAVs the FLACs are made from, and a bin folder for a stand-in ffmpeg.
class ExternalDecoder : public testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("flac")) {
            GTEST_SKIP() << "the flac tool is not installed";
        }
        if (std::getenv("MORVANTA_WINDOWS_EXE") != nullptr) {
            // Shell-script stand-ins and a Unix PATH mean nothing to the Windows build; the
            // Windows suite covers its fallbacks with a stand-in ffmpeg.exe.
            GTEST_SKIP() << "runs the Linux binary only";
        }
        fs::create_directory(source_dir());
        fs::create_directory(bin_dir());
        fs::create_directory(work_dir());
    }

    fs::path source_dir() const { return temp_.path() / "source"; }
    fs::path bin_dir() const { return temp_.path() / "bin"; }
    fs::path work_dir() const { return temp_.path() / "work"; }

    // Writes a WAV of the given sample format and encodes it with flac into the work folder.
    fs::path make_flac(const std::string& name, int wav_subtype,
                       const std::vector<std::string>& flac_options) {
        const fs::path wav = source_dir() / (name + ".wav");
        write_sound_file(wav, SF_FORMAT_WAV | wav_subtype, 44100, channel_count,
                         test_signal(frame_count, channel_count));
        return encode_with_flac(wav, name, flac_options);
    }
    // Encodes a source WAV with the flac tool into the work folder under name.
    fs::path encode_with_flac(const fs::path& wav, const std::string& name,
                              const std::vector<std::string>& flac_options) {
        const fs::path flac = work_dir() / fs::u8path(name);
        std::vector<std::string> command{program_path("flac"), "-s", "-f"};
        command.insert(command.end(), flac_options.begin(), flac_options.end());
        command.insert(command.end(), {"-o", flac.string(), wav.string()});
        const CommandResult made = run_command(command, {}, true);
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return flac;
    }
    fs::path make_ogg_flac(const std::string& name) {
        return make_flac(name, SF_FORMAT_PCM_16, {"--ogg"});
    }
    fs::path make_32_bit_flac(const std::string& name) {
        return make_flac(name, SF_FORMAT_PCM_32, {});
    }
    // A FLAC of the given depth (12, 16, 20, 32) from a WAV of that many significant bits.
    fs::path make_flac_of_depth(const std::string& name, std::uint16_t bits,
                                const std::vector<std::string>& flac_options = {}) {
        if (bits == 16 || bits == 32) {
            return make_flac(name, bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_32, flac_options);
        }
        const fs::path wav = source_dir() / (name + ".wav");
        write_bytes(wav, extensible_pcm_wav(bits, 44100, channel_count,
                                            test_signal(frame_count, channel_count)));
        return encode_with_flac(wav, name, flac_options);
    }
    // The reference decoder's samples of a FLAC, as libsndfile reads them.
    std::vector<int> reference_samples(const fs::path& flac, bool ogg = false) const {
        const fs::path wav = source_dir() / "reference.wav";
        std::vector<std::string> command{program_path("flac"), "-d", "-s", "-f", "-o",
                                         wav.string()};
        if (ogg) {
            command.push_back("--ogg");
        }
        command.push_back(flac.string());
        const CommandResult decoded = run_command(command, {}, true);
        EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
        return read_sound_file(wav).samples;
    }
    fs::path source_of(const fs::path& flac) const {
        return source_dir() / (flac.filename().string() + ".wav");
    }

    // An executable ffmpeg stand-in script in the bin folder.
    void write_stand_in(const std::string& body) {
        write_text(bin_dir() / "ffmpeg", "#!/bin/sh\n" + body);
        fs::permissions(bin_dir() / "ffmpeg", fs::perms::owner_all);
    }
    // Runs the binary on one file; it ends with status 0 on every path, so anything else is a
    // crash or a sanitizer report.
    static CommandResult convert(const fs::path& flac,
                                 const std::map<std::string, std::string>& env = {}) {
        CommandResult run = run_morvanta({flac.string()}, env);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return run;
    }
    std::map<std::string, std::string> stand_in_first() const {
        return {{"PATH", bin_dir().string() + ":" + inherited_path()}};
    }

  private:
    TempDir temp_;
};

// An Ogg FLAC (libsndfile refuses it) decoded by this machine's ffmpeg, also under names that
// look like ffmpeg options or protocols, passed to the binary as bare relative names.
class OggFlacNames : public ExternalDecoder, public testing::WithParamInterface<std::string> {};

TEST_P(OggFlacNames, IsDecodedByFfmpegToFloatSamplesOfTheSource) {
    if (!have_program("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const fs::path flac = make_ogg_flac(GetParam() + ".flac");
    const CommandResult run =
        run_command({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", work_dir().string(),
                     MORVANTA_BINARY, flac.filename().string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;

    const std::string wav_name = GetParam() + ".wav";
    EXPECT_NE(run.output.find(fallback_block(success_line(wav_name))), std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), (std::set<std::string>{flac.filename().string(), wav_name}));

    const SoundData wav = read_sound_file(work_dir() / wav_name);
    // ffmpeg writes a stereo float WAV in the extensible layout.
    EXPECT_EQ(wav.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_EQ(text_of(work_dir() / wav_name).substr(0, 4), "RIFF");
    EXPECT_EQ(wav.channels, channel_count);
    const SoundData source = read_sound_file(source_of(flac));
    const std::vector<float> samples = read_sound_file_float(work_dir() / wav_name);
    ASSERT_EQ(samples.size(), source.samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Full-scale ints of a 16-bit source are its samples times 65536.
        ASSERT_EQ(samples[i], static_cast<float>(source.samples[i] / 65536) / 32768.0f) << i;
    }
    EXPECT_FALSE(has_info_list(read_bytes(work_dir() / wav_name)));
}

INSTANTIATE_TEST_SUITE_P(Names, OggFlacNames,
                         testing::Values("plain", "-y", "-i x", "concat:a b", "file:c d"));

enum class Ffmpeg { on_path, absent };

// A 32-bit FLAC, which Debian's ffmpeg decodes to nothing and libsndfile cannot open, is
// decoded by libFLAC into a 32-bit integer WAV of the source's samples.
class ThirtyTwoBitFlac : public ExternalDecoder, public testing::WithParamInterface<Ffmpeg> {};

TEST_P(ThirtyTwoBitFlac, BecomesA32BitIntegerWavOfTheSourceSamples) {
    if (GetParam() == Ffmpeg::on_path && !have_program("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const fs::path flac = make_32_bit_flac("deep.flac");
    const CommandResult run =
        GetParam() == Ffmpeg::on_path ? convert(flac) : convert(flac, {{"PATH", bin_dir()}});
    EXPECT_NE(run.output.find(libflac_block(success_line("deep.wav"))), std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), (std::set<std::string>{"deep.flac", "deep.wav"}));
    const SoundData wav = read_sound_file(work_dir() / "deep.wav");
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    EXPECT_TRUE(wav.samples == read_sound_file(source_of(flac)).samples);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, ThirtyTwoBitFlac, testing::Values(Ffmpeg::on_path, Ffmpeg::absent),
                         [](const testing::TestParamInfo<Ffmpeg>& row) {
                             return row.param == Ffmpeg::on_path ? "on_path" : "absent";
                         });

TEST_F(ExternalDecoder, ThirtyTwoBitFlacSucceedsWithAnFfmpegThatDecodesIt) {
    const fs::path flac = make_32_bit_flac("deep.flac");
    // The stand-in decodes with the flac tool into the file ffmpeg would have written.
    write_stand_in("exec \"" + program_path("flac") +
                   "\" -s -d -f -o \"${10#file:}\" \"${6#file:}\"\n");

    const CommandResult run = convert(flac, stand_in_first());
    EXPECT_NE(run.output.find(fallback_block(success_line("deep.wav"))), std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), (std::set<std::string>{"deep.flac", "deep.wav"}));
    const SoundData wav = read_sound_file(work_dir() / "deep.wav");
    EXPECT_EQ(wav.samples, read_sound_file(source_of(flac)).samples);
}

struct WithoutFfmpegRow {
    const char* name;
    std::uint16_t bits;
    bool ogg;
};

// Without ffmpeg on the search path, FLACs that libsndfile refuses are decoded by libFLAC into
// the reference decoder's samples, and their tags and cover still arrive.
class WithoutFfmpeg : public ExternalDecoder,
                      public testing::WithParamInterface<WithoutFfmpegRow> {};

TEST_P(WithoutFfmpeg, LibflacDecodesTheReferenceSamplesAndTagsArrive) {
    if (!have_program("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const WithoutFfmpegRow& row = GetParam();
    const std::string cover = "\xFF\xD8\xFF\xE0 not really a JPEG";
    write_text(source_dir() / "cover.jpg", cover);
    std::vector<std::string> options{"-T", "TITLE=Deep Title", "-T", "ARTIST=Someone",
                                     "--picture=3|image/jpeg||1x1x24|" +
                                         (source_dir() / "cover.jpg").string()};
    if (row.ogg) {
        options.push_back("--ogg");
    }
    const fs::path flac = make_flac_of_depth("song.flac", row.bits, options);

    const CommandResult run = convert(flac, {{"PATH", bin_dir().string()}});
    EXPECT_NE(run.output.find(libflac_block(success_line("song.wav"))), std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), (std::set<std::string>{"song.flac", "song.wav"}));
    EXPECT_TRUE(read_sound_file(work_dir() / "song.wav").samples ==
                reference_samples(flac, row.ogg));
    const auto view = exiftool_id3_view(work_dir() / "song.wav");
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "Deep Title");
    EXPECT_EQ(one_value(view, "ID3v2_3:Artist"), "Someone");
    EXPECT_EQ(run_command({program_path("exiftool"), "-b", "-ID3:Picture",
                           (work_dir() / "song.wav").string()})
                  .output,
              cover);
}

INSTANTIATE_TEST_SUITE_P(Streams, WithoutFfmpeg,
                         testing::Values(WithoutFfmpegRow{"ogg16", 16, true},
                                         WithoutFfmpegRow{"flac12", 12, false},
                                         WithoutFfmpegRow{"flac20", 20, false}),
                         [](const testing::TestParamInfo<WithoutFfmpegRow>& row) {
                             return std::string(row.param.name);
                         });

enum class Damage {
    flipped_bit,
    flipped_bit_without_md5,
    wrong_md5,
    rate_lie,
    cut,
    cut_without_length,
    cut_without_length_or_md5
};
enum class Decoder {
    absent,
    debian_ffmpeg,
    exits_3,
    writes_nothing,
    writes_empty,
    writes_mono,
    writes_48000_hz
};

struct DamagedRow {
    const char* name;
    std::uint16_t bits;
    Damage damage;
    Decoder decoder;
    const char* reason; // a regular expression for what follows "Error converting bad.flac: "
};

// Damaged streams and decoders that write the wrong audio: each file fails with a reason that
// names what both fallbacks found, and nothing is left behind.
class DamagedStream : public ExternalDecoder, public testing::WithParamInterface<DamagedRow> {
  protected:
    static void damage(const fs::path& flac, Damage how) {
        Bytes bytes = read_bytes(flac);
        ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
        // STREAMINFO comes first: its 20-bit sample rate starts at byte 18, its 36-bit total
        // sample count ends at byte 25, the MD5 fills bytes 26 to 41.
        switch (how) {
        case Damage::flipped_bit_without_md5: {
            std::fill(bytes.begin() + 26, bytes.begin() + 42, std::uint8_t{0});
            // Inside the second frame's samples, where only the frame's CRC shows the damage.
            std::vector<std::size_t> frame_starts;
            for (std::size_t at = 42; at + 1 < bytes.size() && frame_starts.size() < 3; ++at) {
                if (bytes[at] == 0xFF && bytes[at + 1] == 0xF8) {
                    frame_starts.push_back(at);
                }
            }
            ASSERT_EQ(frame_starts.size(), 3U);
            bytes[(frame_starts[1] + frame_starts[2]) / 2] ^= 0x10;
            break;
        }
        case Damage::flipped_bit:
            bytes[bytes.size() / 3] ^= 0x10;
            break;
        case Damage::wrong_md5:
            bytes[26] ^= 0xFF;
            break;
        case Damage::rate_lie: {
            // 48 kHz declared over frames that each say 44.1 kHz.
            constexpr unsigned declared_rate = 48000;
            bytes[18] = static_cast<std::uint8_t>(declared_rate >> 12);
            bytes[19] = static_cast<std::uint8_t>(declared_rate >> 4);
            bytes[20] = static_cast<std::uint8_t>(((declared_rate & 0xF) << 4) | (bytes[20] & 0xF));
            break;
        }
        case Damage::cut_without_length_or_md5:
            std::fill(bytes.begin() + 26, bytes.begin() + 42, std::uint8_t{0});
            [[fallthrough]];
        case Damage::cut_without_length:
            bytes[21] &= 0xF0;
            std::fill(bytes.begin() + 22, bytes.begin() + 26, std::uint8_t{0});
            [[fallthrough]];
        case Damage::cut:
            bytes.resize(bytes.size() * 2 / 3);
            break;
        }
        write_bytes(flac, bytes);
    }

    // A soft 16-bit sine: its frames have room for a changed bit to decode as other samples
    // without the decoder losing its way, so only the frame's CRC tells.
    fs::path make_quiet_sine_flac(const std::string& name) {
        std::vector<int> samples(static_cast<std::size_t>(frame_count * channel_count));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double phase =
                2 * 3.14159265358979 * 440.0 * static_cast<double>(i / channel_count) / 44100.0;
            samples[i] = static_cast<int>(std::lround(std::sin(phase) * 4000.0)) * 65536;
        }
        const fs::path wav = source_dir() / (name + ".wav");
        write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, channel_count, samples);
        return encode_with_flac(wav, name, {});
    }

    // A float WAV of the given shape that the stand-in hands over as its output.
    void stand_in_copies(int sample_rate, int channels, std::int64_t frames) {
        const fs::path prepared = source_dir() / "prepared.wav";
        write_float_wav(prepared, sample_rate, channels, test_signal(frames, channels));
        write_stand_in("cp \"" + prepared.string() + "\" \"${10#file:}\"\n");
    }

    std::map<std::string, std::string> search_path_for(Decoder decoder) {
        switch (decoder) {
        case Decoder::absent:
            return {{"PATH", bin_dir().string()}};
        case Decoder::debian_ffmpeg:
            return {};
        case Decoder::exits_3:
            write_stand_in("printf 'RIFF' > \"${10#file:}\"\nexit 3\n");
            break;
        case Decoder::writes_nothing:
            write_stand_in("exit 0\n");
            break;
        case Decoder::writes_empty:
            stand_in_copies(44100, channel_count, 0);
            break;
        case Decoder::writes_mono:
            stand_in_copies(44100, 1, frame_count);
            break;
        case Decoder::writes_48000_hz:
            stand_in_copies(48000, channel_count, frame_count);
            break;
        }
        return stand_in_first();
    }
};

TEST_P(DamagedStream, FailsWithBothReasonsAndLeavesNothing) {
    const DamagedRow& row = GetParam();
    if (row.decoder == Decoder::debian_ffmpeg && !have_program("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const fs::path flac = row.damage == Damage::flipped_bit_without_md5
                              ? make_quiet_sine_flac("bad.flac")
                              : make_flac_of_depth("bad.flac", row.bits);
    damage(flac, row.damage);
    const CommandResult run = convert(flac, search_path_for(row.decoder));

    std::string expected_block = libflac_block(failed_line("bad.flac", ""));
    expected_block.pop_back(); // the reason follows on the same line
    const auto block = run.output.find(expected_block);
    ASSERT_NE(block, std::string::npos) << run.output;
    const auto reason_at = block + expected_block.size();
    const std::string reason =
        run.output.substr(reason_at, run.output.find('\n', reason_at) - reason_at);
    EXPECT_TRUE(std::regex_match(reason, std::regex(row.reason))) << reason;
    EXPECT_EQ(names_in(work_dir()), std::set<std::string>{"bad.flac"});
}

// What libFLAC says about a damaged frame depends on which bit of it was hit.
#define FRAME_ERROR                                                                                \
    "(frame CRC mismatch|lost sync|bad frame header|unparseable stream) at sample [0-9]+"
#define NO_FFMPEG "ffmpeg failed to start: not found on the search path; libFLAC: "
#define CUT_SHORT "the stream is cut short after sample [0-9]+"
#define WRONG_SAMPLES "the samples ffmpeg produced do not match the stream's MD5; libFLAC: "
// Without a declared length, or with a frame that cannot be followed, only libFLAC can say what
// the samples should be; when it cannot decode them either, nothing can check ffmpeg's.
#define UNCHECKED "ffmpeg's output could not be checked; libFLAC: "

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedStream,
    testing::Values(
        DamagedRow{"flipped_bit_ffmpeg", 16, Damage::flipped_bit, Decoder::debian_ffmpeg,
                   "(the samples )?ffmpeg.+; libFLAC: " FRAME_ERROR},
        DamagedRow{"flipped_bit", 16, Damage::flipped_bit, Decoder::absent, NO_FFMPEG FRAME_ERROR},
        // Nothing but the frame's CRC tells; libsndfile decodes the frame all the same.
        DamagedRow{"flipped_bit_without_md5", 16, Damage::flipped_bit_without_md5, Decoder::absent,
                   NO_FFMPEG FRAME_ERROR},
        DamagedRow{"wrong_md5_ffmpeg", 20, Damage::wrong_md5, Decoder::debian_ffmpeg,
                   WRONG_SAMPLES "the decoded audio does not match the MD5 in STREAMINFO"},
        DamagedRow{"wrong_md5", 12, Damage::wrong_md5, Decoder::absent,
                   NO_FFMPEG "the decoded audio does not match the MD5 in STREAMINFO"},
        // 16 and 24 bits are what libsndfile decodes itself, with a declared length.
        DamagedRow{"wrong_md5_16_bit", 16, Damage::wrong_md5, Decoder::absent,
                   NO_FFMPEG "the decoded audio does not match the MD5 in STREAMINFO"},
        DamagedRow{"wrong_md5_24_bit_ffmpeg", 24, Damage::wrong_md5, Decoder::debian_ffmpeg,
                   WRONG_SAMPLES "the decoded audio does not match the MD5 in STREAMINFO"},
        DamagedRow{"rate_lie", 16, Damage::rate_lie, Decoder::absent,
                   NO_FFMPEG "the sample rate is 44100 Hz in the frame at sample 0 but 48000 Hz "
                             "in STREAMINFO"},
        DamagedRow{"cut", 16, Damage::cut, Decoder::absent, NO_FFMPEG CUT_SHORT},
        DamagedRow{"cut_without_length", 16, Damage::cut_without_length, Decoder::absent,
                   NO_FFMPEG CUT_SHORT},
        DamagedRow{"cut_without_length_ffmpeg", 16, Damage::cut_without_length,
                   Decoder::debian_ffmpeg, UNCHECKED CUT_SHORT},
        DamagedRow{"cut_without_length_or_md5", 16, Damage::cut_without_length_or_md5,
                   Decoder::absent, NO_FFMPEG CUT_SHORT},
        DamagedRow{"exit_status", 16, Damage::flipped_bit, Decoder::exits_3,
                   "ffmpeg exited with status 3; libFLAC: " FRAME_ERROR},
        DamagedRow{"no_wav", 16, Damage::flipped_bit, Decoder::writes_nothing,
                   "ffmpeg did not produce a WAV file; libFLAC: " FRAME_ERROR},
        DamagedRow{"empty_wav", 16, Damage::cut_without_length, Decoder::writes_empty,
                   UNCHECKED CUT_SHORT},
        DamagedRow{"mono", 16, Damage::wrong_md5, Decoder::writes_mono,
                   "ffmpeg produced 1 channels instead of 2; libFLAC: the decoded audio does not "
                   "match the MD5 in STREAMINFO"},
        DamagedRow{"other_rate", 16, Damage::wrong_md5, Decoder::writes_48000_hz,
                   "ffmpeg produced 48000 Hz instead of 44100 Hz; libFLAC: the decoded audio does "
                   "not match the MD5 in STREAMINFO"}),
    [](const testing::TestParamInfo<DamagedRow>& row) { return std::string(row.param.name); });

#undef FRAME_ERROR
#undef NO_FFMPEG
#undef CUT_SHORT
#undef WRONG_SAMPLES
#undef UNCHECKED

TEST_F(ExternalDecoder, GetsTheCheckedFileWithItsDemuxerForcedAndOnlyLocalFilesAllowed) {
    const fs::path flac = make_ogg_flac("-i concat:x y.flac");
    write_stand_in("printf '%s\\n' \"$@\" > \"$0.args\"\nexit 1\n");
    const CommandResult run = convert(flac, stand_in_first());
    ASSERT_TRUE(fs::exists(bin_dir() / "ffmpeg.args")) << run.output;

    std::vector<std::string> args;
    std::string line;
    std::istringstream recorded(text_of(bin_dir() / "ffmpeg.args"));
    while (std::getline(recorded, line)) {
        args.push_back(line);
    }
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[0], "-f");
    EXPECT_EQ(args[1], "ogg");
    EXPECT_EQ(args[2], "-protocol_whitelist");
    EXPECT_EQ(args[3], "file");
    EXPECT_EQ(args[4], "-i");
    EXPECT_EQ(args[6], "-c:a");
    EXPECT_EQ(args[7], "pcm_f32le");
    EXPECT_EQ(args[8], "-y");
    // The input is the file that was checked, reached through the program's descriptor for it;
    // the output a temporary WAV in the output's private folder, reached through the program's
    // descriptor for that folder, and put into place only after every check.
    const std::string descriptor_prefix = "file:/proc/";
    EXPECT_EQ(args[5].rfind(descriptor_prefix, 0), 0u) << args[5];
    EXPECT_NE(args[5].find("/fd/", descriptor_prefix.size()), std::string::npos) << args[5];
    EXPECT_EQ(args[9].rfind(descriptor_prefix, 0), 0u) << args[9];
    EXPECT_NE(args[9].find("/fd/", descriptor_prefix.size()), std::string::npos) << args[9];
    EXPECT_TRUE(args[9].ends_with(".wav")) << args[9];
    // The stand-in failed, so libFLAC wrote the WAV.
    EXPECT_NE(run.output.find(libflac_block(success_line("-i concat:x y.wav"))), std::string::npos)
        << run.output;
}

// Samples a quarter step off the stream's values round back to its MD5, but they are not the
// stream's audio: the WAV must come from libFLAC instead.
TEST_F(ExternalDecoder, NearlyRightSamplesFromFfmpegAreNotKept) {
    const fs::path flac = make_ogg_flac("song.flac");
    const std::vector<int> exact = read_sound_file(source_of(flac)).samples;
    std::vector<int> nearly = exact;
    for (int& sample : nearly) {
        sample = sample < 0 ? sample + (1 << 14) : sample - (1 << 14);
    }
    const fs::path prepared = source_dir() / "prepared.wav";
    write_float_wav(prepared, 44100, channel_count, nearly);
    write_stand_in("cp \"" + prepared.string() + "\" \"${10#file:}\"\n");

    const CommandResult run = convert(flac, stand_in_first());
    EXPECT_NE(run.output.find(libflac_block(success_line("song.wav"))), std::string::npos)
        << run.output;
    const SoundData result = read_sound_file(work_dir() / "song.wav");
    EXPECT_EQ(result.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(result.samples, exact);
}

TEST_F(ExternalDecoder, InfoListsInFfmpegsOutputAreRemovedAndTheRestKept) {
    const fs::path flac = make_ogg_flac("song.flac");
    // What the stand-in writes: the FLAC's own samples as a float WAV (ffmpeg's full scale is
    // 1.0), between and around INFO lists.
    const fs::path prepared = source_dir() / "prepared.wav";
    write_float_wav(prepared, 44100, channel_count, read_sound_file(source_of(flac)).samples);
    const auto audio = chunks_of(read_bytes(prepared));
    std::vector<Bytes> kept;
    for (const auto& [id, bytes] : audio) {
        if (id == "fmt " || id == "data") {
            kept.push_back(bytes);
        }
    }
    ASSERT_EQ(kept.size(), 2u);
    const Bytes adtl = list_chunk("adtl", riff_chunk("labl", text_bytes("one\0"sv)));
    const Bytes odd = riff_chunk("junk", text_bytes("odd"));
    write_bytes(prepared, riff_wave({kept[0], info_list({{"ISFT", "Lavf\0"s}}), adtl, kept[1],
                                     info_list({{"INAM", "Title\0"s}}), odd}));
    write_stand_in("cp \"" + prepared.string() + "\" \"${10#file:}\"\n");

    const CommandResult run = convert(flac, stand_in_first());
    EXPECT_NE(run.output.find(fallback_block(success_line("song.wav"))), std::string::npos)
        << run.output;
    const Bytes result = read_bytes(work_dir() / "song.wav");
    ASSERT_GE(result.size(), 12u);
    EXPECT_EQ(std::string(result.begin(), result.begin() + 4), "RIFF");
    std::vector<Bytes> chunks;
    for (const auto& [id, bytes] : chunks_of(result)) {
        // The tag phase may add its own ID3 chunk; only the decoder's chunks are compared.
        if (id != "id3 " && id != "ID3 ") {
            chunks.push_back(bytes);
        }
    }
    EXPECT_EQ(chunks, (std::vector<Bytes>{kept[0], adtl, kept[1], odd}));
}

} // namespace
} // namespace morvanta
