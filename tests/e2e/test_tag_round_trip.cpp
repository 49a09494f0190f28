// Tags and covers through the real binary: a WAV with an INFO list and a cover file beside it
// goes to FLAC and back to WAV with every field and the cover's bytes intact, and FLACs from
// other encoders (pictures, a thousand repeated comments, a depth that needs the external
// decoder) carry what they hold. Every output is read with metaflac or exiftool.

#include "tests/support/riff_builder.hpp"
#include "tests/support/tag_readers.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <sstream>

namespace morvanta::test {
namespace {

// Runs the binary on WAVs and FLACs with tags and pictures, then checks what reached each output.
// Helpers run metaflac and exiftool through /usr/bin/env and pull picture bytes out as strings so
// they can be compared with what went in. The first test builds its WAV by hand: it appends an
// INFO list, patches the RIFF size and puts a cover file beside it. Its second run depends on the
// first run's Song.flac and on Song.wav still being there.
CommandResult tool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return run_command(argv);
}

std::string as_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// With -b, exiftool prints the raw bytes of the ID3 picture and nothing else, so the output can be
// compared byte for byte with the cover.
std::string exif_picture(const fs::path& wav) {
    return tool({"exiftool", "-b", "-ID3:Picture", wav}).output;
}

// The exported picture is deleted straight away, so folder_names in the round-trip test sees only
// the files the conversions wrote.
std::string flac_picture(const TempDir& dir, const fs::path& flac) {
    const fs::path out = dir / "exported-picture.bin";
    EXPECT_EQ(tool({"metaflac", "--export-picture-to=" + out.string(), flac}).exit_code, 0);
    const std::string bytes = as_string(read_bytes(out));
    fs::remove(out);
    return bytes;
}

// Sorted, so the comparison does not depend on the order the directory iterator happens to return.
std::vector<std::string> folder_names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// JFIF-looking bytes; the program never decodes the image.
std::string cover_jpeg() {
    // The length is given explicitly because the bytes contain NULs; without it the string would
    // stop at the first one.
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                     "\xFF\xC0\x00\x11\x08\x00\x20\x00\x30\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01",
                     39);
    // Filler makes the cover a few kilobytes, big enough that a shortened or altered copy would
    // show in the comparison.
    for (int i = 0; i < 3000; ++i) {
        jpeg.push_back(static_cast<char>((i * 37) & 0xFF));
    }
    return jpeg + "\xFF\xD9";
}

TEST(TagRoundTrip, InfoListAndCoverFileSurviveWavToFlacToWav) {
    TempDir dir;
    const fs::path wav = dir / "Song.wav";
    const std::vector<int> signal = test_signal(20000, 2);
    write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, signal);
    // Neither alphabetical nor the field table's order.
    const std::vector<InfoEntry> info{{"IART", "Some Artist"},
                                      {"INAM", "Some Title"},
                                      {"IGNR", "Ambient"},
                                      {"ICRD", "2004"},
                                      {"ITRK", "3"},
                                      {"IPRD", "Some Album"},
                                      {"ICMT", "Some comment"},
                                      {"IMUS", "Some Composer"},
                                      {"IAAR", "Some Album Artist"}};
    // The INFO list goes after every chunk libsndfile wrote, so the audio chunks stay as they
    // were.
    Bytes bytes = read_bytes(wav);
    const Bytes list = info_list(info);
    bytes.insert(bytes.end(), list.begin(), list.end());
    // The RIFF size at offset 4 counts everything after the first 8 bytes ("RIFF" and the size
    // field itself). A file of N bytes therefore stores N - 8.
    const Bytes riff_size = le32(static_cast<std::uint32_t>(bytes.size() - 8));
    std::copy(riff_size.begin(), riff_size.end(), bytes.begin() + 4);
    write_bytes(wav, bytes);
    const std::string cover = cover_jpeg();
    // Nothing on the command line names the cover; the FLAC's picture is expected to come from
    // this file beside the WAV.
    write_text(dir / "cover.jpg", cover);

    const CommandResult to_flac = run_morvanta({wav.string()});
    ASSERT_EQ(to_flac.exit_code, 0) << to_flac.output;
    const fs::path flac = dir / "Song.flac";
    ASSERT_TRUE(fs::exists(flac)) << to_flac.output;
    // The comments must come out in the INFO list's own order, under lowercase Vorbis names, with
    // nothing else among them.
    EXPECT_EQ(tool({"metaflac", "--export-tags-to=-", flac}).output,
              "artist=Some Artist\ntitle=Some Title\ngenre=Ambient\ndate=2004\ntracknumber=3\n"
              "album=Some Album\ncomment=Some comment\ncomposer=Some Composer\n"
              "albumartist=Some Album Artist\n");
    EXPECT_EQ(flac_picture(dir, flac), cover);
    // flac -t decodes the whole file and checks it, so this confirms the output is a valid FLAC.
    EXPECT_EQ(tool({"flac", "-t", "-s", flac}).exit_code, 0);

    // Song.wav is still there, so the way back lands in Song_converted.wav.
    const CommandResult to_wav = run_morvanta({flac.string()});
    ASSERT_EQ(to_wav.exit_code, 0) << to_wav.output;
    const fs::path back = dir / "Song_converted.wav";
    ASSERT_TRUE(fs::exists(back)) << to_wav.output;
    const auto view = exiftool_id3_view(back);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "Some Title");
    EXPECT_EQ(one_value(view, "ID3v2_3:Artist"), "Some Artist");
    EXPECT_EQ(one_value(view, "ID3v2_3:Album"), "Some Album");
    EXPECT_EQ(one_value(view, "ID3v2_3:Year"), "2004");
    EXPECT_EQ(one_value(view, "ID3v2_3:Genre"), "Ambient");
    EXPECT_EQ(one_value(view, "ID3v2_3:Track"), "3");
    EXPECT_EQ(one_value(view, "ID3v2_3:Comment"), "Some comment");
    // exiftool shows the album artist frame as Band.
    EXPECT_EQ(one_value(view, "ID3v2_3:Band"), "Some Album Artist");
    EXPECT_EQ(one_value(view, "ID3v2_3:Composer"), "Some Composer");
    // The cover file becomes picture type 3, with a MIME type derived from it.
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureType"), "3");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureMIMEType"), "image/jpeg");
    EXPECT_EQ(exif_picture(back), cover);

    const SoundData audio = read_sound_file(back);
    EXPECT_EQ(audio.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_TRUE(audio.samples == read_sound_file(wav).samples);
    // Both conversions must leave the hand-built input untouched, byte for byte.
    EXPECT_EQ(read_bytes(wav), bytes);
    // Exactly four names: no unfinished or temporary files are left behind.
    EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"Song.flac", "Song.wav",
                                                           "Song_converted.wav", "cover.jpg"}));
}

TEST(TagRoundTrip, PicturesFromAnotherEncoderReachTheWavOnlyWithText) {
    TempDir dir;
    const fs::path tagged = dir / "tagged.flac";
    const fs::path bare = dir / "bare.flac";
    fs::copy_file(test_data("png-picture.flac"), tagged);
    fs::copy_file(test_data("jpeg-picture.flac"), bare); // a picture and no comments
    ASSERT_EQ(tool({"metaflac", "--set-tag=TITLE=Has text", tagged}).exit_code, 0);
    // The PNG is read from the FLAC before conversion, so it can be compared with what the WAV
    // ends up holding.
    const std::string png = flac_picture(dir, tagged);

    const CommandResult result = run_morvanta({tagged.string(), bare.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto view = exiftool_id3_view(dir / "tagged.wav");
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "Has text");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureMIMEType"), "image/png");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureDescription"), "Cover");
    EXPECT_EQ(exif_picture(dir / "tagged.wav"), png);
    // bare.flac has a picture but no comments, and its WAV is expected to carry no ID3 tag at all.
    EXPECT_TRUE(exiftool_id3_view(dir / "bare.wav").empty());
}

TEST(TagRoundTrip, ThousandRepeatedCommentsGiveOneFrameEach) {
    TempDir dir;
    const fs::path flac = dir / "repeated.flac";
    fs::copy_file(test_data("thousand-repeated-comments.flac"), flac);
    const CommandResult result = run_morvanta({flac.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto view = exiftool_id3_view(dir / "repeated.wav");
    // These values come from the test file's repeated comments; each field must still read as a
    // single value.
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "54 - 1000x repeating VORBISCOMMENT");
    EXPECT_EQ(one_value(view, "ID3v2_3:Artist"), "None");
    EXPECT_EQ(one_value(view, "ID3v2_3:Album"), "FLAC subset decoder testbench");
    EXPECT_EQ(one_value(view, "ID3v2_3:Track"), "54");
    EXPECT_EQ(one_value(view, "ID3v2_3:Band"), "None");
}

TEST(TagRoundTrip, ExternalDecoderOutputGetsTheTagsToo) {
    if (!have_program("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    TempDir dir;
    const fs::path flac = dir / "twelve.flac";
    fs::copy_file(test_data("twelve-bit-samples.flac"), flac); // libsndfile cannot open it
    const fs::path picture = dir / "picture.png";
    write_text(picture, "png bytes, never decoded");
    // The picture is imported as type 0, yet the WAV is expected to show type 3 below.
    ASSERT_EQ(
        tool({"metaflac", "--remove-all-tags", "--set-tag=title=Twelve", "--set-tag=ARTIST=Bits",
              "--import-picture-from=0|image/png||1x1x24|" + picture.string(), flac})
            .exit_code,
        0);
    const CommandResult result = run_morvanta({flac.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // This line in the output shows the conversion went through the external decoder rather than
    // libsndfile.
    EXPECT_NE(result.output.find("Using FFmpeg"), std::string::npos) << result.output;
    const fs::path wav = dir / "twelve.wav";
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "Twelve");
    EXPECT_EQ(one_value(view, "ID3v2_3:Artist"), "Bits");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureType"), "3");
    EXPECT_EQ(exif_picture(wav), "png bytes, never decoded");
    // Audio from the external decoder path is written as float samples.
    EXPECT_EQ(read_sound_file(wav).format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
}

} // namespace
} // namespace morvanta::test
