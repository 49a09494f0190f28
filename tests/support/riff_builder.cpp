/*
 * Builds RIFF/WAVE files byte by byte for tests. riff_chunk lays out every chunk from a four-byte
 * id, a size and a payload, and the list, INFO and PCM helpers all go through it. riff_wave then
 * wraps the finished chunks in the RIFF header. All integers are written little-endian, and sizes
 * can be forged through ChunkLayout to make broken files.
 */
#include "tests/support/riff_builder.hpp"

#include <stdexcept>

namespace morvanta::test {

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes le16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value & 0xFFU), static_cast<std::uint8_t>(value >> 8U)};
}

// Writes the lowest byte first, so 0x12345678 becomes 78 56 34 12.
Bytes le32(std::uint32_t value) {
    return {
        static_cast<std::uint8_t>(value & 0xFFU), static_cast<std::uint8_t>((value >> 8U) & 0xFFU),
        static_cast<std::uint8_t>((value >> 16U) & 0xFFU), static_cast<std::uint8_t>(value >> 24U)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes truncated(const Bytes& bytes, std::size_t count) {
    // Clamps count to the size, so asking for more bytes than there are copies them all.
    return Bytes(bytes.begin(),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

namespace {
Bytes four_cc(std::string_view id) {
    if (id.size() != 4) {
        // Throws rather than writing a chunk header of the wrong width, which would shift every
        // later chunk.
        throw std::invalid_argument("a chunk id has four bytes: " + std::string(id));
    }
    return text_bytes(id);
}
} // namespace

Bytes riff_chunk(std::string_view id, const Bytes& payload, ChunkLayout layout) {
    // A forged size replaces only the size field; the payload is written in full either way.
    const auto size = layout.declared_size.value_or(static_cast<std::uint32_t>(payload.size()));
    Bytes out = concat({four_cc(id), le32(size), payload});
    // Padding follows the real payload size, not a forged one. A 5-byte payload gives 8 + 5 + 1 =
    // 14 bytes, and a 4-byte payload gives 12.
    if (layout.pad_odd && payload.size() % 2 == 1) {
        out.push_back(0);
    }
    return out;
}

Bytes riff_chunk(std::string_view id, std::string_view payload, ChunkLayout layout) {
    return riff_chunk(id, text_bytes(payload), layout);
}

Bytes list_chunk(std::string_view list_type, const Bytes& body, ChunkLayout layout) {
    // The LIST size covers the four-byte list type as well as the body.
    return riff_chunk("LIST", concat({four_cc(list_type), body}), layout);
}

Bytes info_subchunks(const std::vector<InfoEntry>& entries) {
    Bytes out;
    for (const auto& [id, value] : entries) {
        // Each subchunk uses the default layout, so an odd-sized value gets its pad byte.
        const Bytes subchunk = riff_chunk(id, value);
        out.insert(out.end(), subchunk.begin(), subchunk.end());
    }
    return out;
}

Bytes info_list(const std::vector<InfoEntry>& entries, ChunkLayout layout) {
    return list_chunk("INFO", info_subchunks(entries), layout);
}

Bytes pcm_fmt_chunk(std::uint16_t channels, std::uint32_t sample_rate,
                    std::uint16_t bits_per_sample) {
    // Bytes per sample are rounded up, so 12 bits take 2 bytes. For mono at 8000 Hz and 16 bits,
    // block_align is 2 and the byte rate is 16000; format tag 1 is integer PCM.
    const auto block_align = static_cast<std::uint16_t>(channels * ((bits_per_sample + 7) / 8));
    return riff_chunk(
        "fmt ", concat({le16(1), le16(channels), le32(sample_rate), le32(sample_rate * block_align),
                        le16(block_align), le16(bits_per_sample)}));
}

Bytes pcm_data_chunk(std::uint32_t frames, std::uint16_t channels, std::uint16_t bits_per_sample) {
    const std::size_t bytes_per_frame =
        static_cast<std::size_t>(channels) * ((bits_per_sample + 7U) / 8U);
    // 8-bit WAV samples are unsigned, so their silence is 0x80; wider samples are signed, so their
    // silence is zero. The defaults give 4 frames × 2 bytes = 8 bytes.
    Bytes silence(frames * bytes_per_frame, bits_per_sample == 8 ? 0x80 : 0x00);
    return riff_chunk("data", silence);
}

Bytes pcm_chunks(std::uint32_t frames, std::uint16_t channels, std::uint32_t sample_rate,
                 std::uint16_t bits_per_sample) {
    return concat({pcm_fmt_chunk(channels, sample_rate, bits_per_sample),
                   pcm_data_chunk(frames, channels, bits_per_sample)});
}

Bytes riff_wave(const std::vector<Bytes>& chunks, std::optional<std::uint32_t> declared_riff_size) {
    Bytes body = text_bytes("WAVE");
    for (const auto& chunk : chunks) {
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    // The RIFF size counts the WAVE id plus every chunk, but not the eight bytes of the RIFF
    // header itself.
    const auto size = declared_riff_size.value_or(static_cast<std::uint32_t>(body.size()));
    return concat({text_bytes("RIFF"), le32(size), body});
}

Bytes tiny_pcm_wav(const std::vector<Bytes>& extra_chunks) {
    std::vector<Bytes> chunks{pcm_chunks()};
    chunks.insert(chunks.end(), extra_chunks.begin(), extra_chunks.end());
    return riff_wave(chunks);
}

Bytes extensible_pcm_wav(std::uint16_t valid_bits, std::uint32_t sample_rate,
                         std::uint16_t channels, const std::vector<int>& full_scale) {
    const auto container_bytes = static_cast<std::uint16_t>((valid_bits + 7) / 8);
    const auto block_align = static_cast<std::uint16_t>(channels * container_bytes);
    // KSDATAFORMAT_SUBTYPE_PCM.
    const Bytes pcm_guid{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                         0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    // Stereo gets mask 3 (front left and front right); any other channel count gets 0.
    const std::uint32_t channel_mask = channels == 2 ? 3 : 0;
    // Format tag 0xFFFE is WAVE_FORMAT_EXTENSIBLE, with 22 bytes of extension. Bits per sample
    // give the container width, 16 for 12 valid bits, and valid_bits follows in the extension.
    const Bytes fmt =
        riff_chunk("fmt ", concat({le16(0xFFFE), le16(channels), le32(sample_rate),
                                   le32(sample_rate * block_align), le16(block_align),
                                   le16(static_cast<std::uint16_t>(container_bytes * 8)), le16(22),
                                   le16(valid_bits), le32(channel_mask), pcm_guid}));
    Bytes data;
    data.reserve(full_scale.size() * container_bytes);
    // For 12 valid bits this is 20, so the shifts clear the lowest 20 bits of each sample.
    const unsigned keep_from = 32U - valid_bits;
    for (const int sample : full_scale) {
        // Left-justified in the container, zeros below the valid bits.
        const std::uint32_t value = static_cast<std::uint32_t>(sample) >> keep_from << keep_from;
        // Writes the top container_bytes bytes, lowest first. With 12 valid bits, 0x7FFFFFFF
        // becomes 0x7FF00000 and is written as F0 7F.
        for (unsigned byte = 4U - container_bytes; byte < 4U; ++byte) {
            data.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
        }
    }
    return riff_wave({fmt, riff_chunk("data", data)});
}

} // namespace morvanta::test
