#pragma once

// Hand-built RIFF/WAVE bytes for tests: chunks with true or forged sizes, with or without their
// pad byte, LIST/INFO lists and the fmt/data pair of a tiny valid PCM WAV.

#include "tests/support/test_support.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta::test {

// The bytes of a text as written, NULs included ("Song\0"sv gives five bytes).
Bytes text_bytes(std::string_view text);
// Little-endian integers.
Bytes le16(std::uint16_t value);
Bytes le32(std::uint32_t value);
// The parts one after another.
Bytes concat(std::initializer_list<Bytes> parts);
// The first count bytes (all of them when count is larger).
Bytes truncated(const Bytes& bytes, std::size_t count);

// How a chunk is written beyond its id and payload.
struct ChunkLayout {
    std::optional<std::uint32_t> declared_size; // size field to write instead of the payload's
    bool pad_odd = true;                        // a zero pad byte after an odd-sized payload
};

inline ChunkLayout forged_size(std::uint32_t declared_size) {
    return {declared_size, true};
}
inline ChunkLayout without_pad() {
    return {std::nullopt, false};
}

// id (exactly four bytes) + 32-bit size + payload + pad byte when the payload size is odd.
Bytes riff_chunk(std::string_view id, const Bytes& payload, ChunkLayout layout = {});
Bytes riff_chunk(std::string_view id, std::string_view payload, ChunkLayout layout = {});

// A LIST chunk: list type followed by body (subchunks already laid out).
Bytes list_chunk(std::string_view list_type, const Bytes& body, ChunkLayout layout = {});

// One INFO subchunk: four-byte id and the raw value bytes (no NUL is added).
using InfoEntry = std::pair<std::string, std::string>;
// The subchunks of an INFO list, each padded after an odd size.
Bytes info_subchunks(const std::vector<InfoEntry>& entries);
// A LIST chunk of type INFO holding the entries.
Bytes info_list(const std::vector<InfoEntry>& entries, ChunkLayout layout = {});

// A "fmt " chunk for integer PCM.
Bytes pcm_fmt_chunk(std::uint16_t channels = 1, std::uint32_t sample_rate = 8000,
                    std::uint16_t bits_per_sample = 16);
// A "data" chunk of frames of silence in the layout of pcm_fmt_chunk's arguments.
Bytes pcm_data_chunk(std::uint32_t frames = 4, std::uint16_t channels = 1,
                     std::uint16_t bits_per_sample = 16);
// fmt + data of a tiny valid PCM WAV.
Bytes pcm_chunks(std::uint32_t frames = 4, std::uint16_t channels = 1,
                 std::uint32_t sample_rate = 8000, std::uint16_t bits_per_sample = 16);

// "RIFF", size, "WAVE", then the chunks. The size is 4 + the chunks' length unless given.
Bytes riff_wave(const std::vector<Bytes>& chunks,
                std::optional<std::uint32_t> declared_riff_size = std::nullopt);
// A tiny valid PCM WAV (mono, 16-bit, 8000 Hz, four frames) followed by the extra chunks.
Bytes tiny_pcm_wav(const std::vector<Bytes>& extra_chunks = {});

// A WAVE_FORMAT_EXTENSIBLE WAV whose samples have valid_bits significant bits in whole bytes
// (12 in 16, 20 in 24): the form from which the flac tool makes 12- and 20-bit FLACs.
// full_scale holds interleaved 32-bit samples; their top valid_bits bits are kept.
Bytes extensible_pcm_wav(std::uint16_t valid_bits, std::uint32_t sample_rate,
                         std::uint16_t channels, const std::vector<int>& full_scale);

} // namespace morvanta::test
