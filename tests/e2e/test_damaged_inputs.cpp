// Damaged and crafted WAV inputs through the real binary: an unfinished recording whose header
// gives no usable length, a copy cut short, an empty data chunk that libsndfile would read past,
// picture frames that are no picture. Each row holds the promise, not the mechanism: a success
// carries all the audio that exists (decoded by the flac tool) and says what was odd about the
// input in a warning line right under the success line, the input is untouched, and nothing
// but the output is left beside it.

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace morvanta::test {
namespace {

using namespace std::literals;

// What a row's input should give.
struct Expected {
    std::vector<int> samples; // the FLAC's audio, full scale, interleaved
    std::vector<std::string> warnings;
    std::optional<std::string> picture; // the FLAC's PICTURE block's bytes, when it has one
};

struct DamagedRow {
    std::string name;
    // Writes input.wav (and anything beside it) into the folder; returns what it should give.
    std::function<Expected(const fs::path& folder)> prepare;
};

void PrintTo(const DamagedRow& row, std::ostream* out) {
    *out << row.name;
}

void put_le32_at(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    const Bytes le = le32(value);
    std::copy(le.begin(), le.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void put_le64_at(Bytes& bytes, std::size_t offset, std::uint64_t value) {
    put_le32_at(bytes, offset, static_cast<std::uint32_t>(value & 0xFFFFFFFFU));
    put_le32_at(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32U));
}

std::size_t find_id(const Bytes& bytes, std::string_view id) {
    const auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
    if (at == bytes.end()) {
        throw std::runtime_error("no " + std::string(id) + " in the file");
    }
    return static_cast<std::size_t>(at - bytes.begin());
}

// A WAV that libsndfile writes, its bytes, and its samples as libsndfile reads them back.
struct Recording {
    Bytes bytes;
    SoundData sound;
};

Recording record(const fs::path& folder, int format, std::int64_t frames, int channels) {
    const fs::path path = folder / "complete.wav";
    write_sound_file(path, format, 44100, channels, test_signal(frames, channels));
    Recording made{read_bytes(path), read_sound_file(path)};
    fs::remove(path);
    return made;
}

std::vector<int> first_frames(const SoundData& sound, std::int64_t frames) {
    return {sound.samples.begin(), sound.samples.begin() + frames * sound.channels};
}

std::string no_length_warning(std::int64_t frames) {
    return "  Warning: the WAV header gives no usable length; the audio up to the end of the "
           "file was converted (" +
           std::to_string(frames) + " frames)";
}

std::string ends_early_warning(std::int64_t held, std::int64_t declared) {
    return "  Warning: the WAV ends early: it holds " + std::to_string(held) + " of the " +
           std::to_string(declared) + " frames its header declares";
}

// An unfinished recording: the sizes that a recorder writes last left at a placeholder.
Expected unfinished(const fs::path& folder, int format, std::uint32_t placeholder) {
    Recording made = record(folder, format, 44100, 2);
    put_le32_at(made.bytes, 4, placeholder);
    put_le32_at(made.bytes, find_id(made.bytes, "data") + 4, placeholder);
    write_bytes(folder / "input.wav", made.bytes);
    return {made.sound.samples, {no_length_warning(44100)}, std::nullopt};
}

// ID3v2.3 in an "id3 " chunk after the audio of a short WAV.
Bytes id3_frame(std::string_view id, const Bytes& body) {
    const auto size = static_cast<std::uint32_t>(body.size());
    return concat({text_bytes(id),
                   Bytes{static_cast<std::uint8_t>(size >> 24U),
                         static_cast<std::uint8_t>((size >> 16U) & 0xFFU),
                         static_cast<std::uint8_t>((size >> 8U) & 0xFFU),
                         static_cast<std::uint8_t>(size & 0xFFU), 0, 0},
                   body});
}

Bytes id3_chunk(const std::vector<Bytes>& frames) {
    Bytes body;
    for (const Bytes& frame : frames) {
        body.insert(body.end(), frame.begin(), frame.end());
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    const Bytes synchsafe{static_cast<std::uint8_t>((size >> 21U) & 0x7FU),
                          static_cast<std::uint8_t>((size >> 14U) & 0x7FU),
                          static_cast<std::uint8_t>((size >> 7U) & 0x7FU),
                          static_cast<std::uint8_t>(size & 0x7FU)};
    return riff_chunk("id3 ", concat({text_bytes("ID3"), Bytes{3, 0, 0}, synchsafe, body}));
}

Bytes title_frame() {
    return id3_frame("TIT2", concat({Bytes{0}, text_bytes("Title")}));
}

Bytes picture_frame(std::string_view mime_type, std::string_view data) {
    return id3_frame("APIC",
                     concat({Bytes{0}, text_bytes(mime_type), Bytes{0, 3, 0}, text_bytes(data)}));
}

const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xD9"s;

// A short WAV with the frames given after its audio; its samples are all zero.
Expected tagged_wav(const fs::path& folder, const std::vector<Bytes>& frames) {
    write_bytes(folder / "input.wav", tiny_pcm_wav({id3_chunk(frames)}));
    return {std::vector<int>(4, 0), {}, std::nullopt};
}

std::vector<DamagedRow> damaged_rows() {
    return {
        {"UnfinishedRecordingWithSizesOfZero",
         [](const fs::path& folder) {
             return unfinished(folder, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0);
         }},
        {"UnfinishedRecordingWithSizesOfAllOnes",
         [](const fs::path& folder) {
             return unfinished(folder, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0xFFFFFFFFU);
         }},
        {"UnfinishedExtensibleRecording",
         [](const fs::path& folder) {
             return unfinished(folder, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 0);
         }},
        {"UnfinishedRf64Recording",
         [](const fs::path& folder) {
             Recording made = record(folder, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, 2);
             const std::size_t ds64 = find_id(made.bytes, "ds64");
             put_le64_at(made.bytes, ds64 + 8, 0);  // RIFF size
             put_le64_at(made.bytes, ds64 + 16, 0); // data size
             put_le64_at(made.bytes, ds64 + 24, 0); // frame count
             write_bytes(folder / "input.wav", made.bytes);
             return Expected{made.sound.samples, {no_length_warning(44100)}, std::nullopt};
         }},
        {"CopyCutShort",
         [](const fs::path& folder) {
             const Recording made = record(folder, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 882000, 2);
             EXPECT_EQ(find_id(made.bytes, "data"), 36U) << "a 44-byte header";
             write_bytes(folder / "input.wav", truncated(made.bytes, 2000000));
             return Expected{first_frames(made.sound, 499989),
                             {ends_early_warning(499989, 882000)},
                             std::nullopt};
         }},
        {"CopyCutInsideAFrame",
         [](const fs::path& folder) {
             const Recording made = record(folder, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 10000, 2);
             const std::size_t audio = find_id(made.bytes, "data") + 8;
             write_bytes(folder / "input.wav", truncated(made.bytes, audio + 6 * 4000 + 5));
             return Expected{
                 first_frames(made.sound, 4000), {ends_early_warning(4000, 10000)}, std::nullopt};
         }},
        {"EmptyDataChunkBeforeAnInfoListWithARiffSizeOfEight",
         [](const fs::path& folder) {
             write_bytes(folder / "input.wav",
                         riff_wave({pcm_fmt_chunk(2, 44100, 16), riff_chunk("data", Bytes{}),
                                    info_list({{"INAM", "Title"}})},
                                   8));
             return Expected{{}, {}, std::nullopt};
         }},
        {"PictureFrameOfOnlyAMimeTypeBeforeAGoodOne",
         [](const fs::path& folder) {
             Expected expected = tagged_wav(
                 folder,
                 {title_frame(), id3_frame("APIC", concat({Bytes{0}, text_bytes("image/jpeg")})),
                  picture_frame("image/jpeg", jpeg)});
             expected.picture = jpeg;
             return expected;
         }},
        {"PictureFrameWithoutAnImageBeforeACoverFile",
         [](const fs::path& folder) {
             Expected expected =
                 tagged_wav(folder, {title_frame(), picture_frame("image/png", "no picture here")});
             write_text(folder / "cover.jpg", jpeg);
             expected.picture = jpeg;
             return expected;
         }},
    };
}

// The samples of a FLAC as the flac tool decodes them, read as full-scale ints.
std::optional<SoundData> decode_with_flac_tool(const fs::path& flac, const fs::path& wav) {
    const CommandResult decoded =
        run_command({"flac", "-d", "-s", "-f", "-o", wav.string(), flac.string()}, {}, true);
    EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
    if (decoded.exit_code != 0) {
        return std::nullopt;
    }
    SoundData sound = read_sound_file(wav);
    fs::remove(wav);
    return sound;
}

std::optional<std::string> flac_picture(const fs::path& flac, const fs::path& out) {
    const CommandResult listed =
        run_command({"metaflac", "--list", "--block-type=PICTURE", flac.string()});
    if (listed.output.empty()) {
        return std::nullopt;
    }
    EXPECT_EQ(
        run_command({"metaflac", "--export-picture-to=" + out.string(), flac.string()}).exit_code,
        0);
    const Bytes bytes = read_bytes(out);
    fs::remove(out);
    return std::string(bytes.begin(), bytes.end());
}

class DamagedWav : public testing::TestWithParam<DamagedRow> {};

TEST_P(DamagedWav, ConvertsTheAudioThatExistsAndSaysWhatWasOdd) {
    const TempDir dir;
    const fs::path folder = dir / "in";
    fs::create_directory(folder);
    const Expected expected = GetParam().prepare(folder);
    const Bytes input_before = read_bytes(folder / "input.wav");
    std::set<std::string> names = names_in(folder);

    const CommandResult run = run_morvanta({(folder / "input.wav").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::string block_end = "  \u2713 SUCCESS: input.flac\n";
    for (const std::string& warning : expected.warnings) {
        block_end += warning + "\n";
    }
    EXPECT_NE(run.output.find(block_end + "\n"), std::string::npos) << run.output;

    const fs::path flac = folder / "input.flac";
    const std::optional<SoundData> decoded = decode_with_flac_tool(flac, dir / "decoded.wav");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->samples.size(), expected.samples.size());
    EXPECT_TRUE(decoded->samples == expected.samples) << "the audio differs";
    EXPECT_EQ(flac_picture(flac, dir / "picture.bin"), expected.picture);

    EXPECT_EQ(read_bytes(folder / "input.wav"), input_before);
    names.insert("input.flac");
    EXPECT_EQ(names_in(folder), names) << "only the output is added";
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedWav, testing::ValuesIn(damaged_rows()),
                         [](const testing::TestParamInfo<DamagedRow>& row) {
                             return row.param.name;
                         });

} // namespace
} // namespace morvanta::test
