/*
 * Walks a RIFF or RF64 WAVE file's chunks from the start to its "data" chunk, keeping the format
 * chunk and, in RF64, the 64-bit data size from ds64. It then measures how much audio the file
 * really holds, in whole blocks of the sample format, and whether the declared length is a
 * placeholder or longer than the file. walk_to_data is shared by read_wav_data_layout,
 * read_wav_audio_bytes and find_wave_chunks. block_size_of turns the format chunk into bytes and
 * frames per block. clean_wav_header writes a fresh header for exactly the audio counted.
 */
#include "convert/wav_data_length.hpp"

#include "platform/bytes.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>

namespace morvanta {

namespace {

// The 32-bit all-ones size, also used by put_le64 as the mask for the low half of a value.
constexpr std::uint32_t unknown_size_32 = std::numeric_limits<std::uint32_t>::max();
// In ds64, this size counts as a placeholder just as unknown_size_32 does in a plain "data"
// header.
constexpr std::uint64_t unknown_size_64 = std::numeric_limits<std::uint64_t>::max();
// Far more than any real format chunk (40 bytes for WAVE_FORMAT_EXTENSIBLE).
constexpr std::uint32_t largest_format_chunk = 1024;
// A four-byte id followed by a little-endian 32-bit payload size.
constexpr std::size_t chunk_header_size = 8;

// WAVE format tags whose frames all take the same bytes: PCM, IEEE float, A-law, u-law, and the
// extensible form, which libsndfile reads only for those.
constexpr std::array<std::uint16_t, 5> one_frame_per_block_tags{0x0001, 0x0003, 0x0006, 0x0007,
                                                                0xFFFE};
// Block-coded formats whose format chunk gives the frames of one block (wSamplesPerBlock): MS
// ADPCM, IMA ADPCM, GSM 6.10.
constexpr std::array<std::uint16_t, 3> samples_per_block_tags{0x0002, 0x0011, 0x0031};

struct ChunkHeader {
    FourCC id{};
    std::uint32_t size = 0;
};

// Clears the stream first: an earlier read past the end leaves failbit set, which would make this
// seek and read fail. Returns false on any short read.
bool read_at(std::istream& in, std::uint64_t offset, std::span<char> bytes) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

// Nullopt when fewer than 8 bytes remain at offset, which is what ends the chunk walk.
std::optional<ChunkHeader> read_chunk_header(std::istream& in, std::uint64_t offset) {
    std::array<char, chunk_header_size> bytes{};
    if (!read_at(in, offset, bytes)) {
        return std::nullopt;
    }
    ChunkHeader header;
    std::copy_n(bytes.begin(), header.id.size(), header.id.begin());
    header.size = le32(std::span(bytes).subspan<4, 4>());
    return header;
}

std::uint16_t le16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8U));
}

// Reads 8 little-endian bytes, starting from the last (at + 7) so that it ends up as the most
// significant byte.
std::uint64_t le64_at(std::span<const char> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Whether a chunk header stands at offset: a printable id and a size that the file can hold.
// Audio almost never passes for one, so after an empty "data" chunk this tells other chunks
// from the audio that a recorder left behind a placeholder length.
bool chunk_stands_at(std::istream& in, std::uint64_t offset, std::uint64_t file_length) {
    const std::optional<ChunkHeader> header = read_chunk_header(in, offset);
    if (!header) {
        return false;
    }
    // Every id byte must be printable ASCII, space through tilde.
    for (const char c : header->id) {
        if (c < ' ' || c > '~') {
            return false;
        }
    }
    // Example: an id at offset 44 with size 100 needs a file of at least 152 bytes.
    return offset + chunk_header_size + header->size <= file_length;
}

// The bytes and frames of one block of the format, libsndfile's way: integer and float PCM by
// the sample width (whatever nBlockAlign says), block-coded formats by their block.
struct BlockSize {
    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
};

// Reads the format tag at 0, channels at 2, nBlockAlign at 12 and bits per sample at 14. The
// caller guarantees at least 16 bytes, so these reads stay inside the chunk.
std::optional<BlockSize> block_size_of(std::string_view format_chunk) {
    const std::uint16_t tag = le16_at(format_chunk, 0);
    const std::uint16_t channels = le16_at(format_chunk, 2);
    const std::uint16_t block_align = le16_at(format_chunk, 12);
    const std::uint16_t bits = le16_at(format_chunk, 14);
    if (std::find(one_frame_per_block_tags.begin(), one_frame_per_block_tags.end(), tag) !=
        one_frame_per_block_tags.end()) {
        // Bits are rounded up to whole bytes: 16-bit stereo gives 2 * 2 = 4 bytes, 24-bit mono
        // gives 3, and 12-bit mono gives 2.
        const std::uint64_t bytes = std::uint64_t{channels} * ((bits + 7U) / 8U);
        // Zero channels or zero bits leaves no frame size, so the result is nullopt.
        return bytes > 0 ? std::optional(BlockSize{bytes, 1}) : std::nullopt;
    }
    if (std::find(samples_per_block_tags.begin(), samples_per_block_tags.end(), tag) !=
            samples_per_block_tags.end() &&
        format_chunk.size() >= 20) {
        // wSamplesPerBlock follows cbSize at 16, which is why at least 20 bytes are required.
        const std::uint16_t frames = le16_at(format_chunk, 18);
        if (block_align > 0 && frames > 0) {
            return BlockSize{block_align, frames};
        }
    }
    return std::nullopt;
}

// What the walk up to the "data" chunk found.
struct HeaderChunks {
    bool rf64 = false;
    std::optional<std::uint64_t> ds64_data_size;
    std::string format_chunk;
    std::uint64_t data_offset = 0;
    std::uint32_t data_size = 0;
};

// Nullopt when the form is not RIFF/RF64 WAVE, when a read fails, when a chunk runs past
// file_length, or when "data" comes before any usable "fmt ". A later "fmt " replaces an earlier
// one. A "fmt " under 16 or over 1024 bytes is skipped like any other chunk.
std::optional<HeaderChunks> walk_to_data(std::istream& in, std::uint64_t file_length) {
    std::array<char, riff_wave_header_size> form{};
    if (!read_at(in, 0, form)) {
        return std::nullopt;
    }
    const std::span<const char> form_bytes(form);
    const bool rf64 = is_fourcc(form_bytes.subspan<0, 4>(), "RF64");
    if ((!rf64 && !is_fourcc(form_bytes.subspan<0, 4>(), "RIFF")) ||
        !is_fourcc(form_bytes.subspan<8, 4>(), "WAVE")) {
        return std::nullopt;
    }
    HeaderChunks found;
    found.rf64 = rf64;
    std::uint64_t offset = riff_wave_header_size;
    while (const std::optional<ChunkHeader> header = read_chunk_header(in, offset)) {
        const std::uint64_t payload = offset + chunk_header_size;
        if (is_fourcc(header->id, "data")) {
            found.data_offset = payload;
            found.data_size = header->size;
            // A "data" chunk with no format kept before it gives nullopt.
            return found.format_chunk.empty() ? std::nullopt : std::optional(found);
        }
        if (is_fourcc(header->id, "fmt ") && header->size >= 16 &&
            header->size <= largest_format_chunk) {
            found.format_chunk.resize(header->size);
            if (!read_at(in, payload, found.format_chunk)) {
                return std::nullopt;
            }
        } else if (rf64 && is_fourcc(header->id, "ds64") && header->size >= 16) {
            std::array<char, 16> sizes{};
            if (!read_at(in, payload, sizes)) {
                return std::nullopt;
            }
            // The ds64 payload holds the RIFF size at 0 and the data size at 8.
            found.ds64_data_size = le64_at(sizes, 8);
        }
        // Odd-sized payloads are followed by a pad byte. Example: size 5 at offset 12 gives a
        // payload at 20 and the next header at 26.
        offset = payload + header->size + (header->size & 1U);
        // A walk that ends exactly at file_length makes the next header read fail, so the loop
        // exits with nullopt.
        if (offset > file_length) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Writes the least significant byte first.
void put_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> static_cast<unsigned>(shift)) & 0xFFU));
    }
}

void put_le64(std::string& out, std::uint64_t value) {
    put_le32(out, static_cast<std::uint32_t>(value & unknown_size_32));
    put_le32(out, static_cast<std::uint32_t>(value >> 32U));
}

} // namespace

std::optional<WavDataLayout> read_wav_data_layout(std::istream& in, std::uint64_t file_length) {
    const std::optional<HeaderChunks> chunks = walk_to_data(in, file_length);
    // Keeps file_length - data_offset, computed below, from wrapping round.
    if (!chunks || chunks->data_offset > file_length) {
        return std::nullopt;
    }
    const std::optional<BlockSize> block = block_size_of(chunks->format_chunk);
    if (!block) {
        return std::nullopt;
    }
    // In RF64 the 32-bit size of all ones sends the reader to ds64 for the real one.
    const bool sized_in_ds64 =
        chunks->rf64 && chunks->data_size == unknown_size_32 && chunks->ds64_data_size;
    // An RF64 data size is taken from ds64 only when the 32-bit field is all ones and a ds64 chunk
    // was seen.
    const std::uint64_t declared = sized_in_ds64 ? *chunks->ds64_data_size : chunks->data_size;
    const bool all_ones = sized_in_ds64 ? declared == unknown_size_64 : declared == unknown_size_32;
    const std::uint64_t available = file_length - chunks->data_offset;

    WavDataLayout layout;
    layout.format_chunk = chunks->format_chunk;
    layout.data_offset = chunks->data_offset;
    // A zero length with nothing after it is simply empty audio, as declared. A zero length
    // followed by another chunk is also as declared.
    const bool unusable = all_ones || (declared == 0 && available > 0 &&
                                       !chunk_stands_at(in, chunks->data_offset, file_length));
    // Example: 16-bit stereo (4 bytes), declared 1000, available 998 gives 249 blocks, 996 bytes
    // and 249 frames. declared_frames is 250, so the result is cut_short.
    const std::uint64_t present_blocks =
        (unusable ? available : std::min(declared, available)) / block->bytes;
    layout.present_bytes = present_blocks * block->bytes;
    layout.present_frames = present_blocks * block->frames;
    if (unusable) {
        layout.length = DataLength::unusable;
    } else {
        layout.declared_bytes_present = std::min(declared, available);
        layout.declared_frames = declared / block->bytes * block->frames;
        // Counts a trailing partial block as a whole one. Example: MS ADPCM with 256-byte blocks
        // of 500 frames and declared 600 gives declared_frames 1000 and most_declared_frames 1500.
        layout.most_declared_frames =
            (declared / block->bytes + (declared % block->bytes != 0 ? 1 : 0)) * block->frames;
        // A tail shorter than one block declares no whole frame that is missing.
        if (declared > available && layout.present_frames < layout.declared_frames) {
            layout.length = DataLength::cut_short;
        }
    }
    // The reads above, including chunk_stands_at, may have hit end of file.
    in.clear();
    return layout;
}

// No block size is needed here, and the frame fields stay 0. An all-ones 32-bit length exceeds any
// file under 4 GiB, so the min below takes the audio to the end of the file.
std::optional<WavDataLayout> read_wav_audio_bytes(std::istream& in, std::uint64_t file_length) {
    const std::optional<HeaderChunks> chunks = walk_to_data(in, file_length);
    in.clear();
    if (!chunks || chunks->data_offset > file_length) {
        return std::nullopt;
    }
    const bool sized_in_ds64 =
        chunks->rf64 && chunks->data_size == unknown_size_32 && chunks->ds64_data_size;
    const std::uint64_t declared = sized_in_ds64 ? *chunks->ds64_data_size : chunks->data_size;
    WavDataLayout layout;
    layout.format_chunk = chunks->format_chunk;
    layout.data_offset = chunks->data_offset;
    layout.declared_bytes_present = std::min(declared, file_length - chunks->data_offset);
    layout.present_bytes = layout.declared_bytes_present;
    return layout;
}

// no_audio means the file is RIFF/RF64 WAVE, but its walk found no "data" after a usable "fmt "
// within file_length.
WaveChunks find_wave_chunks(std::istream& in, std::uint64_t file_length) {
    std::array<char, riff_wave_header_size> form{};
    const bool wave = read_at(in, 0, form) &&
                      (is_fourcc(std::span<const char>(form).subspan<0, 4>(), "RIFF") ||
                       is_fourcc(std::span<const char>(form).subspan<0, 4>(), "RF64")) &&
                      is_fourcc(std::span<const char>(form).subspan<8, 4>(), "WAVE");
    const std::optional<HeaderChunks> chunks = wave ? walk_to_data(in, file_length) : std::nullopt;
    in.clear();
    return !wave                                          ? WaveChunks::not_wave
           : chunks && chunks->data_offset <= file_length ? WaveChunks::audio
                                                          : WaveChunks::no_audio;
}

std::string clean_wav_header(const WavDataLayout& layout) {
    const std::string& format = layout.format_chunk;
    const auto format_size = static_cast<std::uint32_t>(format.size());
    // Example: a 16-byte format chunk takes 8 + 16 = 24 bytes. An 18-byte one takes 26, and a
    // 17-byte one takes 26 with its pad byte.
    const std::uint64_t format_bytes = chunk_header_size + format_size + (format_size & 1U);
    // Counts "WAVE", the format chunk and the data header. With 1000 present bytes and a 16-byte
    // format, this is 1036, inside a 44-byte header.
    const std::uint64_t riff_size = 4 + format_bytes + chunk_header_size + layout.present_bytes;
    // Switches to RF64 from 0xFFFFFFFF upwards, so the all-ones placeholder is never written as a
    // real RIFF size.
    const bool rf64 = riff_size > unknown_size_32 - 1;

    std::string header(rf64 ? "RF64" : "RIFF");
    put_le32(header, rf64 ? unknown_size_32 : static_cast<std::uint32_t>(riff_size));
    header += "WAVE";
    if (rf64) {
        header += "ds64";
        // The 28-byte payload holds three 64-bit sizes and a 32-bit table count.
        put_le32(header, 28);
        // Adds the ds64 chunk itself (an 8-byte header plus 28 bytes) to the RIFF size.
        put_le64(header, riff_size + 36);
        put_le64(header, layout.present_bytes);
        put_le64(header, layout.present_frames);
        put_le32(header, 0); // no table of other chunk sizes
    }
    header += "fmt ";
    put_le32(header, format_size);
    header += format;
    if ((format_size & 1U) != 0) {
        header.push_back('\0');
    }
    header += "data";
    // In RF64 the real data size is in ds64, so this field holds the all-ones marker.
    put_le32(header, rf64 ? unknown_size_32 : static_cast<std::uint32_t>(layout.present_bytes));
    return header;
}

} // namespace morvanta
