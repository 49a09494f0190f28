// The WAV -> FLAC tag phase on a FLAC as the audio phase leaves it: comments in the record's
// order, one front cover from the WAV's own tag or from a file beside the input, nothing for a
// WAV without text fields, and never a change to the audio. Every result is read back with
// metaflac, not with our own code.

#include "tags/flac_metadata.hpp"
#include "tags/tag_transfer.hpp"
#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <random>
#include <sstream>

namespace morvanta::test {
namespace {

// `/usr/bin/env` finds the named program on `PATH`, so tests name tools such as `metaflac` without
// a full path.
CommandResult tool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return run_command(argv);
}

std::string as_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A PNG signature and IHDR chunk (CRC not checked by anyone here), then filler.
std::string png_image(std::uint32_t width, std::uint32_t height, std::uint8_t salt = 0) {
    // IHDR body after its type: width and height as zero placeholders, then bit depth 8, colour
    // type 2 (RGB), and zero compression, filter and interlace.
    const Bytes ihdr = concat({text_bytes("IHDR"), {0, 0, 0, 0}, {0, 0, 0, 0}, {8, 2, 0, 0, 0}});
    // Byte layout: signature 0..7, chunk length 13 at 8..11, "IHDR" at 12..15, width at 16..19,
    // height at 20..23, bit depth at 24, colour type at 25.
    Bytes png = concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, {0, 0, 0, 13}, ihdr});
    // Writes width and height big-endian; a width of 7 becomes 0,0,0,7 at bytes 16..19.
    for (int i = 0; i < 4; ++i) {
        png[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // Four zero bytes fill the CRC slot at bytes 29..32; the salt at byte 33 lets two images of
    // the same size differ, and the rest is filler.
    png.insert(png.end(), {0, 0, 0, 0, salt, 0, 0xFF, 0x10, 'x'});
    return as_string(png);
}

// SOI, an APP0 segment, a baseline frame header (8-bit, 3 components), EOI.
std::string jpeg_image(std::uint16_t width, std::uint16_t height) {
    const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    // APP0 length 7 counts its own two length bytes plus "JFIF\0". SOF0 length 17 is 2 length
    // bytes, precision, height and width (two bytes each), component count 3, and 3 × 3 component
    // bytes.
    return as_string(concat({{0xFF, 0xD8},
                             {0xFF, 0xE0, 0, 7, 'J', 'F', 'I', 'F', 0},
                             {0xFF, 0xC0, 0, 17, 8, hi(height), lo(height), hi(width), lo(width)},
                             {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1},
                             {0xFF, 0xD9}}));
}

struct Id3Picture {
    std::string mime_type;
    TagLib::ID3v2::AttachedPictureFrame::Type type;
    std::string bytes;
};

// Adds an ID3v2 tag (title frame and pictures in this order) through TagLib, keeping INFO.
void add_id3(const fs::path& wav, const std::string& title,
             const std::vector<Id3Picture>& pictures) {
    TagLib::RIFF::WAV::File file(wav.c_str());
    ASSERT_TRUE(file.isValid());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    // An empty title adds no TIT2 frame, so a call can add pictures alone.
    if (!title.empty()) {
        // The frame is stored as UTF-16, and the title is read as UTF-8 into it; `addFrame` gives
        // the frame to the tag to own.
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF16);
        frame->setText(TagLib::String(title, TagLib::String::UTF8));
        tag->addFrame(frame);
    }
    for (const Id3Picture& picture : pictures) {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType(picture.mime_type);
        frame->setType(picture.type);
        frame->setPicture(
            TagLib::ByteVector(picture.bytes.data(), static_cast<unsigned>(picture.bytes.size())));
        tag->addFrame(frame);
    }
    // Saves only the ID3v2 tag, as version 2.3; `StripNone` keeps the INFO list that `add_info`
    // may have written.
    ASSERT_TRUE(
        file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
}

// What metaflac shows of one PICTURE block.
struct ListedPicture {
    // Stays -1 when no picture-type line is seen for the block.
    int type = -1;
    std::string mime_type;
    std::string description;
    std::uint32_t width = 0, height = 0, depth = 0;
};

std::vector<ListedPicture> listed_pictures(const fs::path& flac) {
    const CommandResult listed = tool({"metaflac", "--list", "--block-type=PICTURE", flac});
    EXPECT_EQ(listed.exit_code, 0);
    std::vector<ListedPicture> pictures;
    std::istringstream lines(listed.output);
    std::string line;
    // Each listed block shows a "type:" line twice, first for the block and then for the picture;
    // only the second sets `type`.
    int type_lines = 0;
    // Returns the rest of the current line after the label; `std::stoi` then reads only the
    // leading number of a value such as "3 (Cover (front))".
    const auto value_of = [&line](std::string_view label) { return line.substr(label.size()); };
    while (std::getline(lines, line)) {
        // Each "METADATA block" header starts a new entry, and the following field lines fill it.
        if (line.starts_with("METADATA block")) {
            pictures.emplace_back();
            type_lines = 0;
        } else if (line.starts_with("  type: ") && ++type_lines == 2) {
            pictures.back().type = std::stoi(value_of("  type: "));
        } else if (line.starts_with("  MIME type: ")) {
            pictures.back().mime_type = value_of("  MIME type: ");
        } else if (line.starts_with("  description: ")) {
            pictures.back().description = value_of("  description: ");
        } else if (line.starts_with("  width: ")) {
            pictures.back().width = static_cast<std::uint32_t>(std::stoul(value_of("  width: ")));
        } else if (line.starts_with("  height: ")) {
            pictures.back().height = static_cast<std::uint32_t>(std::stoul(value_of("  height: ")));
        } else if (line.starts_with("  depth: ")) {
            pictures.back().depth = static_cast<std::uint32_t>(std::stoul(value_of("  depth: ")));
        }
    }
    return pictures;
}

// `flac_tool` encodes with the flac program, which leaves padding that later metadata can reuse;
// `libsndfile` re-encodes the WAV's samples through libsndfile.
enum class FlacWriter { libsndfile, flac_tool };

class TagsIntoFlac : public testing::Test {
  protected:
    // Song.wav with real audio; the output under a temporary name, as the conversion uses it.
    void SetUp() override {
        // 16-bit PCM stereo at 44.1 kHz with real samples, so the audio checks in `transfer`
        // compare something non-trivial.
        write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, test_signal(9000, 2));
    }

    // Appends the INFO list after the existing chunks, then rewrites the RIFF size at byte 4 as
    // the file length minus the 8 bytes of "RIFF" and the size field; for a 10000-byte file that
    // gives 9992, little-endian.
    void add_info(const std::vector<InfoEntry>& entries) {
        Bytes bytes = read_bytes(wav);
        const Bytes list = info_list(entries);
        bytes.insert(bytes.end(), list.begin(), list.end());
        const Bytes riff_size = le32(static_cast<std::uint32_t>(bytes.size() - 8));
        std::copy(riff_size.begin(), riff_size.end(), bytes.begin() + 4);
        write_bytes(wav, bytes);
    }

    void write_flac(FlacWriter writer = FlacWriter::libsndfile) {
        if (writer == FlacWriter::libsndfile) {
            const SoundData audio = read_sound_file(wav);
            write_sound_file(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, audio.sample_rate,
                             audio.channels, audio.samples);
        } else {
            ASSERT_EQ(tool({"flac", "-s", "-f", "-o", flac, wav}).exit_code, 0);
        }
    }

    // Runs the phase and checks what must hold for every input: the audio frames, STREAMINFO
    // (with its MD5) and the input are as they were, and the FLAC still tests clean.
    void transfer() {
        // Tests that need flac-tool output or pre-set comments call `write_flac` themselves; every
        // other test gets the libsndfile FLAC here.
        if (!fs::exists(flac)) {
            write_flac();
        }
        // Snapshots taken before the phase, so the checks after it can prove the input, STREAMINFO
        // and samples did not change.
        const Bytes wav_before = read_bytes(wav);
        const std::string streaminfo_before = streaminfo();
        const SoundData audio_before = read_sound_file(flac);

        transfer_tags_to_flac(wav.string(), flac.string());

        EXPECT_EQ(read_bytes(wav), wav_before);
        EXPECT_EQ(streaminfo(), streaminfo_before);
        const SoundData audio_after = read_sound_file(flac);
        EXPECT_EQ(audio_after.frames, audio_before.frames);
        EXPECT_TRUE(audio_after.samples == audio_before.samples);
        EXPECT_EQ(tool({"flac", "-t", "-s", flac}).exit_code, 0);
        // Any other file with "tmp" in its name would be a leftover; the output itself carries
        // "tmp" in its name, so it is excluded by path.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_FALSE(entry.path().filename().string().find("tmp") != std::string::npos &&
                         entry.path() != flac)
                << "left behind: " << entry.path();
        }
    }

    std::string streaminfo() const {
        return tool({"metaflac", "--list", "--block-type=STREAMINFO", flac}).output;
    }
    std::string exported_tags() const {
        // `--no-utf8-convert` prints the stored bytes as they are, so UTF-8 values compare byte
        // for byte; "-" sends the export to standard output.
        return tool({"metaflac", "--no-utf8-convert", "--export-tags-to=-", flac}).output;
    }
    std::string exported_picture() const {
        const fs::path out = dir / "exported.bin";
        EXPECT_EQ(tool({"metaflac", "--export-picture-to=" + out.string(), flac}).exit_code, 0);
        return as_string(read_bytes(out));
    }

    TempDir dir;
    fs::path wav = dir / "Song.wav";
    fs::path flac = dir / "Song.morvanta-tmp-x1y2.flac";
};

// INFO gives artist, title, genre, date, and the comments must come out in exactly that order, not
// in table or alphabetical order.
TEST_F(TagsIntoFlac, CommentsFollowTheInfoListOrderNotTheAlphabet) {
    add_info({{"IART", "The Artist"}, {"INAM", "The Title"}, {"IGNR", "Jazz"}, {"ICRD", "1999"}});
    transfer();
    EXPECT_EQ(exported_tags(), "artist=The Artist\ntitle=The Title\ngenre=Jazz\ndate=1999\n");
    EXPECT_TRUE(listed_pictures(flac).empty());
}

TEST_F(TagsIntoFlac, WavWithoutTextFieldsLeavesTheFlacUntouched) {
    write_text(dir / "cover.jpg", jpeg_image(4, 4));
    // The ID3v2 tag holds only a picture, and a cover file lies beside the input; with no text
    // field, the FLAC's bytes must stay identical.
    add_id3(wav, "",
            {{"image/png", TagLib::ID3v2::AttachedPictureFrame::FrontCover, png_image(1, 1)}});
    write_flac();
    const Bytes before = read_bytes(flac);
    transfer();
    EXPECT_EQ(read_bytes(flac), before);
}

// "Song_cover.png" is built from the input's stem, and it wins over the plain folder name
// "cover.jpg".
TEST_F(TagsIntoFlac, StemCoverBeatsFolderCover) {
    add_info({{"INAM", "Title"}});
    const std::string png = png_image(7, 5);
    write_text(dir / "Song_cover.png", png);
    write_text(dir / "cover.jpg", jpeg_image(4, 4));
    transfer();
    const std::vector<ListedPicture> pictures = listed_pictures(flac);
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_EQ(pictures[0].type, 3);
    EXPECT_EQ(pictures[0].mime_type, "image/png");
    EXPECT_EQ(pictures[0].description, "");
    EXPECT_EQ(pictures[0].width, 7U);
    EXPECT_EQ(pictures[0].height, 5U);
    // Depth 24 is 8 bits × 3 channels for PNG colour type 2.
    EXPECT_EQ(pictures[0].depth, 24U);
    EXPECT_EQ(exported_picture(), png);
    EXPECT_EQ(exported_tags(), "title=Title\n");
}

// The embedded picture is type Other yet comes out as type 3, the front cover. Its unrecognised
// format leaves width and depth at 0, while its MIME type is passed on as given.
TEST_F(TagsIntoFlac, EmbeddedPictureBeatsCoverFileAndKeepsItsMimeType) {
    // A GIF, whose size this program does not read, under a MIME type of its own.
    const std::string embedded = "GIF89a never decoded";
    add_id3(wav, "Title",
            {{"image/x-custom", TagLib::ID3v2::AttachedPictureFrame::Other, embedded}});
    write_text(dir / "cover.jpg", jpeg_image(4, 4));
    transfer();
    const std::vector<ListedPicture> pictures = listed_pictures(flac);
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_EQ(pictures[0].type, 3);
    EXPECT_EQ(pictures[0].mime_type, "image/x-custom");
    EXPECT_EQ(pictures[0].width, 0U);
    EXPECT_EQ(pictures[0].depth, 0U);
    EXPECT_EQ(exported_picture(), embedded);
}

// The first frame is a back cover and the second a front cover; the first in tag order is taken,
// whatever its picture type.
TEST_F(TagsIntoFlac, OnlyTheFirstOfTwoEmbeddedPictures) {
    const std::string first = png_image(2, 3, 1);
    add_id3(wav, "Title",
            {{"image/png", TagLib::ID3v2::AttachedPictureFrame::BackCover, first},
             {"image/jpeg", TagLib::ID3v2::AttachedPictureFrame::FrontCover, jpeg_image(9, 9)}});
    transfer();
    const std::vector<ListedPicture> pictures = listed_pictures(flac);
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_EQ(pictures[0].mime_type, "image/png");
    EXPECT_EQ(exported_picture(), first);
}

// A directory under a cover name cannot be read; the phase still writes the comments, with no
// picture and no exception.
TEST_F(TagsIntoFlac, UnreadableOnlyCandidateGivesCommentsWithoutPicture) {
    add_info({{"INAM", "Title"}});
    fs::create_directory(dir / "folder.png"); // exists, cannot be read as a file
    transfer();
    EXPECT_EQ(exported_tags(), "title=Title\n");
    EXPECT_TRUE(listed_pictures(flac).empty());
}

// The unreadable "Song_cover.jpg" is skipped and "folder.jpg" is used; its depth of 24 is 3
// components × 8 bits.
TEST_F(TagsIntoFlac, UnreadableCandidateFallsThroughToTheNext) {
    add_info({{"INAM", "Title"}});
    fs::create_directory(dir / "Song_cover.jpg");
    const std::string jpeg = jpeg_image(640, 480);
    write_text(dir / "folder.jpg", jpeg);
    transfer();
    const std::vector<ListedPicture> pictures = listed_pictures(flac);
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_EQ(pictures[0].mime_type, "image/jpeg");
    EXPECT_EQ(pictures[0].width, 640U);
    EXPECT_EQ(pictures[0].height, 480U);
    EXPECT_EQ(pictures[0].depth, 24U);
    EXPECT_EQ(exported_picture(), jpeg);
}

// Bytes that no image reader would take: fixed pseudo-random noise.
std::string noise(std::size_t size) {
    // A fixed seed gives the same bytes on every run, so results repeat.
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFFU);
    }
    bytes[0] = 'N'; // never a signature's first byte, whatever the generator gives
    return bytes;
}

// Every cover file except "folder.png" is empty, noise, or a cut PNG signature, so "folder.png" is
// the one embedded.
TEST_F(TagsIntoFlac, CoverFilesThatAreNotPicturesArePassedOver) {
    add_info({{"INAM", "Title"}});
    write_text(dir / "Song_cover.jpg", "");
    write_text(dir / "Song_cover.png", noise(3000));
    write_text(dir / "cover.jpg", "");
    write_text(dir / "cover.png", std::string("\x89PNG\r\n", 6)); // a cut signature
    write_text(dir / "folder.jpg", noise(500));
    const std::string png = png_image(32, 16);
    write_text(dir / "folder.png", png);
    transfer();
    const std::vector<ListedPicture> pictures = listed_pictures(flac);
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_EQ(pictures[0].mime_type, "image/png");
    EXPECT_EQ(pictures[0].width, 32U);
    EXPECT_EQ(exported_picture(), png);
}

TEST_F(TagsIntoFlac, NoPictureAmongTheCoverFilesGivesCommentsOnly) {
    add_info({{"INAM", "Title"}});
    write_text(dir / "cover.jpg", "");
    write_text(dir / "folder.jpg", noise(100));
    transfer();
    EXPECT_EQ(exported_tags(), "title=Title\n");
    EXPECT_TRUE(listed_pictures(flac).empty());
}

// PNG bytes under a ".jpg" name come out as "image/png", so the MIME type is read from the
// signature.
TEST_F(TagsIntoFlac, MimeTypeFollowsTheBytesNotTheName) {
    add_info({{"INAM", "Title"}});
    const std::string png = png_image(8, 8);
    write_text(dir / "cover.jpg", png);
    transfer();
    const std::vector<ListedPicture> pictures = listed_pictures(flac);
    ASSERT_EQ(pictures.size(), 1U);
    EXPECT_EQ(pictures[0].mime_type, "image/png");
    EXPECT_EQ(exported_picture(), png);
}

TEST_F(TagsIntoFlac, UnicodeSurvivesByteForByte) {
    // The ID3v2 title is stored as UTF-16 in the WAV and must come back as the same UTF-8 bytes
    // after the INFO artist.
    const std::string title = "Ünïcödé — 日本語 🎵";
    add_info({{"IART", "Artist"}});
    add_id3(wav, title, {});
    transfer();
    // The ID3v2 title replaces nothing here and follows the INFO fields.
    EXPECT_EQ(exported_tags(), "artist=Artist\ntitle=" + title + "\n");
}

TEST_F(TagsIntoFlac, EarlierValuesOfAFieldAreReplaced) {
    add_info({{"INAM", "New"}, {"IART", "Artist"}});
    write_flac(FlacWriter::flac_tool);
    // Two title comments differing in letter case, plus an album comment unknown to the WAV,
    // already sit in the FLAC.
    ASSERT_EQ(tool({"metaflac", "--set-tag=TITLE=Old", "--set-tag=title=Older",
                    "--set-tag=ALBUM=Kept", flac})
                  .exit_code,
              0);
    transfer();
    // "title=New" takes the place of the first title comment and the second one is dropped, so
    // names match regardless of case. ALBUM keeps its place, and artist is appended.
    EXPECT_EQ(exported_tags(), "title=New\nALBUM=Kept\nartist=Artist\n");
}

// The comment and a 3×3 PNG fit inside the flac tool's padding, so the file size must not change.
TEST_F(TagsIntoFlac, PaddingIsReusedWhenTheFileHasRoom) {
    add_info({{"INAM", "Title"}});
    write_text(dir / "cover.png", png_image(3, 3));
    write_flac(FlacWriter::flac_tool); // leaves 8 KiB of padding
    const auto size_before = fs::file_size(flac);
    transfer();
    EXPECT_EQ(fs::file_size(flac), size_before);
    EXPECT_EQ(listed_pictures(flac).size(), 1U);
}

TEST_F(TagsIntoFlac, OutputThatIsNotFlacIsLeftAlone) {
    add_info({{"INAM", "Title"}});
    write_text(flac, "not a flac file");
    // A non-FLAC output makes the phase throw, and its bytes must be left as they were.
    EXPECT_THROW(transfer_tags_to_flac(wav.string(), flac.string()), std::exception);
    EXPECT_EQ(as_string(read_bytes(flac)), "not a flac file");
}

TEST(TagProbe, TagLibAndLibflacAreUsable) {
    EXPECT_TRUE(probe_tag_library());
}

struct SignatureCase {
    std::string name;
    std::string bytes;
    std::string_view mime_type;
};

class ImageSignatures : public testing::TestWithParam<SignatureCase> {};

TEST_P(ImageSignatures, GiveTheMimeType) {
    EXPECT_EQ(image_mime_type(GetParam().bytes), GetParam().mime_type);
}

// `image_mime_type` returns "" for anything unrecognised. JPEG needs FF D8 FF at the very start,
// and PNG needs all eight signature bytes unchanged there; GIF is not recognised.
INSTANTIATE_TEST_SUITE_P(
    TagsIntoFlac, ImageSignatures,
    testing::Values(SignatureCase{"jpeg", jpeg_image(2, 2), "image/jpeg"},
                    SignatureCase{"jpeg_signature_alone", "\xFF\xD8\xFF", "image/jpeg"},
                    SignatureCase{"jpeg_without_a_marker", "\xFF\xD8\xE0\x10JFIF", ""},
                    SignatureCase{"jpeg_cut_short", "\xFF\xD8", ""},
                    SignatureCase{"png", png_image(2, 2), "image/png"},
                    SignatureCase{"png_signature_alone", "\x89PNG\r\n\x1a\n", "image/png"},
                    SignatureCase{"png_cut_short", "\x89PNG\r\n\x1a", ""},
                    SignatureCase{"png_line_ending_changed", "\x89PNG\n\x1a\nIHDR", ""},
                    SignatureCase{"png_high_bit_lost", "\x09PNG\r\n\x1a\n", ""},
                    SignatureCase{"signature_later_in_the_file", "x\xFF\xD8\xFF", ""},
                    SignatureCase{"gif", "GIF89a\x01\x00", ""},
                    SignatureCase{"text", "not a picture", ""}, SignatureCase{"empty", "", ""}),
    [](const testing::TestParamInfo<SignatureCase>& row) { return row.param.name; });

struct GeometryCase {
    std::string name;
    std::string bytes;
    ImageGeometry expected;
};

class ImageHeaders : public testing::TestWithParam<GeometryCase> {};

TEST_P(ImageHeaders, GiveTheirGeometry) {
    EXPECT_EQ(read_image_geometry(GetParam().bytes), GetParam().expected);
}

// Overwrites bit depth at byte 24 and colour type at byte 25, keeps the first 33 bytes (signature,
// IHDR and its CRC slot), then appends `tail`.
std::string png_with(std::uint8_t bit_depth, std::uint8_t colour_type, std::string tail = "") {
    std::string png = png_image(300, 200);
    png[24] = static_cast<char>(bit_depth);
    png[25] = static_cast<char>(colour_type);
    return png.substr(0, 33) + tail;
}

// Depth is bit depth × channels: RGB 8×3=24, RGBA 16×4=64, grey 1×1=1, grey+alpha 8×2=16. A
// palette gives 24, and its 6-byte PLTE holds two 3-byte entries, hence the 2. Colour type 5 gives
// an empty geometry. The progressive JPEG with a fill byte gives 8 × 1 component. A scan before
// any frame, a cut inside the frame header, a segment length below 2, GIF and empty input all give
// the empty geometry.
INSTANTIATE_TEST_SUITE_P(
    TagsIntoFlac, ImageHeaders,
    testing::Values(
        GeometryCase{"png_rgb", png_with(8, 2), {300, 200, 24, 0}},
        GeometryCase{"png_rgba16", png_with(16, 6), {300, 200, 64, 0}},
        GeometryCase{"png_grey", png_with(1, 0), {300, 200, 1, 0}},
        GeometryCase{"png_grey_alpha", png_with(8, 4), {300, 200, 16, 0}},
        GeometryCase{"png_palette",
                     png_with(4, 3,
                              as_string(concat({{0, 0, 0, 6},
                                                text_bytes("PLTE"),
                                                {1, 2, 3, 4, 5, 6, 0, 0, 0, 0}}))),
                     {300, 200, 24, 2}},
        GeometryCase{"png_bad_colour_type", png_with(8, 5), {}},
        GeometryCase{"png_truncated", png_image(5, 5).substr(0, 20), {}},
        GeometryCase{"jpeg_baseline", jpeg_image(1920, 1080), {1920, 1080, 24, 0}},
        GeometryCase{"jpeg_progressive_grey",
                     as_string(concat({{0xFF, 0xD8, 0xFF, 0xFF, 0xC2, 0, 11, 8, 0, 5, 0, 6, 1}})),
                     {6, 5, 8, 0}},
        GeometryCase{"jpeg_scan_before_frame",
                     as_string(concat({{0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xC0}})),
                     {}},
        GeometryCase{"jpeg_truncated_segment", jpeg_image(10, 10).substr(0, 14), {}},
        GeometryCase{"jpeg_zero_length", as_string(concat({{0xFF, 0xD8, 0xFF, 0xE1, 0, 0}})), {}},
        GeometryCase{"other", std::string("GIF89a\x01\x00\x01\x00", 10), {}},
        GeometryCase{"empty", "", {}}),
    [](const testing::TestParamInfo<GeometryCase>& row) { return row.param.name; });

} // namespace
} // namespace morvanta::test
