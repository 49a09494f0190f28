/*
 * Validates, decodes and encodes UTF-8 around one shared test, sequence_shape.
 * utf8_sequence_length and is_well_formed_utf8 use only its length. Utf8CodePoints::next also uses
 * well_formed_start, to know how many bytes one U+FFFD replaces before decoding goes on.
 */
#include "tags/utf8.hpp"

namespace morvanta {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// How much of a sequence the bytes hold: its length when whole and well formed (else 0), and
// how many of its first bytes are a well-formed start (at least 1).
struct SequenceShape {
    std::size_t length = 0;
    std::size_t well_formed_start = 1;
};

// bytes must not be empty, since bytes[0] is read at once; utf8_sequence_length and next() check
// this before calling. For example, "\xE2\x82" with nothing after it gives {0, 2}.
SequenceShape sequence_shape(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return {1, 1};
    }
    // The length the lead byte announces, and the range its second byte must lie in.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        // Leads 0x80..0xC1 and 0xF5..0xFF can start no sequence: continuation bytes, overlong
        // two-byte leads and leads past U+10FFFF.
        return {0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return {0, i};
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Only the second byte has a range that depends on the lead; every later byte must lie in
        // 0x80..0xBF.
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
            return {0, i};
        }
    }
    return {length, length};
}

} // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
    return bytes.empty() ? 0 : sequence_shape(bytes).length;
}

bool is_well_formed_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t sequence = utf8_sequence_length(bytes.substr(i));
        if (sequence == 0) {
            return false;
        }
        i += sequence;
    }
    return true;
}

std::size_t utf8_length(char32_t code_point) {
    // For example, U+00E9 takes 2 bytes, U+20AC takes 3 and U+1F600 takes 4.
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

void append_utf8(std::string& text, char32_t code_point) {
    const auto byte = [](char32_t value) { return static_cast<char>(value); };
    switch (utf8_length(code_point)) {
    case 1:
        text += byte(code_point);
        break;
    case 2:
        text += byte(0xC0U | (code_point >> 6U));
        text += byte(0x80U | (code_point & 0x3FU));
        break;
    case 3:
        text += byte(0xE0U | (code_point >> 12U));
        text += byte(0x80U | ((code_point >> 6U) & 0x3FU));
        text += byte(0x80U | (code_point & 0x3FU));
        break;
    default:
        text += byte(0xF0U | (code_point >> 18U));
        text += byte(0x80U | ((code_point >> 12U) & 0x3FU));
        text += byte(0x80U | ((code_point >> 6U) & 0x3FU));
        text += byte(0x80U | (code_point & 0x3FU));
        break;
    }
}

std::optional<char32_t> Utf8CodePoints::next() {
    if (at_ >= text_.size()) {
        return std::nullopt;
    }
    const SequenceShape shape = sequence_shape(text_.substr(at_));
    if (shape.length == 0) {
        // For example, E2 82 41 gives well_formed_start 2, so E2 82 becomes one U+FFFD and 'A' is
        // read on the next call.
        at_ += shape.well_formed_start;
        return replacement_character;
    }
    const auto lead = static_cast<unsigned char>(text_[at_]);
    // The lead keeps 7 − length payload bits: mask 0x1F, 0x0F or 0x07. C3 A9 gives (0x03 << 6) |
    // 0x29 = U+00E9.
    char32_t point = shape.length == 1 ? lead : lead & (0x7FU >> shape.length);
    for (std::size_t i = 1; i < shape.length; ++i) {
        point = (point << 6U) | (static_cast<unsigned char>(text_[at_ + i]) & 0x3FU);
    }
    at_ += shape.length;
    return point;
}

} // namespace morvanta
