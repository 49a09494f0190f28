#include "app/report_text.hpp"

#include "app/console_text.hpp"
#include "platform/bytes.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace morvanta {

std::string format_information_line(std::string_view extension, std::string_view encoding_name,
                                    std::uintmax_t size_bytes) {
    const std::string format = to_ascii_upper(extension.empty() ? extension : extension.substr(1));
    std::string depth(encoding_name);
    for (std::size_t at = depth.find("PCM_"); at != std::string::npos; at = depth.find("PCM_")) {
        depth.erase(at, 4);
    }
    std::erase(depth, '_');
    std::array<char, 64> size{};
    std::snprintf(size.data(), size.size(), "%.2f", static_cast<double>(size_bytes) / 1048576.0);
    return "  Format: " + format + " | Bit depth: " + depth + " | Size: " + size.data() + " MB";
}

std::string warning_line(const ConversionWarning& warning) {
    const std::string converted = std::to_string(warning.frames_converted);
    switch (warning.kind) {
    case ConversionWarning::Kind::wav_length_unusable:
        return std::string(text::wav_length_unusable_warning) + converted +
               std::string(text::wav_length_unusable_warning_end);
    case ConversionWarning::Kind::wav_ends_early:
        return std::string(text::wav_ends_early_warning) + converted +
               std::string(text::wav_ends_early_warning_middle) +
               std::to_string(warning.frames_declared) +
               std::string(text::wav_ends_early_warning_end);
    }
    return {};
}

namespace {

// Whether the three bytes at the start of text encode a directional embedding, override or
// isolate (U+202A to U+202E, U+2066 to U+2069): it reverses or reorders how the rest of the line
// is shown, so that "a\u202egnp.wav" would read as "avaw.png".
bool is_directional_formatting(std::string_view text) {
    if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xE2) {
        return false;
    }
    const auto second = static_cast<unsigned char>(text[1]);
    const auto third = static_cast<unsigned char>(text[2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

} // namespace

// A file name is anyone's text, and one that reached the terminal raw could recolour it, move
// the cursor or fake report lines. C1 controls count too, as UTF-8 (U+0080 to U+009F), since
// terminals act on them, and so do the directional formatting characters, which can make a name
// read as another. Everything else, any script included, is left as it is.
std::string with_visible_controls(std::string_view line) {
    static constexpr std::string_view hex_digits = "0123456789abcdef";
    std::string shown;
    shown.reserve(line.size());
    for (std::size_t at = 0; at < line.size(); ++at) {
        const auto byte = static_cast<unsigned char>(line[at]);
        const bool c1 = byte == 0xC2 && at + 1 < line.size() &&
                        static_cast<unsigned char>(line[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(line[at + 1]) <= 0x9F;
        if (is_directional_formatting(line.substr(at))) {
            const auto low =
                static_cast<unsigned>(static_cast<unsigned char>(line[at + 2]) & 0x3FU);
            const unsigned code =
                0x2000U | ((static_cast<unsigned char>(line[at + 1]) & 0x3FU) << 6U) | low;
            shown += "\\u";
            for (const unsigned shift : {12U, 8U, 4U, 0U}) {
                shown += hex_digits[(code >> shift) & 0xFU];
            }
            at += 2;
        } else if (c1) {
            const auto code = static_cast<unsigned char>(line[++at]);
            shown += "\\u00";
            shown += hex_digits[code >> 4U];
            shown += hex_digits[code & 0xFU];
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += hex_digits[byte >> 4U];
            shown += hex_digits[byte & 0xFU];
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

} // namespace morvanta
