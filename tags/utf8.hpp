#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// UTF-8 as Unicode defines it well formed: no overlong forms, no surrogates, nothing past
// U+10FFFF.

// Length of the well-formed sequence at the start of bytes, or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_well_formed_utf8(std::string_view bytes);

// How many bytes the code point takes (at most U+10FFFF).
std::size_t utf8_length(char32_t code_point);

// Appends the code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& text, char32_t code_point);

// The code points of UTF-8 text. Where the bytes are not well formed, the longest start of a
// well-formed sequence (or one byte) stands for one U+FFFD, as Unicode recommends, so that text
// from any tagger comes out as text.
class Utf8CodePoints {
  public:
    explicit Utf8CodePoints(std::string_view text) : text_(text) {}

    // The next code point; nullopt at the end.
    std::optional<char32_t> next();

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace morvanta
