// The ffmpeg fallback for FLAC files that libsndfile cannot decode, run through the real binary.
// Stand-in ffmpeg scripts first on PATH play the parts that this machine's ffmpeg cannot.

#include "platform/console_text.hpp"

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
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

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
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

TEST_F(ExternalDecoder, ThirtyTwoBitFlacThatFfmpegDecodesToNothingFails) {
    if (!have_program("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const fs::path flac = make_32_bit_flac("deep.flac");
    const fs::path probe = source_dir() / "probe.wav";
    ASSERT_EQ(run_command({program_path("ffmpeg"), "-v", "quiet", "-i", "file:" + flac.string(),
                           "-c:a", "pcm_f32le", "-y", "file:" + probe.string()})
                  .exit_code,
              0);
    if (read_sound_file(probe).frames > 0) {
        GTEST_SKIP() << "this ffmpeg decodes 32-bit FLAC";
    }

    const CommandResult run = convert(flac);
    EXPECT_NE(run.output.find(fallback_block(failed_line(
                  "deep.flac", "ffmpeg produced 0 of " + std::to_string(frame_count) + " frames"))),
              std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), std::set<std::string>{"deep.flac"});
}

TEST_F(ExternalDecoder, ThirtyTwoBitFlacSucceedsWithAnFfmpegThatDecodesIt) {
    const fs::path flac = make_32_bit_flac("deep.flac");
    // The stand-in decodes with the flac tool into the file ffmpeg would have written.
    write_stand_in("exec \"" + program_path("flac") +
                   "\" -s -d -f -o \"${6#file:}\" \"${2#file:}\"\n");

    const CommandResult run = convert(flac, stand_in_first());
    EXPECT_NE(run.output.find(fallback_block(success_line("deep.wav"))), std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), (std::set<std::string>{"deep.flac", "deep.wav"}));
    const SoundData wav = read_sound_file(work_dir() / "deep.wav");
    EXPECT_EQ(wav.samples, read_sound_file(source_of(flac)).samples);
}

TEST_F(ExternalDecoder, WithoutFfmpegOnThePathTheFileFails) {
    const fs::path flac = make_ogg_flac("song.flac");
    // An empty bin folder is the whole search path.
    const CommandResult run = convert(flac, {{"PATH", bin_dir().string()}});
    EXPECT_NE(run.output.find(fallback_block(failed_line(
                  "song.flac", "ffmpeg failed to start: not found on the search path"))),
              std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), std::set<std::string>{"song.flac"});
}

TEST_F(ExternalDecoder, ANonZeroExitStatusFailsNamingCommandAndStatus) {
    const fs::path flac = make_ogg_flac("song.flac");
    write_stand_in("printf 'RIFF' > \"${6#file:}\"\nexit 3\n");
    const CommandResult run = convert(flac, stand_in_first());
    EXPECT_NE(
        run.output.find(fallback_block(failed_line("song.flac", "ffmpeg exited with status 3"))),
        std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), std::set<std::string>{"song.flac"});
}

TEST_F(ExternalDecoder, ASuccessfulExitWithoutAWavFails) {
    const fs::path flac = make_ogg_flac("song.flac");
    write_stand_in("exit 0\n");
    const CommandResult run = convert(flac, stand_in_first());
    EXPECT_NE(run.output.find(
                  fallback_block(failed_line("song.flac", "ffmpeg did not produce a WAV file"))),
              std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), std::set<std::string>{"song.flac"});
}

TEST_F(ExternalDecoder, AFlacOfUndeclaredLengthNeedsAtLeastOneFrame) {
    const fs::path flac = make_32_bit_flac("deep.flac");
    // STREAMINFO's 36-bit total sample count ends its 8-byte field at offset 18..25.
    Bytes bytes = read_bytes(flac);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
    bytes[21] &= 0xF0;
    std::fill(bytes.begin() + 22, bytes.begin() + 26, std::uint8_t{0});
    write_bytes(flac, bytes);
    const fs::path empty = source_dir() / "empty.wav";
    write_sound_file(empty, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, channel_count, {});
    write_stand_in("cp \"" + empty.string() + "\" \"${6#file:}\"\n");

    const CommandResult run = convert(flac, stand_in_first());
    EXPECT_NE(run.output.find(
                  fallback_block(failed_line("deep.flac", "ffmpeg produced no audio frames"))),
              std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work_dir()), std::set<std::string>{"deep.flac"});
}

TEST_F(ExternalDecoder, GetsExactlySixArgumentsWithBothPathsInLocalFileForm) {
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
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "-i");
    EXPECT_EQ(args[1], "file:" + flac.string());
    EXPECT_EQ(args[2], "-c:a");
    EXPECT_EQ(args[3], "pcm_f32le");
    EXPECT_EQ(args[4], "-y");
    // A temporary WAV beside the output, renamed into place only after every check.
    const std::string output_prefix = "file:" + work_dir().string() + "/";
    EXPECT_EQ(args[5].rfind(output_prefix, 0), 0u) << args[5];
    EXPECT_EQ(args[5].find('/', output_prefix.size()), std::string::npos) << args[5];
    EXPECT_TRUE(args[5].ends_with(".wav")) << args[5];
    EXPECT_EQ(names_in(work_dir()), std::set<std::string>{flac.filename().string()});
}

TEST_F(ExternalDecoder, InfoListsInFfmpegsOutputAreRemovedAndTheRestKept) {
    const fs::path flac = make_ogg_flac("song.flac");
    // What the stand-in writes: a float WAV of the FLAC's length between and around INFO lists.
    const fs::path prepared = source_dir() / "prepared.wav";
    write_sound_file(prepared, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, channel_count,
                     test_signal(frame_count, channel_count));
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
    write_stand_in("cp \"" + prepared.string() + "\" \"${6#file:}\"\n");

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
