// Which stored riff blocks a FLAC gives back: a table of FLAC metadata, built here byte by byte,
// against the chunks (by id) expected before the format chunk, before the audio and after it.

#include "tags/riff_layout.hpp"
#include "tests/support/riff_builder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace morvanta::test {
namespace {

// STREAMINFO of a 48 kHz stereo 24-bit stream: block sizes, frame sizes, then 20 bits of rate,
// 3 of channels - 1, 5 of bits - 1 and 36 of total samples, and the MD5.
Bytes stream_info() {
    // The 8 bytes from offset 10 hold a 64-bit word. It has the rate at bit 44 (44 + 20 = 64),
    // channels - 1 = 1 at bit 41, bits - 1 = 23 at bit 36 and 1000 total samples in the low 36
    // bits. The loop stores it big-endian, most significant byte first. The block sizes, frame
    // sizes and MD5 stay zero.
    Bytes info(34, 0);
    const std::uint64_t packed = (std::uint64_t{48000} << 44U) | (std::uint64_t{1} << 41U) |
                                 (std::uint64_t{23} << 36U) | 1000U;
    for (std::size_t i = 0; i < 8; ++i) {
        info[10 + i] = static_cast<std::uint8_t>(packed >> (56 - 8 * i));
    }
    return info;
}

// The FLAC block header is one byte with the type in the low seven bits and the last-block flag in
// bit 7, then the body length as 24 bits big-endian. The body must therefore be under 16 MiB.
Bytes metadata_block(std::uint8_t type, const Bytes& body, bool last) {
    const auto length = static_cast<std::uint32_t>(body.size());
    return concat(
        {Bytes{static_cast<std::uint8_t>(type | (last ? 0x80U : 0U)),
               static_cast<std::uint8_t>(length >> 16U), static_cast<std::uint8_t>(length >> 8U),
               static_cast<std::uint8_t>(length)},
         body});
}

// "fLaC", STREAMINFO, then one riff APPLICATION block per entry.
std::string flac_with(const std::vector<Bytes>& riff_blocks, const Bytes& before = {}) {
    // before goes ahead of the "fLaC" marker. STREAMINFO carries the last-block flag only when
    // there are no riff blocks; otherwise the final APPLICATION block (type 2) does. Each such
    // block is the "riff" id followed by the stored bytes. The result is a string so it can feed
    // an istringstream.
    Bytes flac = concat({before, text_bytes("fLaC")});
    const Bytes info = metadata_block(0, stream_info(), riff_blocks.empty());
    flac.insert(flac.end(), info.begin(), info.end());
    for (std::size_t i = 0; i < riff_blocks.size(); ++i) {
        const Bytes block = metadata_block(2, concat({text_bytes("riff"), riff_blocks[i]}),
                                           i + 1 == riff_blocks.size());
        flac.insert(flac.end(), block.begin(), block.end());
    }
    return {flac.begin(), flac.end()};
}

// The stored RIFF header and data chunk header carry sizes (1000, 6000) with nothing after them.
// The AudioWithItsSamples row shows that a data chunk stored with its samples is refused.
const Bytes riff_header = concat({text_bytes("RIFF"), le32(1000), text_bytes("WAVE")});
const Bytes audio_header = concat({text_bytes("data"), le32(6000)});
const Bytes bext = riff_chunk("bext", Bytes(10, 1));
const Bytes ixml = riff_chunk("iXML", text_bytes("<x/>1"));
const Bytes cue = riff_chunk("cue ", Bytes(28, 2));
const Bytes info = info_list({{"INAM", "Title"}});
// Matches the STREAMINFO above: 2 channels, 48000 Hz, 24 bits. The rows that change any of these
// expect nullopt.
const Bytes format = pcm_fmt_chunk(2, 48000, 24);

// An extensible fmt chunk (tag 0xFFFE) for 2 channels at 48000 Hz with 6-byte frames. container
// sets the bits per sample and valid the valid bits. So (24, 24) matches the 24-bit STREAMINFO,
// while (24, 20) is refused.
Bytes extensible_format(std::uint16_t container, std::uint16_t valid) {
    return riff_chunk("fmt ",
                      concat({le16(0xFFFE), le16(2), le32(48000), le32(48000 * 6), le16(6),
                              le16(container), le16(22), le16(valid), le32(3), Bytes(16, 0)}));
}

struct Row {
    std::string name;
    std::string flac;
    // Ids by place; nullopt when nothing is given back.
    std::optional<std::vector<std::vector<std::string>>> expected;
};

// Reads each stored chunk's 4-byte id from the FLAC text at the chunk's offset. Offsets are
// therefore positions in the whole stream, including any bytes before "fLaC". The groups come out
// in the order before_format, before_audio, after_audio.
std::vector<std::vector<std::string>> ids_of(const RestorableChunks& chunks,
                                             const std::string& flac) {
    std::vector<std::vector<std::string>> ids;
    for (const auto* place : {&chunks.before_format, &chunks.before_audio, &chunks.after_audio}) {
        ids.emplace_back();
        for (const StoredChunk& chunk : *place) {
            ids.back().push_back(flac.substr(chunk.offset, 4));
        }
    }
    return ids;
}

using Ids = std::vector<std::vector<std::string>>;

// The rows give back bext before fmt, iXML between fmt and data, and cue after data. INFO, fact,
// id3 and the RF64 ds64 chunk are left out. CutShort keeps "fLaC", the 4-byte STREAMINFO header,
// its 34-byte body and 30 more bytes. The first riff block takes 20 of those 30, so the cut falls
// inside the fmt block.
std::vector<Row> rows() {
    const Ids usual{{"bext"}, {"iXML"}, {"cue "}};
    return {
        {"AllPlaces", flac_with({riff_header, bext, format, ixml, audio_header, cue, info}), usual},
        {"AfterAnId3v2Tag",
         flac_with({riff_header, bext, format, ixml, audio_header, cue},
                   concat({text_bytes("ID3"), Bytes{3, 0, 0, 0, 0, 0, 4}, Bytes(4, 0)})),
         usual},
        {"Rf64LeavesDs64Out",
         flac_with({concat({text_bytes("RF64"), le32(0xFFFFFFFF), text_bytes("WAVE")}),
                    riff_chunk("ds64", Bytes(28, 0)), bext, format, audio_header}),
         Ids{{"bext"}, {}, {}}},
        {"ExtensibleFormat", flac_with({riff_header, extensible_format(24, 24), audio_header, cue}),
         Ids{{}, {}, {"cue "}}},
        {"FactInfoAndId3Stay",
         flac_with({riff_header, format, riff_chunk("fact", le32(1000)), audio_header, info,
                    riff_chunk("id3 ", text_bytes("ID3...")), cue}),
         Ids{{}, {}, {"cue "}}},
        {"NoBlocks", flac_with({}), std::nullopt},
        {"OtherChannels", flac_with({riff_header, pcm_fmt_chunk(1, 48000, 24), audio_header, cue}),
         std::nullopt},
        {"OtherRate", flac_with({riff_header, pcm_fmt_chunk(2, 44100, 24), audio_header, cue}),
         std::nullopt},
        {"OtherDepth", flac_with({riff_header, pcm_fmt_chunk(2, 48000, 16), audio_header, cue}),
         std::nullopt},
        {"TwentyBitsInTwentyFour",
         flac_with({riff_header, extensible_format(24, 20), audio_header, cue}), std::nullopt},
        {"NoAudio", flac_with({riff_header, format, cue}), std::nullopt},
        {"AudioBeforeFormat", flac_with({riff_header, audio_header, format, cue}), std::nullopt},
        {"TwoFormats", flac_with({riff_header, format, format, audio_header}), std::nullopt},
        {"AudioWithItsSamples",
         flac_with({riff_header, format, riff_chunk("data", Bytes(6, 0)), cue}), std::nullopt},
        {"SizeDisagreesWithBlock",
         flac_with({riff_header, format, audio_header,
                    concat({text_bytes("cue "), le32(40), Bytes(28, 2)})}),
         std::nullopt},
        {"PadByteMissing",
         flac_with({riff_header, format, audio_header,
                    concat({text_bytes("odd "), le32(3), text_bytes("abc")})}),
         std::nullopt},
        {"HeaderNotRiff",
         flac_with({concat({text_bytes("RIFX"), le32(1000), text_bytes("WAVE")}), format,
                    audio_header, cue}),
         std::nullopt},
        {"IdNotText",
         flac_with({riff_header, format, audio_header, riff_chunk(std::string("\0ue ", 4), "x1")}),
         std::nullopt},
        {"CutShort", flac_with({riff_header, format, audio_header, cue}).substr(0, 8 + 34 + 30),
         std::nullopt},
        {"NotFlac", "RIFF1234WAVE", std::nullopt},
    };
}

// The rows run in one loop rather than as a parameterised suite, so each message carries the row
// name. ASSERT_TRUE ends the whole test, so a row that wrongly gives nothing hides the rows after
// it.
TEST(RiffLayout, RestorableChunksTable) {
    for (const Row& row : rows()) {
        std::istringstream flac(row.flac);
        const std::optional<RestorableChunks> chunks = read_restorable_chunks(flac);
        if (!row.expected) {
            EXPECT_FALSE(chunks.has_value()) << row.name;
            continue;
        }
        ASSERT_TRUE(chunks.has_value()) << row.name;
        EXPECT_EQ(ids_of(*chunks, row.flac), *row.expected) << row.name;
    }
}

} // namespace
} // namespace morvanta::test
