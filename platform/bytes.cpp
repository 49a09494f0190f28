/*
 * Recognises RIFF/WAVE and Ogg data by its opening bytes, both in memory and in files named by
 * UTF-8 paths, and folds ASCII letter case in strings. The in-memory checks share one
 * bounds-checked prefix comparison. The file checks read just enough bytes and hand them to those
 * checks, catching exceptions so that callers always get an answer.
 */
#include "platform/bytes.hpp"

#include "platform/paths.hpp"

#include <algorithm>
#include <exception>
#include <fstream>

namespace morvanta {

namespace {

constexpr std::string_view ogg_capture_pattern = "OggS";

// Returns false rather than reading past the end: with at 8 and "WAVE", fewer than 12 bytes fail.
bool starts_with(std::span<const char> bytes, std::size_t at, std::string_view code) {
    return bytes.size() >= at + code.size() &&
           std::string_view(bytes.data() + at, code.size()) == code;
}

} // namespace

bool is_riff_wave_header(std::span<const char> bytes) {
    return bytes.size() >= riff_wave_header_size && starts_with(bytes, 0, "RIFF") &&
           starts_with(bytes, 8, "WAVE");
}

RiffWaveHeader check_riff_wave_header(const std::string& path) {
    try {
        std::ifstream file(path_from_utf8(path), std::ios::binary);
        if (!file) {
            return RiffWaveHeader::unreadable;
        }
        std::array<char, riff_wave_header_size> header{};
        if (!file.read(header.data(), header.size())) {
            // A short file sets eof and fail but not bad, so it counts as absent. Only a stream
            // error is unreadable.
            return file.bad() ? RiffWaveHeader::unreadable : RiffWaveHeader::absent;
        }
        return is_riff_wave_header(header) ? RiffWaveHeader::present : RiffWaveHeader::absent;
    } catch (const std::exception&) {
        return RiffWaveHeader::unreadable; // only allocation can throw here
    }
}

bool is_ogg_page(std::span<const char> bytes) {
    return starts_with(bytes, 0, ogg_capture_pattern);
}

bool is_ogg_file(const std::string& path) {
    try {
        std::ifstream file(path_from_utf8(path), std::ios::binary);
        FourCC magic{};
        // An unopened stream makes the read fail, so no separate open check is needed.
        return file.read(magic.data(), magic.size()) && is_ogg_page(magic);
    } catch (const std::exception&) {
        return false; // only allocation can throw here
    }
}

std::string to_ascii_lower(std::string_view text) {
    std::string folded(text);
    // The lambda picks the char overload, because an overload set cannot be passed by name.
    std::ranges::transform(folded, folded.begin(), [](char c) { return to_ascii_lower(c); });
    return folded;
}

std::string to_ascii_upper(std::string_view text) {
    std::string folded(text);
    std::ranges::transform(folded, folded.begin(), [](char c) { return to_ascii_upper(c); });
    return folded;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

} // namespace morvanta
