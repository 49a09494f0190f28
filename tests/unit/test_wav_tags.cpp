/*
 * Tests the WAV tag reader and the ID3v2 writer on files built byte by byte. Helpers assemble
 * ID3v2.3 and 2.4 frames and tags (plain, UTF-16, zlib-compressed, picture) and RIFF chunks. The
 * tests hand those files to read_wav_metadata, read_first_wav_picture, append_id3v2_tag and
 * view_chunks_like_taglib. They check the results with a RIFF walker of their own, with ffprobe,
 * and with exiftool started through /bin/sh. Every write goes through warning_line_of_write, so an
 * empty string means the tag was written and anything else is the single warning line the program
 * would print.
 */
#include "tags/wav_tags.hpp"

#include "tags/id3v2_writer.hpp"
#include "tags/wav_id3_chunk.hpp"

#include "app/console_text.hpp"
#include "tests/support/riff_builder.hpp"
#include "tests/support/tag_readers.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <zlib.h>

namespace morvanta {
namespace {

using test::Bytes;
using test::concat;
using test::ffprobe_tags;
using test::TempDir;
using test::text_bytes;
using namespace std::literals;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Tests compare these as ordered vectors, so the order in which Metadata yields its entries is
// part of what they check.
Entries entries_of(const Metadata& metadata) {
    return {metadata.begin(), metadata.end()};
}

// Keys are set in the order listed, so a repeated key goes through set a second time.
Metadata metadata_of(const Entries& entries) {
    Metadata metadata;
    for (const auto& [key, value] : entries) {
        metadata.set(key, value);
    }
    return metadata;
}

// --- Hand-built ID3v2 tags ------------------------------------------------------------------

Bytes big_endian_32(std::uint32_t value, bool synchsafe) {
    // Synchsafe sizes carry 7 bits per byte. For example, 200 becomes 00 00 01 48, whereas plain
    // big-endian gives 00 00 00 C8.
    const unsigned shift = synchsafe ? 7 : 8;
    const std::uint32_t mask = synchsafe ? 0x7f : 0xff;
    Bytes bytes(4);
    for (int i = 3; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & mask);
        value >>= shift;
    }
    return bytes;
}

// A frame of a version 3 or 4 tag: id, size (synchsafe in version 4), two flag bytes, body.
Bytes id3_frame(int version, std::string_view id, const Bytes& body) {
    // The frame size counts only the body, not the 10-byte frame header.
    return concat({text_bytes(id),
                   big_endian_32(static_cast<std::uint32_t>(body.size()), version == 4),
                   Bytes{0, 0}, body});
}

// These are the ID3v2 text-encoding byte values that the frames below use.
constexpr std::uint8_t latin1 = 0;
constexpr std::uint8_t utf16_with_bom = 1;
constexpr std::uint8_t utf8 = 3;

// The encoding byte is followed by the text with no terminator, so a NUL inside the text separates
// values.
Bytes text_frame(int version, std::string_view id, std::string_view text,
                 std::uint8_t encoding = latin1) {
    return id3_frame(version, id, concat({Bytes{encoding}, text_bytes(text)}));
}

// The layout is encoding, a three-letter language, a NUL-terminated description, then the text.
Bytes comment_frame(int version, std::string_view description, std::string_view text) {
    return id3_frame(version, "COMM",
                     concat({Bytes{latin1}, text_bytes("eng"), text_bytes(description), Bytes{0},
                             text_bytes(text)}));
}

Bytes zlib_compressed(const Bytes& data) {
    // compressBound gives the largest size deflate can produce. compress2 at level 9 then writes
    // the real size back into size, and the buffer is trimmed to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// A zlib-compressed frame: in version 3 the inflated size comes first (flag 0x80), in version 4
// the data length indicator (flags 0x08 and 0x01).
Bytes compressed_frame(int version, std::string_view id, const Bytes& body) {
    // The 4-byte inflated size comes first, then the deflated body, and the frame size counts
    // both.
    const Bytes packed =
        concat({big_endian_32(static_cast<std::uint32_t>(body.size()), version == 4),
                zlib_compressed(body)});
    // The version 4 flag byte 0x09 combines compression (0x08) with the data length indicator
    // (0x01).
    return concat({text_bytes(id),
                   big_endian_32(static_cast<std::uint32_t>(packed.size()), version == 4),
                   version == 4 ? Bytes{0, 0x09} : Bytes{0, 0x80}, packed});
}

// A Latin-1 text frame body of count letters.
Bytes long_text_body(std::size_t count) {
    // One extra byte at the front holds the encoding, so the text is exactly count letters long.
    Bytes body(count + 1, 'a');
    body[0] = latin1;
    return body;
}

// Always builds a version 3 frame: encoding, a NUL-terminated MIME type, the picture type, an
// empty description, then the image bytes.
Bytes picture_frame(std::string_view mime, std::uint8_t type, std::string_view data) {
    return id3_frame(3, "APIC",
                     concat({Bytes{latin1}, text_bytes(mime), Bytes{0}, Bytes{type}, Bytes{0},
                             text_bytes(data)}));
}

// "ID3", version, flags, synchsafe size, the frames, then some zero padding as taggers leave.
Bytes id3_tag(int version, const std::vector<Bytes>& frames) {
    // The 16 zero bytes of padding are counted in the tag size, which excludes the 10-byte header.
    Bytes body;
    for (const Bytes& frame : frames) {
        body.insert(body.end(), frame.begin(), frame.end());
    }
    body.resize(body.size() + 16, 0);
    return concat({text_bytes("ID3"), Bytes{static_cast<std::uint8_t>(version), 0, 0},
                   big_endian_32(static_cast<std::uint32_t>(body.size()), true), body});
}

// UTF-16LE with a byte order mark, for a 2.3 frame written the way most taggers do.
Bytes utf16_bytes(std::u16string_view text) {
    // FF FE marks little-endian. Characters beyond U+FFFF arrive as two char16_t surrogates and
    // are written unit by unit.
    Bytes bytes{0xff, 0xfe};
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// --- Reading files back without TagLib -------------------------------------------------------

std::uint32_t little_endian_32(const Bytes& bytes, std::size_t at) {
    // Reads four bytes at at, lowest first.
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

struct Chunk {
    std::string id;
    Bytes payload;
};

// The top-level chunks of a RIFF/WAVE file, up to one that runs past its end.
std::vector<Chunk> chunks_of(const Bytes& file) {
    // The walk starts after "RIFF", the size and "WAVE". It stops at the first chunk whose size
    // runs past the end, and it skips the pad byte after an odd size.
    std::vector<Chunk> chunks;
    std::size_t position = 12;
    while (position + 8 <= file.size()) {
        const std::uint32_t size = little_endian_32(file, position + 4);
        if (position + 8 + size > file.size()) {
            break;
        }
        const auto begin = file.begin() + static_cast<std::ptrdiff_t>(position + 8);
        chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(position),
                                      file.begin() + static_cast<std::ptrdiff_t>(position + 4)),
                          Bytes(begin, begin + size)});
        position += 8 + size + (size % 2);
    }
    return chunks;
}

std::vector<std::string> chunk_ids(const Bytes& file) {
    std::vector<std::string> ids;
    for (const Chunk& chunk : chunks_of(file)) {
        ids.push_back(chunk.id);
    }
    return ids;
}

std::ptrdiff_t count_chunks(const Bytes& file, std::string_view id) {
    const std::vector<std::string> ids = chunk_ids(file);
    return std::count(ids.begin(), ids.end(), id);
}

// Returns the payload of the last chunk with that id, and records a failure unless there was
// exactly one.
Bytes only_chunk(const Bytes& file, std::string_view id) {
    Bytes payload;
    int found = 0;
    for (const Chunk& chunk : chunks_of(file)) {
        if (chunk.id == id) {
            payload = chunk.payload;
            ++found;
        }
    }
    EXPECT_EQ(found, 1) << "chunks named '" << id << "'";
    return payload;
}

// Frame ids of a 2.3 tag (plain big-endian frame sizes), up to the padding.
std::vector<std::string> v23_frame_ids(const Bytes& tag) {
    // The walk starts after the 10-byte tag header. It ends at a zero byte, where padding begins,
    // or when less than a frame header is left. Sizes are read as plain big-endian, which is only
    // right for a 2.3 tag.
    std::vector<std::string> ids;
    std::size_t position = 10;
    while (position + 10 <= tag.size() && tag[position] != 0) {
        ids.emplace_back(tag.begin() + static_cast<std::ptrdiff_t>(position),
                         tag.begin() + static_cast<std::ptrdiff_t>(position + 4));
        const std::uint32_t size = static_cast<std::uint32_t>(tag[position + 4]) << 24 |
                                   static_cast<std::uint32_t>(tag[position + 5]) << 16 |
                                   static_cast<std::uint32_t>(tag[position + 6]) << 8 |
                                   static_cast<std::uint32_t>(tag[position + 7]);
        position += 10 + size;
    }
    return ids;
}

// "key=value" lines from a tool, one entry per key (the last one wins).
std::map<std::string, std::string> key_values(const std::string& output, std::string_view prefix) {
    // The prefix is dropped from the key. For example, "-Year=2024" with prefix "-" gives Year →
    // 2024. Lines without the prefix or without an '=' are skipped.
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (line.starts_with(prefix) && equals != std::string::npos) {
            values[line.substr(prefix.size(), equals - prefix.size())] = line.substr(equals + 1);
        }
    }
    return values;
}

// Runs a program found on PATH.
test::CommandResult run_tool(std::vector<std::string> argv) {
    // Inside sh -c, $0 is the first word after the script, so exec runs the program looked up on
    // PATH with "$@" as its arguments, unchanged.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
    return test::run_command(argv);
}

// exiftool 12.57 turns each UTF-16 surrogate of a character beyond U+FFFF into its own
// three-byte sequence; join such pairs back into the four-byte UTF-8 the text really holds.
std::string join_surrogate_pairs(const std::string& text) {
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        // The match needs six bytes: ED followed by A0–AF (a high surrogate), then ED followed by
        // B0–BF (a low surrogate).
        if (i + 5 < text.size() && byte(i) == 0xed && (byte(i + 1) & 0xf0) == 0xa0 &&
            byte(i + 3) == 0xed && (byte(i + 4) & 0xf0) == 0xb0) {
            const unsigned high = 0xd000u | (byte(i + 1) & 0x3fu) << 6 | (byte(i + 2) & 0x3fu);
            const unsigned low = 0xd000u | (byte(i + 4) & 0x3fu) << 6 | (byte(i + 5) & 0x3fu);
            // For example, U+1F3B5 arrives as ED A0 BC ED BE B5, which gives high = 0xD83C and low
            // = 0xDFB5. The code is 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5, written out as F0 9F
            // 8E B5.
            const unsigned code = 0x10000u + ((high - 0xd800u) << 10) + (low - 0xdc00u);
            joined += static_cast<char>(0xf0u | code >> 18);
            joined += static_cast<char>(0x80u | (code >> 12 & 0x3fu));
            joined += static_cast<char>(0x80u | (code >> 6 & 0x3fu));
            joined += static_cast<char>(0x80u | (code & 0x3fu));
            i += 5;
        } else {
            joined += text[i];
        }
    }
    return joined;
}

std::map<std::string, std::string> exiftool_id3(const test::fs::path& file) {
    // -args prints "-Tag=value" lines, which is why the prefix is "-". -ID3:all restricts the
    // output to ID3 tags.
    const auto result =
        run_tool({"exiftool", "-args", "-charset", "UTF8", "-ID3:all", file.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return key_values(join_surrogate_pairs(result.output), "-");
}

// --- Files --------------------------------------------------------------------------------------

constexpr int pcm_16_wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// A short libsndfile WAV with chunks added after its own.
test::fs::path make_wav(const TempDir& dir, const std::string& name,
                        const std::vector<Bytes>& extra_chunks = {}, int format = pcm_16_wav,
                        int channels = 2, std::int64_t frames = 300) {
    // libsndfile writes the base file. The extra chunks are appended after its own, and the RIFF
    // size is rewritten to cover them.
    const auto path = dir / name;
    test::write_sound_file(path, format, 44100, channels, test::test_signal(frames, channels));
    Bytes bytes = test::read_bytes(path);
    for (const Bytes& chunk : extra_chunks) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    const Bytes riff_size = test::le32(static_cast<std::uint32_t>(bytes.size() - 8));
    std::copy(riff_size.begin(), riff_size.end(), bytes.begin() + 4);
    test::write_bytes(path, bytes);
    return path;
}

std::string utf8_path(const test::fs::path& path) {
    // u8string yields the UTF-8 bytes of the path, which the reader and writer take as a
    // std::string.
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// The warning line the program shows for what the writer reports; empty when it wrote the tag.
std::string warning_line_of_write(const test::fs::path& path, const Metadata& metadata,
                                  const CoverPicture* picture = nullptr) {
    // An empty result means the tag was written. Only an Id3WriteFailure is caught, and any other
    // exception fails the test.
    try {
        append_id3v2_tag(utf8_path(path), metadata, picture);
        return {};
    } catch (const Id3WriteFailure& failure) {
        return std::string(text::id3_warning_prefix) + failure.what() + "\n";
    }
}

// --- Reader -------------------------------------------------------------------------------------

struct ReaderCase {
    std::string name;
    std::vector<Bytes> chunks; // after fmt and data
    Entries expected;
};

class ReadWavMetadata : public testing::TestWithParam<ReaderCase> {};

// The reader must not print anything, even for tags it only partly understands.
TEST_P(ReadWavMetadata, MergesInfoAndId3) {
    const TempDir dir;
    const auto path = dir / "in.wav";
    test::write_bytes(path, test::tiny_pcm_wav(GetParam().chunks));

    testing::internal::CaptureStdout();
    const Metadata metadata = read_wav_metadata(utf8_path(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(entries_of(metadata), GetParam().expected);
}

// This uses the lower-case "id3 " chunk id. Rows that need the upper-case id build it with
// riff_chunk directly.
Bytes id3_chunk(const Bytes& tag) {
    return test::riff_chunk("id3 ", tag);
}

// In the first row, INFO gives artist then title "A". The ID3 title "B" takes title's place, and
// album, which INFO lacked, follows. INFO values lose their trailing NULs. Only the first of
// several NUL-separated values is kept, and an iTunNORM comment is passed over for the plain one.
// A single frame inflating to 17 MiB is dropped, and of two frames at 9 MiB each only the first
// survives. Frames after a dropped one are still read.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadWavMetadata,
    testing::Values(
        ReaderCase{
            "Id3ValueReplacesInfoValueInPlace",
            {test::info_list({{"IART", "Info Artist\0"s}, {"INAM", "A\0"s}}),
             id3_chunk(id3_tag(3, {text_frame(3, "TALB", "C"), text_frame(3, "TIT2", "B")}))},
            {{"artist", "Info Artist"}, {"title", "B"}, {"album", "C"}}},
        ReaderCase{"InfoOnly",
                   {test::info_list({{"INAM", "Song\0"s}, {"ITRK", "3\0\0"s}})},
                   {{"title", "Song"}, {"tracknumber", "3"}}},
        ReaderCase{"Id3OnlyInTableOrder",
                   {id3_chunk(id3_tag(
                       3, {text_frame(3, "TCOM", "Composer"), comment_frame(3, "", "Note"),
                           text_frame(3, "TPE1", "Artist"), text_frame(3, "TIT2", "Title")}))},
                   {{"title", "Title"},
                    {"artist", "Artist"},
                    {"comment", "Note"},
                    {"composer", "Composer"}}},
        ReaderCase{"EmptyTagKeepsInfo",
                   {test::info_list({{"INAM", "A\0"s}}), id3_chunk(id3_tag(3, {}))},
                   {{"title", "A"}}},
        ReaderCase{"NoTags", {}, {}},
        ReaderCase{"FirstOfTwoValues",
                   {id3_chunk(id3_tag(4, {text_frame(4, "TPE1", "One\0Two"sv, utf8)}))},
                   {{"artist", "One"}}},
        ReaderCase{"Version3YearIsDate",
                   {id3_chunk(id3_tag(3, {text_frame(3, "TYER", "1999")}))},
                   {{"date", "1999"}}},
        ReaderCase{"Version4YearIsDate",
                   {id3_chunk(id3_tag(4, {text_frame(4, "TYER", "2001")}))},
                   {{"date", "2001"}}},
        ReaderCase{"PlainCommentBesideITunNorm",
                   {id3_chunk(id3_tag(3, {comment_frame(3, "iTunNORM", " 0000021F 00000213"),
                                          comment_frame(3, "", "Plain")}))},
                   {{"comment", "Plain"}}},
        ReaderCase{"UpperCaseChunkId",
                   {test::riff_chunk("ID3 ", id3_tag(3, {text_frame(3, "TIT2", "Upper")}))},
                   {{"title", "Upper"}}},
        ReaderCase{
            "Utf16Text",
            {id3_chunk(id3_tag(3, {id3_frame(3, "TIT2",
                                             concat({Bytes{utf16_with_bom},
                                                     utf16_bytes(u"Café 東京 \U0001F3B5")}))}))},
            {{"title", "Café 東京 🎵"}}},
        ReaderCase{
            "SmallCompressedFramesAreRead",
            {id3_chunk(id3_tag(3, {compressed_frame(3, "TIT2",
                                                    concat({Bytes{latin1}, text_bytes("Packed")})),
                                   text_frame(3, "TPE1", "Plain")}))},
            {{"title", "Packed"}, {"artist", "Plain"}}},
        ReaderCase{
            "SmallCompressedFramesAreReadInVersion4",
            {id3_chunk(id3_tag(4, {compressed_frame(4, "TIT2",
                                                    concat({Bytes{latin1}, text_bytes("Packed")})),
                                   text_frame(4, "TPE1", "Plain")}))},
            {{"title", "Packed"}, {"artist", "Plain"}}},
        ReaderCase{"CompressedFrameInflatingPastTheBoundIsDropped",
                   {id3_chunk(id3_tag(3, {compressed_frame(3, "TIT2", long_text_body(17 << 20)),
                                          text_frame(3, "TPE1", "After")}))},
                   {{"artist", "After"}}},
        ReaderCase{"CompressedFrameInflatingPastTheBoundIsDroppedInVersion4",
                   {id3_chunk(id3_tag(4, {text_frame(4, "TALB", "Before"),
                                          compressed_frame(4, "TIT2", long_text_body(17 << 20)),
                                          text_frame(4, "TPE1", "After")}))},
                   {{"artist", "After"}, {"album", "Before"}}},
        ReaderCase{
            "CompressedFramesTogetherPastTheBoundLoseTheLaterOnes",
            {id3_chunk(id3_tag(
                3, {compressed_frame(3, "TALB", long_text_body(9 << 20)),
                    compressed_frame(3, "TIT2", long_text_body(9 << 20)),
                    compressed_frame(3, "TPE1", concat({Bytes{latin1}, text_bytes("Small")}))}))},
            {{"artist", "Small"}, {"album", std::string(9 << 20, 'a')}}},
        ReaderCase{
            "FramesOutsideTheTableIgnored",
            {id3_chunk(id3_tag(3, {text_frame(3, "TBPM", "120"), text_frame(3, "TIT2", "Kept")}))},
            {{"title", "Kept"}}}),
    [](const testing::TestParamInfo<ReaderCase>& row) { return row.param.name; });

TEST(ReadWavMetadataFile, NotAWavGivesEmptyRecord) {
    // Text that merely mentions ID3 and RIFF, and a file that does not exist, must both give an
    // empty record rather than throw.
    const TempDir dir;
    test::write_text(dir / "notes.wav", "ID3 and RIFF are words in this text, nothing more.\n");
    EXPECT_TRUE(read_wav_metadata(utf8_path(dir / "notes.wav")).empty());
    EXPECT_TRUE(read_wav_metadata(utf8_path(dir / "missing.wav")).empty());
}

// --- Writer -------------------------------------------------------------------------------------

TEST(WriteId3v2ToWav, DateOnlyCreatesVersion3Tag) {
    const TempDir dir;
    const auto path = make_wav(dir, "date.wav");

    EXPECT_EQ(warning_line_of_write(path, metadata_of({{"date", "2024"}})), "");

    const Bytes file = test::read_bytes(path);
    // The RIFF size has to grow to cover the new chunk.
    EXPECT_EQ(little_endian_32(file, 4), file.size() - 8);
    const Bytes tag = only_chunk(file, "id3 ");
    // The writer uses the lower-case id only.
    EXPECT_EQ(count_chunks(file, "ID3 "), 0);
    ASSERT_GE(tag.size(), 10U);
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "ID3");
    EXPECT_EQ(tag[3], 3) << "major version";
    EXPECT_EQ(v23_frame_ids(tag), std::vector<std::string>{"TYER"});
    EXPECT_EQ(ffprobe_tags(path).at("date"), "2024");
    EXPECT_EQ(exiftool_id3(path).at("Year"), "2024");
    EXPECT_EQ(entries_of(read_wav_metadata(utf8_path(path))), (Entries{{"date", "2024"}}));
}

// The values mix Latin-1, CJK, Cyrillic, Korean and characters beyond U+FFFF, so every field needs
// a Unicode encoding to survive.
const Entries all_nine_fields{
    {"title", "Café de l’Aube — 東京の夜 🎵"},
    {"artist", "Björk Guðmundsdóttir & 坂本龍一"},
    {"album", "Ünïcödé 🎧 Альбом"},
    {"date", "2024"},
    {"genre", "Électro-pop 電子"},
    {"tracknumber", "7/12"},
    {"comment", "Ein schöner Kommentar 😀 with ASCII"},
    {"albumartist", "Various Ärtists 🎤"},
    {"composer", "Dvořák 작곡가"},
};

TEST(WriteId3v2ToWav, AllNineFieldsReachIndependentReaders) {
    const TempDir dir;
    const auto path = make_wav(dir, "nine.wav");
    EXPECT_EQ(warning_line_of_write(path, metadata_of(all_nine_fields)), "");

    // These map each of our keys to the name each tool prints for it.
    const std::map<std::string, std::string> ffprobe_names{
        {"title", "title"},      {"artist", "artist"},
        {"album", "album"},      {"date", "date"},
        {"genre", "genre"},      {"tracknumber", "track"},
        {"comment", "comment"},  {"albumartist", "album_artist"},
        {"composer", "composer"}};
    const std::map<std::string, std::string> exiftool_names{
        {"title", "Title"},     {"artist", "Artist"},    {"album", "Album"},
        {"date", "Year"},       {"genre", "Genre"},      {"tracknumber", "Track"},
        {"comment", "Comment"}, {"albumartist", "Band"}, {"composer", "Composer"}};
    const auto probed = ffprobe_tags(path);
    const auto exif = exiftool_id3(path);
    for (const auto& [key, value] : all_nine_fields) {
        EXPECT_EQ(probed.count(ffprobe_names.at(key)) ? probed.at(ffprobe_names.at(key)) : "<none>",
                  value)
            << "ffprobe, " << key;
        EXPECT_EQ(exif.count(exiftool_names.at(key)) ? exif.at(exiftool_names.at(key)) : "<none>",
                  value)
            << "exiftool, " << key;
    }
    // Reading back gives the nine fields in the same order they were written.
    EXPECT_EQ(entries_of(read_wav_metadata(utf8_path(path))), all_nine_fields);
}

// A WAV that already has a tag (one of ours, or another tagger's in an upper-case chunk) is
// left as it is: a second tag would stand where readers do not look.
TEST(WriteId3v2ToWav, AWavThatHasATagIsLeftAsItIs) {
    const TempDir dir;
    const auto ours = make_wav(dir, "ours.wav");
    // The first write tags ours.wav. The loop then checks that a second write on it is refused.
    EXPECT_EQ(warning_line_of_write(ours, metadata_of(all_nine_fields)), "");
    const auto theirs =
        make_wav(dir, "theirs.wav",
                 {test::riff_chunk("ID3 ", id3_tag(4, {text_frame(4, "TIT2", "Old"),
                                                       comment_frame(4, "iTunNORM", " 00000001"),
                                                       text_frame(4, "TBPM", "120")}))});
    for (const auto& path : {ours, theirs}) {
        const Bytes before = test::read_bytes(path);
        // The warning text is fixed, and the file must be unchanged to the byte.
        EXPECT_EQ(warning_line_of_write(path, metadata_of({{"title", "New"}})),
                  std::string(text::id3_warning_prefix) + "the file already has an ID3v2 tag\n");
        EXPECT_EQ(test::read_bytes(path), before);
    }
}

// What ID3v2.3 keeps of a date is its year (TYER), day (TDAT, DDMM) and time (TIME, HHMM):
// the frames TagLib writes for it, which ffprobe joins again (a year of four digits only).
struct DateCase {
    std::string name;
    std::string date;
    std::vector<std::string> frames;
    std::string ffprobe_date;
    std::string exiftool_year;
};

class WriteDate : public testing::TestWithParam<DateCase> {};

// The title "T" is always set so that the tag has a first frame, TIT2, which is removed before the
// date frames are compared.
TEST_P(WriteDate, SplitsAsTheVersionKeepsIt) {
    const DateCase& row = GetParam();
    const TempDir dir;
    const auto path = make_wav(dir, "date.wav");
    EXPECT_EQ(warning_line_of_write(path, metadata_of({{"title", "T"}, {"date", row.date}})), "");
    std::vector<std::string> frames = v23_frame_ids(only_chunk(test::read_bytes(path), "id3 "));
    ASSERT_FALSE(frames.empty());
    frames.erase(frames.begin()); // TIT2
    EXPECT_EQ(frames, row.frames);
    const auto probed = ffprobe_tags(path);
    EXPECT_EQ(probed.count("date") ? probed.at("date") : "<none>", row.ffprobe_date);
    const auto exif = exiftool_id3(path);
    EXPECT_EQ(exif.count("Year") ? exif.at("Year") : "<none>", row.exiftool_year);
}

// "2024-05" keeps only TYER, so the month is lost. An empty date writes no date frame, and the
// TIT2 frame alone remains.
INSTANTIATE_TEST_SUITE_P(
    Dates, WriteDate,
    testing::Values(
        DateCase{"Year", "1987", {"TYER"}, "1987", "1987"},
        DateCase{"Day", "2024-05-01", {"TYER", "TDAT"}, "2024-05-01", "2024"},
        DateCase{
            "DayAndTime", "2024-05-01T10:30", {"TYER", "TDAT", "TIME"}, "2024-05-01 10:30", "2024"},
        DateCase{"YearAndMonth", "2024-05", {"TYER"}, "2024", "2024"},
        // Too short for a year: kept whole rather than lost; ffprobe passes it over.
        DateCase{"ShortYear", "87", {"TYER"}, "<none>", "87"},
        DateCase{"Empty", "", {}, "<none>", "<none>"}),
    [](const testing::TestParamInfo<DateCase>& row) { return row.param.name; });

// Vorbis comments may hold bytes that are not UTF-8; the tag gets U+FFFD in their place and the
// rest of the text intact.
TEST(WriteId3v2ToWav, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const TempDir dir;
    const auto path = make_wav(dir, "bytes.wav");
    // "\xE9" followed by a space starts no valid sequence, and "\xF0\x9F\x8E" is a four-byte
    // sequence cut short. Each becomes one U+FFFD, and the rest of the text survives.
    EXPECT_EQ(warning_line_of_write(path, metadata_of({{"title", "caf\xE9 \xF0\x9F\x8E bar"}})),
              "");
    EXPECT_EQ(ffprobe_tags(path).at("title"), "caf\uFFFD \uFFFD bar");
}

TEST(WriteId3v2ToWav, LeavesInfoListAsItIs) {
    const TempDir dir;
    const Bytes info = test::info_list({{"INAM", "Info title\0"s}, {"ICMT", "odd\0"s}});
    const auto path = make_wav(dir, "info.wav", {info});
    const Bytes before = test::read_bytes(path);

    EXPECT_EQ(warning_line_of_write(path, metadata_of({{"title", "Tag title"}})), "");

    const Bytes after = test::read_bytes(path);
    ASSERT_GT(after.size(), before.size());
    // Bytes 0–7 hold "RIFF" and its size, which changes. Everything after them is left as it was,
    // because the tag chunk is only appended.
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8))
        << "everything before the new tag chunk keeps its bytes";
    EXPECT_EQ(chunk_ids(after), (std::vector<std::string>{"fmt ", "data", "LIST", "id3 "}));
    // The reader merges the two: the ID3 title replaces the INFO title, and the INFO comment
    // stays.
    EXPECT_EQ(entries_of(read_wav_metadata(utf8_path(path))),
              (Entries{{"title", "Tag title"}, {"comment", "odd"}}));
}

struct SampleCase {
    std::string name;
    int format;
    int channels;
    std::int64_t frames;
};

class TaggingKeepsSamples : public testing::TestWithParam<SampleCase> {};

// The cover picture is written as well, so even a tag with an APIC frame must leave the samples,
// the format and the frame count unchanged.
TEST_P(TaggingKeepsSamples, SameSamplesThroughLibsndfile) {
    const TempDir dir;
    const auto& param = GetParam();
    const auto path = make_wav(dir, "audio.wav", {}, param.format, param.channels, param.frames);
    const test::SoundData before = test::read_sound_file(path);

    // The data opens with a PNG signature, so the writer accepts it as an image.
    const CoverPicture cover{"image/png", std::string("\x89PNG\r\n\x1a\n odd", 13)};
    EXPECT_EQ(warning_line_of_write(path, metadata_of(all_nine_fields), &cover), "");

    const test::SoundData after = test::read_sound_file(path);
    EXPECT_EQ(after.format, before.format);
    EXPECT_EQ(after.sample_rate, before.sample_rate);
    EXPECT_EQ(after.channels, before.channels);
    EXPECT_EQ(after.frames, param.frames);
    EXPECT_EQ(after.samples, before.samples);
    EXPECT_EQ(entries_of(read_wav_metadata(utf8_path(path))), all_nine_fields);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TaggingKeepsSamples,
    testing::Values(SampleCase{"Pcm16Stereo", pcm_16_wav, 2, 1000},
                    // 8-bit mono with an odd frame count: the data chunk needs its pad byte.
                    SampleCase{"PcmU8MonoOddLength", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 999},
                    SampleCase{"Pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 501},
                    SampleCase{"Float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 400}),
    [](const testing::TestParamInfo<SampleCase>& row) { return row.param.name; });

struct NotWavCase {
    std::string name;
    Bytes bytes;
};

class WriteToNonWav : public testing::TestWithParam<NotWavCase> {};

TEST_P(WriteToNonWav, WarnsOnceAndLeavesBytes) {
    const TempDir dir;
    const auto path = dir / "not.wav";
    test::write_bytes(path, GetParam().bytes);

    // Each of these files must produce exactly one line: the warning prefix, a description and a
    // newline, with the file unchanged.
    const std::string output = warning_line_of_write(path, metadata_of({{"title", "T"}}));

    EXPECT_TRUE(output.starts_with(text::id3_warning_prefix)) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(output.ends_with("\n")) << output;
    EXPECT_GT(output.size(), text::id3_warning_prefix.size() + 1) << "a description follows";
    EXPECT_EQ(test::read_bytes(path), GetParam().bytes);
}

// "ShortHeader" is 11 bytes, "RIFF", a size of 4 and "WAV", too short to hold the WAVE form type.
// "Aiff" is a valid IFF file of another kind.
INSTANTIATE_TEST_SUITE_P(
    Files, WriteToNonWav,
    testing::Values(
        NotWavCase{"Text", text_bytes("Just some words, not audio at all.\n")},
        NotWavCase{"Empty", {}}, NotWavCase{"ShortHeader", text_bytes("RIFF\x04\0\0\0WAV"sv)},
        NotWavCase{"Aiff", concat({text_bytes("FORM"), Bytes{0, 0, 0, 4}, text_bytes("AIFF")})},
        // No reader walks past bytes that are no chunk, so a tag after them would be lost.
        NotWavCase{"JunkAfterTheChunks",
                   test::riff_wave({test::pcm_chunks(), text_bytes("\x01junk and more junk")})},
        // RF64 keeps its size in a ds64 chunk; rewriting the RIFF size would break it.
        NotWavCase{"Rf64", concat({text_bytes("RF64"), Bytes{0xff, 0xff, 0xff, 0xff},
                                   text_bytes("WAVE"), test::riff_chunk("ds64", Bytes(28, 0)),
                                   test::pcm_fmt_chunk(), test::pcm_data_chunk()})}),
    [](const testing::TestParamInfo<NotWavCase>& row) { return row.param.name; });

TEST(WriteId3v2ToWav, MissingFileWarnsOnce) {
    const TempDir dir;
    const std::string output =
        warning_line_of_write(dir / "missing.wav", metadata_of({{"title", "T"}}));
    EXPECT_TRUE(output.starts_with(text::id3_warning_prefix)) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // A failed write must not leave an empty file behind.
    EXPECT_FALSE(test::fs::exists(dir / "missing.wav"));
}

TEST(WriteId3v2ToWav, NonAsciiFileName) {
    const TempDir dir;
    // The file name holds characters beyond Latin-1 and beyond U+FFFF, which reach the writer as
    // UTF-8 through utf8_path.
    const auto path = make_wav(dir, "Sigur Rós – 東京 🎵.wav");
    EXPECT_EQ(warning_line_of_write(path, metadata_of({{"title", "Ágætis byrjun"}})), "");
    EXPECT_EQ(read_wav_metadata(utf8_path(path)).get("title"), "Ágætis byrjun");
}

// --- Pictures -----------------------------------------------------------------------------------

// The first bytes of each kind of image a cover may be, and a little more.
const std::string jpeg_start("\xFF\xD8\xFF\xE0 jpeg", 9);
// Both strings give an explicit length because they contain bytes beyond ASCII and control
// characters.
const std::string png_start("\x89PNG\r\n\x1A\n png", 12);

TEST(WavPictures, FirstPictureInTagOrder) {
    const TempDir dir;
    // The PNG frame has picture type 0 and the JPEG frame has type 3. The PNG still wins because
    // it comes first.
    const auto path = make_wav(
        dir, "pictures.wav",
        {id3_chunk(id3_tag(3, {text_frame(3, "TIT2", "T"), picture_frame("image/png", 0, png_start),
                               picture_frame("image/jpeg", 3, jpeg_start)}))});
    const auto picture = read_first_wav_picture(utf8_path(path));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->mime_type, "image/png");
    EXPECT_EQ(picture->data, png_start);
}

// TagLib reads a frame without its encoding byte as MIME type "mage/jpeg" and shifted data, and
// one that ends after its MIME type as no MIME type with "mage/jpeg" for data.
TEST(WavPictures, PictureFramesThatDoNotParseAreSkipped) {
    const TempDir dir;
    const Bytes no_encoding_byte = id3_frame(
        3, "APIC",
        concat({text_bytes("image/jpeg"), Bytes{0}, Bytes{3}, Bytes{0}, text_bytes(jpeg_start)}));
    const Bytes only_a_mime_type =
        id3_frame(3, "APIC", concat({Bytes{latin1}, text_bytes("image/jpeg")}));
    // A MIME type of "-->" marks the data as a link rather than an image, so this frame is not a
    // picture either.
    const Bytes link = picture_frame("-->", 3, "http://example.com/cover.jpg");
    const auto alone = make_wav(
        dir, "alone.wav", {id3_chunk(id3_tag(3, {no_encoding_byte, only_a_mime_type, link}))});
    // With only frames that fail to parse, no picture is returned.
    EXPECT_FALSE(read_first_wav_picture(utf8_path(alone)).has_value());

    const auto before_a_good_one =
        make_wav(dir, "two.wav",
                 {id3_chunk(id3_tag(3, {no_encoding_byte, only_a_mime_type,
                                        picture_frame("image/png", 3, png_start)}))});
    const auto picture = read_first_wav_picture(utf8_path(before_a_good_one));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->mime_type, "image/png");
    EXPECT_EQ(picture->data, png_start);
}

struct PictureRow {
    std::string name;
    std::string mime_type;
    std::string data;
    // carried is true when the candidate itself should be returned, and false when the PNG after
    // it should be.
    bool carried = false;
};

void PrintTo(const PictureRow& row, std::ostream* out) {
    *out << row.name;
}

class PictureCandidate : public testing::TestWithParam<PictureRow> {};

// A picture is carried only with a MIME type and bytes that open like an image; the next frame
// is the fallback.
TEST_P(PictureCandidate, CarriedOnlyWhenItLooksLikeAnImage) {
    const PictureRow& row = GetParam();
    const TempDir dir;
    // The candidate frame comes first and a valid PNG second, so a rejected candidate falls back
    // to the PNG rather than to nothing.
    const auto path = make_wav(dir, "p.wav",
                               {id3_chunk(id3_tag(3, {picture_frame(row.mime_type, 3, row.data),
                                                      picture_frame("image/png", 3, png_start)}))});
    const auto picture = read_first_wav_picture(utf8_path(path));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->data, row.carried ? row.data : png_start);
}

// Each accepted row opens with a known image signature, and the MIME type only has to be
// non-empty. The RIFF rows need WEBP at offset 8. "ShortRiff" stops after four bytes, and
// "\xFF\xD8" has only two of the three JPEG opening bytes.
INSTANTIATE_TEST_SUITE_P(
    WavPictures, PictureCandidate,
    testing::Values(PictureRow{"Jpeg", "image/jpeg", jpeg_start, true},
                    PictureRow{"Png", "image/png", png_start, true},
                    PictureRow{"Gif87", "image/gif", "GIF87a...", true},
                    PictureRow{"Gif89", "image/gif", "GIF89a...", true},
                    PictureRow{"Bmp", "image/bmp", "BM......", true},
                    PictureRow{"Webp", "image/webp", "RIFF\x10\0\0\0WEBPVP8 "s, true},
                    PictureRow{"AnyMimeTypeForImageBytes", "image/x-custom", jpeg_start, true},
                    PictureRow{"EmptyMimeType", "", jpeg_start, false},
                    PictureRow{"TextForData", "image/jpeg", "a picture", false},
                    PictureRow{"RiffButNotWebp", "image/webp", "RIFF\x10\0\0\0WAVEfmt "s, false},
                    PictureRow{"ShortRiff", "image/webp", "RIFF", false},
                    PictureRow{"HalfAJpegSignature", "image/jpeg", "\xFF\xD8", false}),
    [](const testing::TestParamInfo<PictureRow>& row) { return row.param.name; });

TEST(WavPictures, NoPicture) {
    const TempDir dir;
    const auto untagged = make_wav(dir, "untagged.wav");
    const auto tagged =
        make_wav(dir, "tagged.wav", {id3_chunk(id3_tag(3, {text_frame(3, "TIT2", "T")}))});
    test::write_text(dir / "text.wav", "not a wav");
    EXPECT_FALSE(read_first_wav_picture(utf8_path(untagged)).has_value());
    EXPECT_FALSE(read_first_wav_picture(utf8_path(tagged)).has_value());
    // A file that is not a WAV and a file that does not exist both give nullopt rather than an
    // error.
    EXPECT_FALSE(read_first_wav_picture(utf8_path(dir / "text.wav")).has_value());
    EXPECT_FALSE(read_first_wav_picture(utf8_path(dir / "missing.wav")).has_value());
}

TEST(WavPictures, CoverFrameSeenByExiftool) {
    const TempDir dir;
    const auto path = make_wav(dir, "cover.wav");
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The 300 zero bytes check that the picture is carried whole, not cut at the first NUL.
    png += std::string(300, '\0') + "end";
    const CoverPicture cover{"image/png", png};
    testing::internal::CaptureStdout();
    EXPECT_EQ(warning_line_of_write(path, metadata_of({{"title", "With cover"}}), &cover), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const Bytes file = test::read_bytes(path);
    std::vector<std::string> frames = v23_frame_ids(only_chunk(file, "id3 "));
    EXPECT_EQ(frames, (std::vector<std::string>{"TIT2", "APIC"}));

    const auto exif = exiftool_id3(path);
    EXPECT_EQ(exif.at("PictureMIMEType"), "image/png");
    EXPECT_EQ(exif.at("PictureType"), "Front Cover");
    EXPECT_EQ(exif.at("PictureDescription"), "Cover");
    // -b -Picture dumps the raw picture bytes to stdout, so they can be compared with what was
    // written.
    const auto dumped = run_tool({"exiftool", "-b", "-Picture", path.string()});
    EXPECT_EQ(dumped.output, png);

    const auto picture = read_first_wav_picture(utf8_path(path));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->mime_type, "image/png");
    EXPECT_EQ(picture->data, png);
}

// --- Finding a tag chunk ------------------------------------------------------------------------

struct Id3ChunkCase {
    std::string name;
    // These bytes are wrapped by riff_wave, which adds the RIFF header.
    Bytes chunks;       // after "RIFF", size, "WAVE"
    // This is whether view_chunks_like_taglib reports an ID3 chunk.
    bool found = false; // a chunk named for a tag where TagLib looks
    // This is whether read_wav_metadata finds the title "T" in that chunk.
    bool tag_read = false;
};

class FindId3Chunk : public testing::TestWithParam<Id3ChunkCase> {};

TEST_P(FindId3Chunk, WhereTagLibLooks) {
    const TempDir dir;
    const auto path = dir / "chunks.wav";
    test::write_bytes(path, test::riff_wave({GetParam().chunks}));
    std::ifstream file(path, std::ios::binary);
    const std::optional<WavChunkView> view =
        view_chunks_like_taglib(file, static_cast<std::streamoff>(test::fs::file_size(path)));
    // The header is valid in every row, so a view is always expected and only the search result
    // varies.
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->id3_chunk_found, GetParam().found);
    // TagLib walks the same way: it reads a tag only where one is found.
    EXPECT_EQ(read_wav_metadata(utf8_path(path)).contains("title"), GetParam().tag_read);
}

// small_tag is 10 header bytes, a 12-byte TIT2 frame and 16 bytes of padding, 38 in all. That size
// is even, so no pad byte follows it.
const Bytes small_tag = id3_tag(3, {text_frame(3, "TIT2", "T")});
// 137 bytes: the low byte of its size (0x89) is no id character, so TagLib does not take "D3 "
// and that byte for the id of a chunk behind a pad byte.
const Bytes tag_of_137_bytes = id3_tag(3, {text_frame(3, "TIT2", std::string(100, 'x'))});

// The "ID3 " chunk is found after an odd chunk with a pad byte, without one, or with a junk byte
// in the pad position. A found chunk that holds no tag yields no title. The id inside the audio is
// never seen, because the walk skips over data. A chunk running past the end, or an id with a
// control byte, ends the walk before the tag.
INSTANTIATE_TEST_SUITE_P(
    Table, FindId3Chunk,
    testing::Values(
        Id3ChunkCase{"AfterData", concat({test::pcm_chunks(), test::riff_chunk("ID3 ", small_tag)}),
                     true, true},
        Id3ChunkCase{"AlreadyLowerCase",
                     concat({test::pcm_chunks(), test::riff_chunk("id3 ", small_tag)}), true, true},
        Id3ChunkCase{"AfterOddChunkWithPad",
                     concat({test::pcm_chunks(), test::riff_chunk("odd ", "abc"sv),
                             test::riff_chunk("ID3 ", small_tag)}),
                     true, true},
        Id3ChunkCase{"AfterOddChunkWithoutPad",
                     concat({test::pcm_chunks(),
                             test::riff_chunk("odd ", "abc"sv,
                                              {.declared_size = std::nullopt, .pad_odd = false}),
                             test::riff_chunk("ID3 ", tag_of_137_bytes)}),
                     true, true},
        Id3ChunkCase{
            "AfterOddChunkWithJunkPad",
            concat({test::pcm_chunks(),
                    test::riff_chunk("odd ", "abcX"sv, {.declared_size = 3, .pad_odd = true}),
                    test::riff_chunk("ID3 ", small_tag)}),
            true, true},
        Id3ChunkCase{"ChunkWithoutATag",
                     concat({test::pcm_chunks(), test::riff_chunk("ID3 ", "not a tag"sv)}), true,
                     false},
        Id3ChunkCase{"AudioBytesThatLookLikeAnId",
                     concat({test::pcm_fmt_chunk(),
                             test::riff_chunk("data", concat({text_bytes("ID3 "), small_tag}))}),
                     false, false},
        Id3ChunkCase{
            "WalkStopsAtChunkPastTheEnd",
            concat({test::pcm_chunks(),
                    test::riff_chunk("big ", "x"sv, {.declared_size = 1000, .pad_odd = true}),
                    test::riff_chunk("ID3 ", small_tag)}),
            false, false},
        Id3ChunkCase{"WalkStopsAtInvalidId",
                     concat({test::pcm_chunks(),
                             test::riff_chunk("\x01"
                                              "bad",
                                              "xx"sv),
                             test::riff_chunk("ID3 ", small_tag)}),
                     false, false}),
    [](const testing::TestParamInfo<Id3ChunkCase>& row) { return row.param.name; });

// --- Files written by other software ------------------------------------------------------------

// The WAVs of tests/data, and those of the real-world corpus when one is named.
std::vector<test::fs::path> other_software_wavs() {
    std::vector<test::fs::path> wavs;
    // test_data("") names the tests/data folder itself.
    std::vector<test::fs::path> folders{test::test_data("")};
    if (!test::corpus_folder().empty()) {
        folders.push_back(test::corpus_folder() / "taglib");
    }
    for (const auto& folder : folders) {
        for (const auto& entry : test::fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".wav") {
                wavs.push_back(entry.path());
            }
        }
    }
    // Sorted so the files are visited in the same order on every run.
    std::sort(wavs.begin(), wavs.end());
    return wavs;
}

TEST(WavTagsCorpus, WavsFromOtherSoftwareNeitherCrashNorCorrupt) {
    int seen = 0;
    for (const auto& source : other_software_wavs()) {
        const TempDir dir;
        ++seen;
        SCOPED_TRACE(source.string());
        const auto copy = dir / source.filename().string();
        // Each file is tagged as a copy so the originals stay as they are.
        test::fs::copy_file(source, copy);
        // Owner write is added so the copy can be written even when its source is read-only.
        test::fs::permissions(copy, test::fs::perms::owner_write, test::fs::perm_options::add);

        testing::internal::CaptureStdout();
        std::ignore = read_wav_metadata(utf8_path(copy));
        std::ignore = read_first_wav_picture(utf8_path(copy));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        const Bytes before = test::read_bytes(copy);
        const std::string output = warning_line_of_write(copy, metadata_of({{"title", "Probe"}}));
        // A successful write must make "Probe" readable and leave exactly one lower-case tag
        // chunk. A refused write must give exactly one warning line.
        if (output.empty()) {
            EXPECT_EQ(read_wav_metadata(utf8_path(copy)).get("title"), "Probe");
            EXPECT_EQ(count_chunks(test::read_bytes(copy), "id3 "), 1);
        } else {
            EXPECT_TRUE(output.starts_with(text::id3_warning_prefix)) << output;
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
        // RF64 files must always be refused and left byte for byte as they were.
        if (std::string_view(reinterpret_cast<const char*>(before.data()), 4) == "RF64") {
            EXPECT_FALSE(output.empty());
            EXPECT_EQ(test::read_bytes(copy), before);
        }
    }
    // This guards against an empty or missing folder letting the loop pass without checking
    // anything.
    EXPECT_GT(seen, 5);
}

TEST(WavTagsCorpus, DuplicateTagChunksReadOnce) {
    const TempDir dir;
    const auto copy = dir / "duplicate.wav";
    test::fs::copy_file(test::test_data("two-id3-chunks.wav"), copy);
    // The file holds two ID3 chunks, and the reader takes the first one's title.
    EXPECT_EQ(read_wav_metadata(utf8_path(copy)).get("title"), "Title1");
}

} // namespace
} // namespace morvanta
