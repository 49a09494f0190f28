#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvanta {

// A four-character code as it stands in a file: a RIFF chunk id, a list type, a magic number.
using FourCC = std::array<char, 4>;

// Whether the four bytes spell code; false for a code of any other length.
constexpr bool is_fourcc(std::span<const char, 4> bytes, std::string_view code) {
    return std::string_view(bytes.data(), bytes.size()) == code;
}

// The unsigned 32-bit number stored little-endian in the four bytes, as RIFF sizes are.
constexpr std::uint32_t le32(std::span<const char, 4> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

// The unsigned number stored in count (at most 4) bytes of bytes from at, least significant
// first (RIFF, WAVE) or most significant first (FLAC, ID3v2, PNG, JPEG). The bytes must be there.
constexpr std::uint32_t little_endian_at(std::string_view bytes, std::size_t at,
                                         std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}
constexpr std::uint32_t big_endian_at(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Length of the header that opens a RIFF/WAVE file: "RIFF", the size of the rest, "WAVE".
inline constexpr std::size_t riff_wave_header_size = 12;

// Whether bytes begin with a RIFF/WAVE header; false when they are too short to hold one.
bool is_riff_wave_header(std::span<const char> bytes);

// What the first twelve bytes of a file say about it.
enum class RiffWaveHeader { present, absent, unreadable };

// Whether the file starts with a RIFF/WAVE header: absent for a file too short to hold one,
// unreadable when it cannot be opened or read. Never throws.
RiffWaveHeader check_riff_wave_header(const std::string& path);

// Whether bytes begin with an Ogg page's capture pattern "OggS".
bool is_ogg_page(std::span<const char> bytes);

// Whether the file starts with an Ogg page; false when it cannot be read. Never throws.
bool is_ogg_file(const std::string& path);

// The letter in lower or upper case; every other byte, UTF-8 ones included, as it is. Not the
// locale's <cctype>, which depends on a global setting and may change bytes above 127.
constexpr char to_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char to_ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with its ASCII letters in lower or upper case.
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);

// Whether the texts are equal once their ASCII letters are in one case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

} // namespace morvanta
