// File names that are awkward for programs rather than for file systems: accents, CJK, emoji,
// spaces, quotes, a leading "-", ":" and a newline, and names near the 255-byte limit. Each goes
// through the real binary both ways and through the ffmpeg fallback, named on the command line
// as a bare relative name, with its tags and cover; metaflac, exiftool and libsndfile read the
// results.

#include "app/console_text.hpp"

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <set>
#include <sstream>

namespace morvanta::test {
namespace {

constexpr std::int64_t frame_count = 4410;
constexpr int channel_count = 2;
const std::string success = "  \u2713 SUCCESS: ";
const std::string failed = "  \u2717 FAILED: Error converting ";

CommandResult tool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return run_command(argv, {}, true);
}

// The binary started in folder with the arguments as given, so a name can be a bare "-y.wav".
CommandResult run_in(const fs::path& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string(),
                                  MORVANTA_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv);
}

// JFIF-looking bytes; the program never decodes the image.
std::string cover_jpeg() {
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    for (int i = 0; i < 2000; ++i) {
        jpeg.push_back(static_cast<char>((i * 37) & 0xFF));
    }
    return jpeg + "\xFF\xD9";
}

std::string exif_value(const fs::path& wav, const std::string& tag) {
    std::string value = tool({"exiftool", "-s3", "-ID3:" + tag, wav.string()}).output;
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

struct NameCase {
    std::string label;
    std::string stem;
    std::string shown; // how the report shows the stem, when not as it is
};

void PrintTo(const NameCase& name_case, std::ostream* out) {
    *out << name_case.label;
}

std::string near_name_max_stem() {
    // 60 two-byte letters and 126 ASCII ones: "<stem>.wav" is 250 bytes, "<stem>.flac" 251,
    // and the cover file "<stem>_cover.jpg" would be 256, too long to exist.
    std::string stem;
    for (int i = 0; i < 60; ++i) {
        stem += "\u00e9";
    }
    return stem + std::string(126, 'x');
}

class FileNames : public testing::TestWithParam<NameCase> {};

TEST_P(FileNames, ConvertBothWaysAndThroughFfmpegWithTagsAndCover) {
    for (const char* program : {"ffmpeg", "flac", "metaflac", "exiftool"}) {
        if (!have_program(program)) {
            GTEST_SKIP() << program << " is not installed";
        }
    }
    const std::string stem = GetParam().stem;
    const std::string title = "Title of " + GetParam().label;
    TempDir dir;
    for (const char* folder : {"wav", "flac", "ogg", "made"}) {
        fs::create_directory(dir / folder);
    }
    const std::string cover = cover_jpeg();
    write_text(dir / "made" / "cover.jpg", cover);
    const fs::path source = dir / "made" / "source.wav";
    write_sound_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, channel_count,
                     test_signal(frame_count, channel_count));

    // A WAV with an INFO title and the folder's cover.jpg beside it.
    const fs::path wav = dir / "wav" / (stem + ".wav");
    Bytes wav_bytes = read_bytes(source);
    const Bytes list = info_list({{"INAM", title + '\0'}});
    wav_bytes.insert(wav_bytes.end(), list.begin(), list.end());
    const Bytes riff_size = le32(static_cast<std::uint32_t>(wav_bytes.size() - 8));
    std::copy(riff_size.begin(), riff_size.end(), wav_bytes.begin() + 4);
    write_bytes(wav, wav_bytes);
    write_text(dir / "wav" / "cover.jpg", cover);

    // A native FLAC and an Ogg FLAC (which libsndfile refuses) with a title and a picture.
    const fs::path flac = dir / "flac" / (stem + ".flac");
    const fs::path ogg = dir / "ogg" / (stem + ".flac");
    for (const fs::path& made : {flac, ogg}) {
        std::vector<std::string> command{"flac",
                                         "-s",
                                         "-f",
                                         "-T",
                                         "TITLE=" + title,
                                         "--picture=3|image/jpeg||1x1x24|" +
                                             (dir / "made" / "cover.jpg").string()};
        if (made == ogg) {
            command.push_back("--ogg");
        }
        command.insert(command.end(), {"-o", made.string(), source.string()});
        const CommandResult result = tool(command);
        ASSERT_EQ(result.exit_code, 0) << result.output;
    }
    const Bytes flac_bytes = read_bytes(flac);
    const Bytes ogg_bytes = read_bytes(ogg);

    const CommandResult run = run_in(
        dir / "wav", {stem + ".wav", "../flac/" + stem + ".flac", "../ogg/" + stem + ".flac"});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    // Each file's block, found by its exact name as the report shows it.
    const std::string shown = GetParam().shown.empty() ? stem : GetParam().shown;
    EXPECT_NE(run.output.find("] Processing: " + shown + ".wav\n  Format: WAV | Bit depth: 16 | " +
                              "Size: 0.02 MB\n  Converting: WAV \u2192 FLAC\n" + success + shown +
                              ".flac\n\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("] Processing: " + shown + ".flac\n  Format: FLAC | Bit depth: 16"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("] Processing: " + shown +
                              ".flac\n  Converting: FLAC \u2192 WAV\n  Using FFmpeg for "
                              "conversion...\n" +
                              success + shown + ".wav\n\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Successfully converted: 3\n===="), std::string::npos) << run.output;

    // Nothing but the outputs was added, and the inputs are as they were.
    EXPECT_EQ(names_in(dir / "wav"),
              (std::set<std::string>{stem + ".wav", stem + ".flac", "cover.jpg"}));
    EXPECT_EQ(names_in(dir / "flac"), (std::set<std::string>{stem + ".flac", stem + ".wav"}));
    EXPECT_EQ(names_in(dir / "ogg"), (std::set<std::string>{stem + ".flac", stem + ".wav"}));
    EXPECT_EQ(read_bytes(wav), wav_bytes);
    EXPECT_EQ(read_bytes(flac), flac_bytes);
    EXPECT_EQ(read_bytes(ogg), ogg_bytes);

    // WAV to FLAC: the samples, the INFO title and cover.jpg.
    const fs::path to_flac = dir / "wav" / (stem + ".flac");
    const SoundData original = read_sound_file(source);
    EXPECT_TRUE(read_sound_file(to_flac).samples == original.samples);
    EXPECT_EQ(tool({"metaflac", "--export-tags-to=-", to_flac.string()}).output,
              "title=" + title + "\n");
    const fs::path exported = dir / "made" / "exported.jpg";
    ASSERT_EQ(
        tool({"metaflac", "--export-picture-to=" + exported.string(), to_flac.string()}).exit_code,
        0);
    EXPECT_EQ(read_bytes(exported), Bytes(cover.begin(), cover.end()));

    // FLAC to WAV, through libsndfile and through ffmpeg: the samples, the title and the cover.
    const fs::path from_flac = dir / "flac" / (stem + ".wav");
    const fs::path from_ogg = dir / "ogg" / (stem + ".wav");
    EXPECT_TRUE(read_sound_file(from_flac).samples == original.samples);
    const std::vector<float> decoded = read_sound_file_float(from_ogg);
    ASSERT_EQ(decoded.size(), original.samples.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // Full-scale ints of a 16-bit source are its samples times 65536.
        ASSERT_EQ(decoded[i], static_cast<float>(original.samples[i] / 65536) / 32768.0f) << i;
    }
    for (const fs::path& result : {from_flac, from_ogg}) {
        EXPECT_EQ(exif_value(result, "Title"), title) << result;
        const std::string picture =
            tool({"exiftool", "-b", "-ID3:Picture", result.string()}).output;
        EXPECT_EQ(picture, cover) << result;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNames,
    testing::Values(NameCase{"Accents", "Caf\u00e9 na\u00efve \u2013 d\u00e9j\u00e0 vu", ""},
                    NameCase{"Cjk", "\u65e5\u672c\u8a9e\u306e\u6b4c", ""},
                    NameCase{"Emoji", "\U0001F3B5 emoji \U0001F3B6", ""},
                    NameCase{"Spaces", " two  spaces and a trailing one ", ""},
                    NameCase{"Quotes", "it's \"quoted\" `twice`", ""},
                    NameCase{"LeadingDash", "-y -i x", ""}, NameCase{"Colons", "file:c:d", ""},
                    NameCase{"Newline", "new\nline", "new\\nline"},
                    NameCase{"NearNameMax", near_name_max_stem(), ""}),
    [](const testing::TestParamInfo<NameCase>& name_case) { return name_case.param.label; });

// Control characters in a name reach the terminal only as visible escapes, in every line that
// shows the name, so a name can neither drive the terminal nor fake report lines; every other
// name, any script included, is shown exactly as it is.
TEST(FileNames, ControlCharactersAreShownAsEscapes) {
    const std::vector<std::pair<std::string, std::string>> stems{
        {"a\x1b[31mred", "a\\x1b[31mred"},
        {"b\n  \u2713 SUCCESS: fake", "b\\n  \u2713 SUCCESS: fake"},
        {"c\r\t\x7f\x01", "c\\r\\t\\x7f\\x01"},
        {"d\u009b2J\u0085", "d\\u009b2J\\u0085"},
        {"e Caf\u00e9 \u65e5\u672c \u00a0\u00ff", "e Caf\u00e9 \u65e5\u672c \u00a0\u00ff"},
        // Directional overrides and isolates would make the rest of the line read otherwise;
        // right-to-left text itself is shown as it is.
        {"f\u202egnp", "f\\u202egnp"},
        {"g\u2067x\u2069 \u05e9\u05dc\u05d5\u05dd", "g\\u2067x\\u2069 \u05e9\u05dc\u05d5\u05dd"},
    };
    TempDir dir;
    for (const auto& [stem, shown] : stems) {
        write_sound_file(dir / (stem + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                         test_signal(800, 1));
    }
    const CommandResult run = run_morvanta({dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const auto& [stem, shown] : stems) {
        EXPECT_NE(run.output.find("] Processing: " + shown + ".wav\n"), std::string::npos)
            << shown << "\n"
            << run.output;
        EXPECT_NE(run.output.find("\n" + success + shown + ".flac\n"), std::string::npos)
            << shown << "\n"
            << run.output;
        EXPECT_TRUE(fs::exists(dir / (stem + ".flac"))) << shown;
    }
    EXPECT_NE(run.output.find("Successfully converted: 7\n"), std::string::npos) << run.output;
    for (std::size_t at = 0; at < run.output.size(); ++at) {
        const auto byte = static_cast<unsigned char>(run.output[at]);
        const bool c1 = byte == 0xC2 && at + 1 < run.output.size() &&
                        static_cast<unsigned char>(run.output[at + 1]) <= 0x9F;
        EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
            << "a raw control character at " << at << ":\n"
            << run.output;
    }
}

// A 255-byte name has no room for the output's longer extension, nor a 250-byte one for
// "_converted": the file fails saying so, and nothing is left behind.
TEST(FileNames, AnOutputNameTooLongForTheFileSystemFailsCleanly) {
    TempDir dir;
    const std::string wav_name = std::string(251, 'w') + ".wav";
    const std::string flac_stem(245, 'f');
    const fs::path wav = dir / wav_name;
    const fs::path flac = dir / (flac_stem + ".flac");
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, test_signal(441, 1));
    write_sound_file(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, test_signal(441, 1));
    // Taken already, so the FLAC's output would be "<stem>_converted.wav", 259 bytes.
    write_text(dir / (flac_stem + ".wav"), "an older output");
    const std::set<std::string> before = names_in(dir.path());

    const CommandResult run = run_command({MORVANTA_BINARY, wav.string(), flac.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string too_long = std::string(text::output_name_too_long) + "\n";
    EXPECT_NE(
        run.output.find(failed + wav_name + ": " + std::string(251, 'w') + ".flac" + too_long),
        std::string::npos)
        << run.output;
    EXPECT_NE(
        run.output.find(failed + flac_stem + ".flac: " + flac_stem + "_converted.wav" + too_long),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Successfully converted: 0\nFailed: 2\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(read_bytes(dir / (flac_stem + ".wav")), text_bytes("an older output"));
}

} // namespace
} // namespace morvanta::test
