/*
 * Checks the byte-level helpers: magic-number tests on in-memory bytes and on files,
 * four-character code comparison, little-endian 32-bit reading and ASCII-only case folding. Tables
 * of named cases drive the loops, and each failure message carries the row's name or value.
 * static_asserts show that is_fourcc and le32 also work at compile time.
 */
#include "platform/bytes.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace morvanta {
namespace {

using namespace std::literals;

struct MagicCase {
    const char* name;
    std::string bytes;
    bool riff_wave;
    bool ogg;
};

// A RIFF WAVE header needs all twelve bytes, upper-case RIFF at the start and WAVE at offset 8.
// RF64, RIFX and other forms do not count. An Ogg page needs only the four upper-case bytes OggS.
const MagicCase magic_cases[] = {
    {"Empty", "", false, false},
    {"RiffWaveShortByOne", "RIFF\x04\0\0\0WAV"s, false, false},
    {"RiffWave", "RIFF\x04\0\0\0WAVE"s, true, false},
    {"RiffWaveThenChunks", "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0"s, true, false},
    {"RiffOfAnotherForm", "RIFF\x04\0\0\0AVI "s, false, false},
    {"Rf64", "RF64\xFF\xFF\xFF\xFFWAVE"s, false, false},
    {"BigEndianRifx", "RIFX\0\0\0\x04WAVE"s, false, false},
    {"LowerCaseRiff", "riff\x04\0\0\0wave"s, false, false},
    {"WaveAtTheStart", "WAVE\x04\0\0\0RIFF"s, false, false},
    {"OggPage", "OggS\0\x02"s, false, true},
    {"OggCaptureAlone", "OggS", false, true},
    {"OggShortByOne", "Ogg", false, false},
    {"NativeFlac", "fLaC\0\0\0\x22"s, false, false},
    {"LowerCaseOgg", "oggs", false, false},
};

TEST(Bytes, MagicNumbers) {
    for (const MagicCase& row : magic_cases) {
        EXPECT_EQ(is_riff_wave_header(row.bytes), row.riff_wave) << row.name;
        EXPECT_EQ(is_ogg_page(row.bytes), row.ogg) << row.name;
    }
}

TEST(Bytes, FourCharacterCodes) {
    constexpr FourCC list{'L', 'I', 'S', 'T'};
    static_assert(is_fourcc(list, "LIST"));
    // The comparison is exact: case must match and the text must be exactly four bytes long.
    EXPECT_FALSE(is_fourcc(list, "list"));
    EXPECT_FALSE(is_fourcc(list, "LIS"));
    EXPECT_FALSE(is_fourcc(list, "LIST "));
}

struct Le32Case {
    std::string_view bytes;
    std::uint32_t value;
};

// Bytes go least significant first, so 0x78, 0x56, 0x34, 0x12 reads as 0x12345678.
constexpr Le32Case le32_cases[] = {
    {"\0\0\0\0"sv, 0},
    {"\x01\0\0\0"sv, 1},
    {"\0\0\0\x01"sv, 0x01000000},
    {"\x78\x56\x34\x12"sv, 0x12345678},
    {"\xFF\xFF\xFF\xFF"sv, 0xFFFFFFFF},
    {"\x80\0\0\x80"sv, 0x80000080}, // bytes above 127 do not sign-extend into their neighbours
};

TEST(Bytes, LittleEndian32) {
    for (const Le32Case& row : le32_cases) {
        // The span has a fixed extent of four, matching the four bytes in every row.
        EXPECT_EQ(le32(std::span<const char, 4>(row.bytes.data(), 4)), row.value) << row.value;
    }
    static_assert(le32(FourCC{'\x24', '\x08', '\0', '\0'}) == 0x0824);
}

TEST(Bytes, AsciiCaseFolding) {
    // Folding works byte by byte on ASCII letters only.
    EXPECT_EQ(to_ascii_upper("flac"), "FLAC");
    EXPECT_EQ(to_ascii_lower("AlbumArtist"), "albumartist");
    // Only A-Z and a-z change: digits, signs and UTF-8 bytes (here "É" and "é") stay.
    EXPECT_EQ(to_ascii_upper("x_1@[`{\xC3\xA9"), "X_1@[`{\xC3\xA9");
    EXPECT_EQ(to_ascii_lower("X_1@[`{\xC3\x89"), "x_1@[`{\xC3\x89");
    EXPECT_EQ(to_ascii_upper(""), "");
    EXPECT_TRUE(equal_ignoring_ascii_case("Album Artist", "ALBUM artist"));
    EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
    EXPECT_FALSE(equal_ignoring_ascii_case("ALBUM", "ALBUM_"));
    EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));
    EXPECT_FALSE(equal_ignoring_ascii_case("[", "{")); // one case step apart, but not letters
}

// check_riff_wave_header tells a missing file (unreadable) apart from one that is too short or of
// another kind (absent). is_ogg_file just reports false for a missing file. Each row first writes
// its bytes to a file of its own name.
TEST(Bytes, FileChecks) {
    test::TempDir dir;
    struct FileCase {
        const char* name;
        std::string bytes;
        RiffWaveHeader riff_wave;
        bool ogg;
    };
    const FileCase file_cases[] = {
        {"empty.wav", "", RiffWaveHeader::absent, false},
        {"short.wav", "RIFF\x04\0\0\0WAV"s, RiffWaveHeader::absent, false},
        {"header.wav", "RIFF\x04\0\0\0WAVE"s, RiffWaveHeader::present, false},
        {"rf64.wav", "RF64\xFF\xFF\xFF\xFFWAVE"s, RiffWaveHeader::absent, false},
        {"ogg.flac", "OggS\0\x02\0\0\0\0\0\0"s, RiffWaveHeader::absent, true},
        {"native.flac", "fLaC\0\0\0\x22"s, RiffWaveHeader::absent, false},
    };
    for (const FileCase& row : file_cases) {
        test::write_text(dir / row.name, row.bytes);
        const std::string path = (dir / row.name).string();
        EXPECT_EQ(check_riff_wave_header(path), row.riff_wave) << row.name;
        EXPECT_EQ(is_ogg_file(path), row.ogg) << row.name;
    }
    const std::string missing = (dir / "missing.wav").string();
    EXPECT_EQ(check_riff_wave_header(missing), RiffWaveHeader::unreadable);
    EXPECT_FALSE(is_ogg_file(missing));
}

} // namespace
} // namespace morvanta
