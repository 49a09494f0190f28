#include "tags/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

struct DecodeRow {
    const char* name;
    std::string bytes;
    std::u32string points;
};

class Utf8Decoding : public testing::TestWithParam<DecodeRow> {};

// Text that is not well formed comes out with one U+FFFD for each longest well-formed start of a
// sequence, or for each byte that starts none: Unicode's recommended practice (its Table 3-8
// example is the last row).
TEST_P(Utf8Decoding, ReplacesMaximalSubparts) {
    Utf8CodePoints points(GetParam().bytes);
    std::u32string decoded;
    while (const std::optional<char32_t> point = points.next()) {
        decoded += *point;
    }
    EXPECT_EQ(decoded, GetParam().points);
    std::string encoded;
    for (const char32_t point : decoded) {
        append_utf8(encoded, point);
    }
    EXPECT_EQ(is_well_formed_utf8(GetParam().bytes), encoded == GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Utf8Decoding,
    testing::Values(DecodeRow{"Ascii", "abc", U"abc"},
                    DecodeRow{"TwoBytes", "caf\xC3\xA9", U"caf\u00E9"},
                    DecodeRow{"FourBytes", "\xF0\x9F\x8E\xB5", U"\U0001F3B5"},
                    DecodeRow{"CutFourBytes", "\xF0\x9F\x8E ", U"\uFFFD "},
                    DecodeRow{"LoneLead", "\xE9 ", U"\uFFFD "},
                    DecodeRow{"Overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
                    DecodeRow{"Surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
                    DecodeRow{"PastTheLast", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    DecodeRow{"CutAtTheEnd", "\xE2\x82", U"\uFFFD"},
                    DecodeRow{"LoneContinuation", "\x80", U"\uFFFD"},
                    DecodeRow{"UnicodeExample", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
                              U"\uFFFD\uFFFD\uFFFD\uFFFD\x41"}),
    [](const testing::TestParamInfo<DecodeRow>& row) { return std::string(row.param.name); });

} // namespace
} // namespace morvanta
