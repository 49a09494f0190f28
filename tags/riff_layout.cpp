/*
 * Carries a WAV's non-audio chunks through a FLAC in both directions. read_wav_chunk_layout walks
 * a RIFF/WAVE stream's chunks with read_at and checks that they tile the RIFF size, with one
 * format chunk before one data chunk. It returns the header and then each chunk as one block to
 * store. read_restorable_chunks goes the other way. read_riff_blocks passes over any leading ID3v2
 * tag, decodes STREAMINFO into a StreamShape and gathers the riff APPLICATION blocks with their
 * first bytes; the chunks are then checked against that shape and sorted into the three positions
 * of RestorableChunks. Any failed check gives an empty vector or nullopt, never a partial list.
 */
#include "tags/riff_layout.hpp"

#include "platform/bytes.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <array>
#include <fstream>

namespace morvanta {

namespace {

// Four bytes of id, then a four-byte little-endian payload size that counts neither this header
// nor the pad byte.
constexpr std::uint64_t chunk_header_size = 8;
constexpr std::string_view format_id = "fmt ";
constexpr std::string_view data_id = "data";

// RIFF ids are four printable ASCII characters; TagLib, which later adds the ID3 chunk, stops
// its walk at anything else, so such a chunk is never carried.
bool is_chunk_id(std::string_view id) {
    // A byte at or above 0x80 fails whether char is signed or not, and a space passes, so "fmt "
    // qualifies.
    return id.size() == 4 && std::ranges::all_of(id, [](char c) { return c >= 32 && c < 127; });
}

// Reads exactly count bytes at offset; empty when the stream cannot give them.
std::string read_at(std::istream& in, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    // A fail state left by an earlier short read would make seekg fail; clearing it lets each call
    // stand on its own.
    in.clear();
    if (!in.seekg(static_cast<std::streamoff>(offset)) ||
        !in.read(bytes.data(), static_cast<std::streamsize>(count))) {
        return {};
    }
    return bytes;
}

std::optional<std::uint64_t> stream_length(std::istream& in) {
    // Leaves the read position at the end; every later read_at seeks to an absolute offset, so
    // nothing needs restoring.
    if (!in.seekg(0, std::ios::end)) {
        return std::nullopt;
    }
    const std::streamoff length = in.tellg();
    // tellg gives -1 when the position cannot be told.
    return length < 0 ? std::nullopt : std::optional<std::uint64_t>(length);
}

// Chunks that add nothing beyond the format and the audio; a layout made only of these is not
// carried, which foreign_seen checks.
bool is_carried_anyway(std::string_view id) {
    return id == format_id || id == data_id || id == "fact";
}

} // namespace

std::vector<std::string> read_wav_chunk_layout(const std::string& wav_path,
                                               std::uint64_t data_bytes) {
    // A file that cannot be opened makes the seek in stream_length fail, so the result is empty.
    std::ifstream in(path_from_utf8(wav_path), std::ios::binary);
    return read_wav_chunk_layout(in, data_bytes);
}

std::vector<std::string> read_wav_chunk_layout(std::istream& in, std::uint64_t data_bytes) {
    in.clear();
    const std::optional<std::uint64_t> length = stream_length(in);
    if (!length) {
        return {};
    }
    std::string header = read_at(in, 0, riff_wave_header_size);
    if (header.empty() || !header.starts_with("RIFF") || header.substr(8) != "WAVE") {
        return {};
    }
    // The RIFF size counts from just after its own field, hence the 8. A size of 4 puts riff_end
    // at 12, so the loop never runs and the missing data chunk empties the result.
    const std::uint64_t riff_end = chunk_header_size + little_endian_at(header, 4, 4);
    // Bytes past riff_end are never walked; a stream shorter than its RIFF size claims is refused.
    if (riff_end > *length) {
        return {};
    }
    std::vector<std::string> blocks;
    blocks.push_back(std::move(header));
    bool format_seen = false;
    bool data_seen = false;
    bool foreign_seen = false;
    std::uint64_t position = riff_wave_header_size;
    while (position < riff_end) {
        // blocks counts the header too, so at most max_stored_chunks chunks pass; one more fails
        // the whole layout.
        if (position + chunk_header_size > riff_end || blocks.size() > max_stored_chunks) {
            return {};
        }
        std::string chunk = read_at(in, position, chunk_header_size);
        if (chunk.empty() || !is_chunk_id(std::string_view(chunk).substr(0, 4))) {
            return {};
        }
        const std::string id = chunk.substr(0, 4);
        const std::uint64_t size = little_endian_at(chunk, 4, 4);
        // end leaves out the pad byte, so a last chunk whose pad is missing still passes this
        // bound.
        const std::uint64_t end = position + chunk_header_size + size;
        if (end > riff_end) {
            return {};
        }
        if (id == data_id) {
            // Only the data chunk's 8-byte header is kept, and its size must equal data_bytes, so
            // the stored header describes exactly the audio the caller writes.
            if (data_seen || !format_seen || size != data_bytes) {
                return {};
            }
            data_seen = true;
        } else {
            if (id == format_id) {
                if (format_seen) {
                    return {};
                }
                format_seen = true;
            }
            // The +1 counts a pad byte whatever the parity; a chunk over the limit empties the
            // whole layout rather than being dropped.
            if (chunk_header_size + size + 1 > max_stored_chunk_bytes) {
                return {};
            }
            // The pad byte as the file has it, read with the chunk so that a large one is held
            // once; a last chunk that leaves it out gets a zero.
            const bool pad_in_file = size % 2 == 1 && end < riff_end;
            chunk =
                read_at(in, position,
                        static_cast<std::size_t>(chunk_header_size + size + (pad_in_file ? 1 : 0)));
            if (chunk.empty()) {
                return {};
            }
            // For example, with riff_end 25, a 5-byte chunk at 12 ends at 25 with no room for its
            // pad, so 13 bytes are read and a zero makes 14.
            if (size % 2 == 1 && !pad_in_file) {
                chunk.push_back('\0');
            }
        }
        foreign_seen = foreign_seen || !is_carried_anyway(id);
        blocks.push_back(std::move(chunk));
        // In that example end + 1 is 26, and the min turns it into 25, which ends the loop. The
        // data chunk's pad is stepped over here as well.
        position = std::min(end + size % 2, riff_end);
    }
    if (!data_seen || !foreign_seen) {
        return {};
    }
    return blocks;
}

namespace {

// STREAMINFO's sample rate, channels and bits per sample.
struct StreamShape {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits_per_sample = 0;
};

// One riff block: where its chunk starts and the first bytes of it (enough for the RIFF header,
// a chunk header with a LIST type, or a format chunk).
struct RiffBlock {
    std::uint64_t offset = 0;
    // The block length less its 4-byte id: the whole stored chunk with its pad byte.
    std::uint64_t length = 0;
    std::string head;
};

// An 8-byte chunk header plus the 40-byte payload of an extensible format chunk; shorter blocks
// give shorter heads.
constexpr std::size_t block_head_bytes = 48;

// Past an ID3v2 tag that some taggers put before the stream marker.
std::optional<std::uint64_t> stream_start(std::istream& flac) {
    const std::string id3 = read_at(flac, 0, 10);
    // Too short for 10 bytes, or without the marker, the stream starts at 0, and the fLaC check
    // decides.
    if (id3.empty() || !id3.starts_with("ID3")) {
        return 0;
    }
    std::uint64_t size = 0;
    // The size bytes are syncsafe, seven bits each with the most significant first. Bytes 00 00 02
    // 01 give (2 << 7) | 1 = 257, so the stream starts at 10 + 257 = 267.
    for (std::size_t i = 6; i < 10; ++i) {
        size = (size << 7U) | (static_cast<unsigned char>(id3[i]) & 0x7FU);
    }
    // Flag 0x10 marks a 10-byte footer after the tag, which the size does not count.
    const bool footer = (static_cast<unsigned char>(id3[5]) & 0x10U) != 0;
    return 10 + size + (footer ? 10 : 0);
}

// The riff blocks and STREAMINFO, or nullopt when the metadata cannot be read.
std::optional<std::vector<RiffBlock>> read_riff_blocks(std::istream& flac, StreamShape& shape) {
    const std::optional<std::uint64_t> start = stream_start(flac);
    const std::optional<std::uint64_t> stream_end = stream_length(flac);
    if (!start || !stream_end || read_at(flac, *start, 4) != "fLaC") {
        return std::nullopt;
    }
    std::vector<RiffBlock> blocks;
    std::uint64_t position = *start + 4;
    for (bool first = true;; first = false) {
        const std::string header = read_at(flac, position, 4);
        if (header.empty()) {
            return std::nullopt;
        }
        // The top bit marks the last block, the low 7 bits give the type, and three big-endian
        // bytes give the body length without this header.
        const std::uint32_t type = static_cast<unsigned char>(header[0]) & 0x7FU;
        const bool last = (static_cast<unsigned char>(header[0]) & 0x80U) != 0;
        const std::uint64_t length = big_endian_at(header, 1, 3);
        const std::uint64_t body = position + 4;
        // Only the first bytes of a riff block are read here; one that runs past the end would
        // send the restore to bytes that are not there.
        if (body + length > *stream_end) {
            return std::nullopt;
        }
        if (first) {
            // STREAMINFO must come first with its fixed 34-byte body.
            const std::string info = type == 0 && length == 34 ? read_at(flac, body, 34) : "";
            if (info.empty()) {
                return std::nullopt;
            }
            // 20 bits of sample rate, 3 of channels - 1, 5 of bits per sample - 1.
            const std::uint32_t packed = big_endian_at(info, 10, 4);
            // 44100 Hz stereo 16-bit packs 44100, then 1, then 15, giving a shape of {44100, 2,
            // 16}.
            shape = {packed >> 12U, ((packed >> 9U) & 0x7U) + 1, ((packed >> 4U) & 0x1FU) + 1};
        } else if (type == 2 && length >= 4 + chunk_header_size &&
                   read_at(flac, body, 4) == riff_application_id) {
            // This allows the RIFF header plus max_stored_chunks chunks, the most
            // read_wav_chunk_layout produces.
            if (blocks.size() > max_stored_chunks) {
                return std::nullopt;
            }
            const std::size_t head =
                static_cast<std::size_t>(std::min<std::uint64_t>(length - 4, block_head_bytes));
            RiffBlock block{body + 4, length - 4, read_at(flac, body + 4, head)};
            if (block.head.empty()) {
                return std::nullopt;
            }
            blocks.push_back(std::move(block));
        } else if (type == 127) {
            return std::nullopt;
        }
        if (last) {
            return blocks;
        }
        // The bound check above keeps the next header's position within the stream.
        position = body + length;
    }
}

// Whether a format chunk's payload describes the stream's samples.
bool format_matches(std::string_view payload, const StreamShape& shape) {
    // 16 bytes reach the tag, channels, sample rate, byte rate, block align and bits per sample.
    if (payload.size() < 16) {
        return false;
    }
    const std::uint32_t tag = little_endian_at(payload, 0, 2);
    const std::uint32_t container_bits = little_endian_at(payload, 14, 2);
    std::uint32_t bits = container_bits;
    // Extensible format 0xFFFE keeps its valid bits at 18, after its 2-byte extension size, and a
    // zero there falls back to the container. An extensible payload under 26 bytes fails, as does
    // any tag other than PCM's 1.
    if (tag == 0xFFFE && payload.size() >= 26) {
        const std::uint32_t valid_bits = little_endian_at(payload, 18, 2);
        bits = valid_bits != 0 ? valid_bits : container_bits;
    } else if (tag != 1) {
        return false;
    }
    // The container must be the valid bits rounded up to whole bytes. 20 valid bits in 24 pass,
    // since (20 + 7) / 8 * 8 = 24, while 24 in 32 fail.
    return little_endian_at(payload, 2, 2) == shape.channels &&
           little_endian_at(payload, 4, 4) == shape.sample_rate && bits == shape.bits_per_sample &&
           container_bits == (bits + 7) / 8 * 8;
}

bool is_never_restored(std::string_view head) {
    const std::string_view id = head.substr(0, 4);
    if (id == "fact" || id == "ds64" || id == "id3 " || id == "ID3 ") {
        return true;
    }
    // INFO is recognised only when the head reaches the list type at bytes 8 to 11.
    return id == "LIST" && head.size() >= 12 && head.substr(8, 4) == "INFO";
}

} // namespace

std::optional<RestorableChunks> read_restorable_chunks(std::istream& flac) {
    StreamShape shape;
    const std::optional<std::vector<RiffBlock>> blocks = read_riff_blocks(flac, shape);
    if (!blocks || blocks->empty()) {
        return std::nullopt;
    }
    const std::string& riff = blocks->front().head;
    if (blocks->front().length != riff_wave_header_size ||
        !(riff.starts_with("RIFF") || riff.starts_with("RF64")) || riff.substr(8, 4) != "WAVE") {
        return std::nullopt;
    }
    RestorableChunks chunks;
    // place routes each kept chunk: to before_format until "fmt ", to before_audio until "data",
    // and to after_audio from then on.
    std::vector<StoredChunk>* place = &chunks.before_format;
    bool format_matched = false;
    bool data_seen = false;
    for (auto block = blocks->begin() + 1; block != blocks->end(); ++block) {
        const std::string_view head = block->head;
        const std::string_view id = head.substr(0, 4);
        // Every head holds at least 8 bytes, because read_riff_blocks requires 12 per block
        // including the id.
        const std::uint64_t size = little_endian_at(head, 4, 4);
        if (!is_chunk_id(id)) {
            return std::nullopt;
        }
        if (id == data_id) {
            // The data block holds only its header; its payload is the FLAC's audio, so its size
            // field goes unchecked here.
            if (data_seen || !format_matched || block->length != chunk_header_size) {
                return std::nullopt;
            }
            data_seen = true;
            place = &chunks.after_audio;
            continue;
        }
        // A block must be exactly header, payload and pad; any other length is refused.
        if (block->length != chunk_header_size + size + size % 2) {
            return std::nullopt;
        }
        if (id == format_id) {
            if (format_matched || data_seen ||
                !format_matches(head.substr(chunk_header_size), shape)) {
                return std::nullopt;
            }
            format_matched = true;
            place = &chunks.before_audio;
            continue;
        }
        if (!is_never_restored(head)) {
            // The length leaves out the pad byte, and it fits 32 bits because a block's length has
            // only 24.
            place->push_back({block->offset, static_cast<std::uint32_t>(chunk_header_size + size)});
        }
    }
    // With no data chunk there is no audio position to place chunks around.
    if (!data_seen) {
        return std::nullopt;
    }
    return chunks;
}

} // namespace morvanta
