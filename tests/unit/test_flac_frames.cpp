// The frame-header scanner that holds every frame of a FLAC to STREAMINFO without decoding it,
// over headers and streams built here with separately written CRC models.

#include "convert/flac_frames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace morvanta {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The STREAMINFO format that every parsed or scanned frame is checked against.
constexpr AudioFormat cd{44100, 2, 16};

// Bit by bit, as the format describes them.
std::uint8_t model_crc8(const Bytes& bytes) {
    // Shifts in one input bit at a time, most significant bit first, starting from zero and with
    // no final XOR. When the incoming bit differs from the register's top bit, the shifted
    // register takes the polynomial 0x07; the mask keeps it to eight bits.
    unsigned crc = 0;
    for (const std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const unsigned in = (byte >> bit) & 1U;
            const unsigned top = (crc >> 7) & 1U;
            crc = (crc << 1) & 0xFF;
            if ((in ^ top) != 0) {
                crc ^= 0x07;
            }
        }
    }
    return static_cast<std::uint8_t>(crc);
}

// The same bit-serial register widened to 16 bits with polynomial 0x8005, again starting from
// zero; the mask drops the bit that leaves the top on each shift.
std::uint16_t model_crc16(const Bytes& bytes) {
    unsigned crc = 0;
    for (const std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const unsigned in = (byte >> bit) & 1U;
            const unsigned top = (crc >> 15) & 1U;
            crc = (crc << 1) & 0xFFFF;
            if ((in ^ top) != 0) {
                crc ^= 0x8005;
            }
        }
    }
    return static_cast<std::uint16_t>(crc);
}

// A frame header: the given code bytes 2 and 3, the number coded as the format codes it, the
// extra bytes and a CRC-8 (wrong when asked for).
Bytes header(std::uint8_t codes, std::uint8_t channels_and_bits, std::uint64_t number,
             bool variable = false, const Bytes& extra = {}, bool bad_crc = false) {
    // The low bit of the second byte marks variable blocking: 0xF8 builds a fixed-block header and
    // 0xF9 a variable-block one.
    Bytes bytes{0xFF, static_cast<std::uint8_t>(variable ? 0xF9 : 0xF8), codes, channels_and_bits};
    if (number < 0x80) {
        bytes.push_back(static_cast<std::uint8_t>(number));
    } else {
        // Above seven bits, the number takes a lead byte plus `more` continuation bytes of six
        // bits each. The lead byte keeps 6 - more bits, so `more` grows until 5 * more + 6 bits
        // can hold the number. For 300 that is one continuation byte, 0xC4 then 0xAC, and the
        // header grows to 7 bytes.
        int more = 1;
        while (number >= (std::uint64_t{1} << (6 * more + 6 - more))) {
            ++more;
        }
        // 0xFF00 shifted right by more + 1 leaves more + 1 leading one bits in the low byte: 0xC0
        // for one continuation byte, and 0xFE for the six that a 36-bit number needs.
        const auto lead = static_cast<std::uint8_t>(0xFF00U >> (more + 1));
        bytes.push_back(static_cast<std::uint8_t>(lead | (number >> (6 * more))));
        for (int i = more - 1; i >= 0; --i) {
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((number >> (6 * i)) & 0x3F)));
        }
    }
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    // The CRC-8 covers every byte before it, extra bytes included. Flipping its low bit gives a
    // header whose fields are all valid but whose check fails.
    bytes.push_back(static_cast<std::uint8_t>(model_crc8(bytes) ^ (bad_crc ? 1 : 0)));
    return bytes;
}

struct HeaderRow {
    const char* name;
    Bytes bytes;
    std::optional<FrameHeader> expected;
};

FrameHeader expect(AudioFormat format, unsigned block_size, std::uint64_t number,
                   std::size_t length, bool variable = false) {
    FrameHeader result;
    result.format = format;
    result.block_size = block_size;
    result.number = number;
    result.length = length;
    result.variable_blocks = variable;
    return result;
}

class FrameHeaders : public testing::TestWithParam<HeaderRow> {};

TEST_P(FrameHeaders, ParseToTheirFieldsOrNothing) {
    const HeaderRow& row = GetParam();
    Bytes padded = row.bytes;
    padded.resize(padded.size() + 8, 0); // the audio that follows a header
    const auto parsed = parse_frame_header(padded, cd);
    // Ends the row when presence differs, so the field checks below never read an empty
    // expectation.
    ASSERT_EQ(parsed.has_value(), row.expected.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->format, row.expected->format);
        EXPECT_EQ(parsed->block_size, row.expected->block_size);
        EXPECT_EQ(parsed->number, row.expected->number);
        EXPECT_EQ(parsed->length, row.expected->length);
        EXPECT_EQ(parsed->variable_blocks, row.expected->variable_blocks);
    }
}

// Each expected length is the 4 fixed bytes, the coded number, the extra bytes and the CRC; a
// 36-bit number takes 7 bytes, hence 12. Extra bytes carry the block size minus one and the rate:
// {99, 22} gives 100 samples at 22 kHz, and {0x12, 0xC0} is 4800 tens of Hz. Each rejected row
// changes one field to a code the parser must refuse, or drops the variable-block bit from a
// 36-bit number.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameHeaders,
    testing::Values(
        // 4096 samples (code 12), 44.1 kHz (9), left/side (8), 16 bits (4).
        HeaderRow{"cd_frame", header(0xC9, 0x88, 5), expect(cd, 4096, 5, 6)},
        HeaderRow{"rate_and_depth_from_streaminfo", header(0xC0, 0x10, 0), expect(cd, 4096, 0, 6)},
        HeaderRow{"48_khz", header(0xCA, 0x18, 1), expect({48000, 2, 16}, 4096, 1, 6)},
        HeaderRow{"mono_24_bit", header(0xC9, 0x0C, 1), expect({44100, 1, 24}, 4096, 1, 6)},
        HeaderRow{"8_channels_32_bit", header(0xC9, 0x7E, 1), expect({44100, 8, 32}, 4096, 1, 6)},
        HeaderRow{"two_byte_frame_number", header(0xC9, 0x18, 300), expect(cd, 4096, 300, 7)},
        HeaderRow{"variable_blocks_36_bit_sample", header(0xC9, 0x18, 0xFFFFFFFFFULL, true),
                  expect(cd, 4096, 0xFFFFFFFFFULL, 12, true)},
        HeaderRow{"8_bit_block_size_and_khz_rate", header(0x6C, 0x18, 2, false, {99, 22}),
                  expect({22000, 2, 16}, 100, 2, 8)},
        HeaderRow{"16_bit_block_size_and_hz_rate", header(0x7D, 0x18, 2, false, {1, 0, 0xAC, 0x44}),
                  expect(cd, 257, 2, 10)},
        HeaderRow{"tens_of_hz_rate", header(0x1E, 0x18, 2, false, {0x12, 0xC0}),
                  expect({48000, 2, 16}, 192, 2, 8)},
        HeaderRow{"wrong_crc8", header(0xC9, 0x18, 1, false, {}, true), std::nullopt},
        HeaderRow{"reserved_block_size", header(0x09, 0x18, 1), std::nullopt},
        HeaderRow{"invalid_rate", header(0xCF, 0x18, 1), std::nullopt},
        HeaderRow{"reserved_channels", header(0xC9, 0xB8, 1), std::nullopt},
        HeaderRow{"reserved_depth", header(0xC9, 0x16, 1), std::nullopt},
        HeaderRow{"reserved_bit", header(0xC9, 0x19, 1), std::nullopt},
        HeaderRow{"36_bit_number_with_fixed_blocks", header(0xC9, 0x18, 0xFFFFFFFFFULL),
                  std::nullopt},
        HeaderRow{"no_sync", Bytes{0xFF, 0xF0, 0xC9, 0x18, 0, 0}, std::nullopt}),
    [](const testing::TestParamInfo<HeaderRow>& row) { return std::string(row.param.name); });

// Chains two pieces by passing the first result as the starting value of the second. This runs
// over lengths 0, 13, ..., 299, split at a third of each; at length 0 both pieces are empty.
TEST(FrameCrc16, MatchesTheBitwiseModelAtEveryLengthAndSplit) {
    std::mt19937 random(7);
    Bytes bytes(300);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (std::size_t length = 0; length <= bytes.size(); length += 13) {
        const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const std::size_t split = length / 3;
        const std::uint16_t first = update_frame_crc16(0, {part.data(), split});
        EXPECT_EQ(update_frame_crc16(first, {part.data() + split, length - split}),
                  model_crc16(part))
            << length;
    }
}

// A stream of frames built here: a header, random audio bytes that never hold a sync code,
// and the CRC-16 of the whole frame.
class StreamBuilder {
  public:
    void frame(std::uint8_t rate_code, std::uint8_t channels_and_bits, std::uint64_t number,
               const Bytes& inside_audio = {}) {
        // Block-size code 12 in the high nibble makes every frame 4096 samples long. The coverage
        // counts and sample positions in the tests depend on this.
        Bytes bytes =
            header(static_cast<std::uint8_t>(0xC0 | rate_code), channels_and_bits, number);
        // Each byte is taken modulo 0xF0, so none is 0xFF and no sync code can start in the 700
        // random bytes; only bytes passed as inside_audio can hold one.
        for (int i = 0; i < 700; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(random_() % 0xF0));
        }
        bytes.insert(bytes.end(), inside_audio.begin(), inside_audio.end());
        // The CRC-16 covers the header and all audio bytes, and is appended high byte first.
        const std::uint16_t crc = model_crc16(bytes);
        bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
        bytes.push_back(static_cast<std::uint8_t>(crc));
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    }
    void cd_frames(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t number = first; number < first + count; ++number) {
            frame(9, 0x18, number);
        }
    }
    void junk(const Bytes& bytes) { stream_.insert(stream_.end(), bytes.begin(), bytes.end()); }
    const Bytes& bytes() const { return stream_; }

  private:
    Bytes stream_;
    // Seeded, so each builder produces the same stream on every run.
    std::mt19937 random_{3};
};

struct ScanResult {
    std::optional<std::string> disagreement;
    std::uint64_t covered = 0;
};

// Feeds the stream in pieces of `piece` bytes, the last one shorter, so headers and CRCs are split
// across add calls. finish comes only after the last piece.
ScanResult scan(const Bytes& stream, std::size_t piece) {
    FrameHeaderScan scanner(cd);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        scanner.add({stream.data() + at, std::min(piece, stream.size() - at)});
    }
    scanner.finish();
    return {scanner.disagreement(), scanner.samples_covered()};
}

class FrameScan : public testing::TestWithParam<std::size_t> {};

TEST_P(FrameScan, CoversAStreamWhoseFramesAllAgree) {
    StreamBuilder stream;
    stream.cd_frames(0, 6);
    const ScanResult result = scan(stream.bytes(), GetParam());
    EXPECT_FALSE(result.disagreement);
    EXPECT_EQ(result.covered, 6u * 4096);
}

TEST_P(FrameScan, ReportsTheFirstFrameWhoseRateDepthOrChannelsDisagree) {
    StreamBuilder rate;
    rate.cd_frames(0, 3);
    // Frame 3 with fixed blocks starts at 3 * 4096 = 12288 samples, the position the message
    // reports.
    rate.frame(10, 0x18, 3); // 48 kHz
    EXPECT_EQ(scan(rate.bytes(), GetParam()).disagreement,
              "the sample rate is 48000 Hz in the frame at sample 12288 but 44100 Hz in "
              "STREAMINFO");
    StreamBuilder depth;
    depth.cd_frames(0, 2);
    depth.frame(9, 0x1C, 2); // 24 bits
    EXPECT_EQ(scan(depth.bytes(), GetParam()).disagreement,
              "the bit depth is 24 bits in the frame at sample 8192 but 16 bits in STREAMINFO");
    StreamBuilder channels;
    channels.frame(9, 0x08, 0); // mono
    EXPECT_EQ(scan(channels.bytes(), GetParam()).disagreement,
              "the channel count is 1 in the frame at sample 0 but 2 in STREAMINFO");
}

TEST_P(FrameScan, PassesOverAHeaderInsideTheAudio) {
    StreamBuilder stream;
    stream.cd_frames(0, 2);
    // The embedded header lies inside frame 2's audio and is covered by that frame's CRC-16.
    // Passing over it, the scan still reaches frames 3 and 4 and counts five frames.
    stream.frame(9, 0x18, 2, header(0xCA, 0x18, 3)); // a 48 kHz header among the samples
    stream.cd_frames(3, 2);
    const ScanResult result = scan(stream.bytes(), GetParam());
    EXPECT_FALSE(result.disagreement);
    EXPECT_EQ(result.covered, 5u * 4096);
}

TEST_P(FrameScan, StopsCoveringAtAMissingFrame) {
    StreamBuilder stream;
    stream.cd_frames(0, 2);
    // Frame 2 is left out, so coverage ends after frames 0 and 1 even though frames 3 and 4
    // follow.
    stream.cd_frames(3, 2);
    EXPECT_EQ(scan(stream.bytes(), GetParam()).covered, 2u * 4096);
}

TEST_P(FrameScan, CoversTheStreamWhateverFollowsIt) {
    StreamBuilder stream;
    stream.cd_frames(0, 4);
    // Repeated frames and a trailing run that begins like a sync code but is cut short add nothing
    // to the four frames covered.
    stream.cd_frames(2, 2); // the last frames again
    stream.junk({'T', 'A', 'G', 0xFF, 0xF8, 0xC9});
    const ScanResult result = scan(stream.bytes(), GetParam());
    EXPECT_FALSE(result.disagreement);
    EXPECT_EQ(result.covered, 4u * 4096);
}

TEST_P(FrameScan, ChecksFramesAfterJunkThatClosesWithAZeroCrc) {
    // Bytes between frames that end on a zero CRC-16 do not hide the frame after them.
    StreamBuilder stream;
    stream.cd_frames(0, 2);
    Bytes junk{1, 2, 3};
    // Appending this CRC-16 high byte first brings the CRC over the junk back to zero.
    const std::uint16_t crc = model_crc16(junk);
    junk.push_back(static_cast<std::uint8_t>(crc >> 8));
    junk.push_back(static_cast<std::uint8_t>(crc));
    stream.junk(junk);
    stream.frame(10, 0x18, 2);
    EXPECT_TRUE(scan(stream.bytes(), GetParam()).disagreement);
}

// Size 1 splits every header byte by byte, 7 cuts at uneven places, and 65536 exceeds every stream
// here, so the whole stream arrives in one add call.
INSTANTIATE_TEST_SUITE_P(PieceSizes, FrameScan, testing::Values(1, 7, 1000, 65536));

} // namespace
} // namespace morvanta
