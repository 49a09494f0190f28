/*
 * Rebuilds a decoded WAV so that it carries the chunks a FLAC stored in riff blocks.
 * walk_decoded_wav maps the decoded file's own chunks around its first data chunk. write_wav then
 * sums every chunk to choose between RIFF and RF64. Through WavWriter, it writes a new header and
 * then interleaves stored and own chunks around the audio into AtomicOutput's temporary file. The
 * original is replaced only by the commit that follows a successful close.
 */
#include "tags/wav_chunk_restore.hpp"

#include "platform/atomic_output.hpp"
#include "platform/bytes.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "tags/riff_layout.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace morvanta {

namespace {

constexpr std::uint64_t chunk_header_size = 8;
// 28 bytes hold three 8-byte sizes (RIFF, data, sample count) and a 4-byte table count of zero.
constexpr std::uint64_t ds64_payload_size = 28; // RIFF size, data size, sample count, no table
// A 32-bit size field holding this value means that the real size is in ds64.
constexpr std::uint32_t size_in_ds64 = 0xFFFFFFFF;
constexpr std::uint64_t riff_size_limit = std::numeric_limits<std::uint32_t>::max();

// Reads count bytes at at as little-endian; the caller keeps at + count within bytes. For example,
// 10 00 00 00 reads as 16.
std::uint64_t le_at(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::string le_bytes(std::uint64_t value, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

std::string read_exactly(std::istream& in, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    // A failed read or an end-of-file state left by an earlier read would make the seek fail, so
    // the state is cleared first.
    in.clear();
    if (!in.seekg(static_cast<std::streamoff>(offset)) ||
        !in.read(bytes.data(), static_cast<std::streamsize>(count))) {
        throw std::runtime_error("reading the WAV's chunks failed");
    }
    return bytes;
}

// A chunk of the decoded WAV: where it starts and its payload size.
struct OwnChunk {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The decoded WAV's chunks around its audio ("ds64" left out: a new one is written).
struct DecodedWav {
    bool rf64 = false;
    std::vector<OwnChunk> before_audio;
    OwnChunk audio;
    std::vector<OwnChunk> after_audio;
    std::optional<std::uint64_t> sample_count; // from ds64
    std::uint64_t block_align = 0;             // from "fmt "
};

DecodedWav walk_decoded_wav(std::istream& in) {
    if (!in.seekg(0, std::ios::end)) {
        throw std::runtime_error("reading the WAV failed");
    }
    const auto length = static_cast<std::uint64_t>(in.tellg());
    const std::string header = read_exactly(in, 0, riff_wave_header_size);
    DecodedWav wav;
    wav.rf64 = header.starts_with("RF64");
    if (!(wav.rf64 || header.starts_with("RIFF")) || header.substr(8) != "WAVE") {
        throw std::runtime_error("the WAV is neither RIFF nor RF64");
    }
    // The RIFF size counts from "WAVE" on, so the file ends 8 bytes past it; for RF64, ds64's
    // 64-bit size replaces it.
    std::uint64_t end = chunk_header_size + le_at(header, 4, 4);
    std::optional<std::uint64_t> data_size;
    if (wav.rf64) {
        // 36 bytes are the ds64 header and its 28-byte payload; a payload below 24 lacks the RIFF
        // size, data size and sample count.
        const std::string ds64 = read_exactly(in, riff_wave_header_size, 36);
        if (!ds64.starts_with("ds64") || le_at(ds64, 4, 4) < 24) {
            throw std::runtime_error("an RF64 WAV without ds64");
        }
        end = chunk_header_size + le_at(ds64, 8, 8);
        data_size = le_at(ds64, 16, 8);
        wav.sample_count = le_at(ds64, 24, 8);
    }
    // A declared size longer than the file is clamped, so the walk never reads past the real end.
    end = std::min(end, length);
    bool audio_seen = false;
    std::uint64_t position = riff_wave_header_size;
    while (position + chunk_header_size <= end) {
        const std::string chunk = read_exactly(in, position, chunk_header_size);
        const std::string_view id = std::string_view(chunk).substr(0, 4);
        std::uint64_t size = le_at(chunk, 4, 4);
        if (id == "data" && wav.rf64 && size == size_in_ds64 && data_size) {
            size = *data_size;
        }
        if (position + chunk_header_size + size > end) {
            throw std::runtime_error("a chunk of the WAV runs past its end");
        }
        if (id == "fmt " && size >= 16) {
            // block_align is at payload offset 12: the chunk's 8-byte header plus 12 gives
            // position + 20.
            wav.block_align = le_at(read_exactly(in, position + 20, 2), 0, 2);
        }
        // Only the first data chunk is the audio; any later one is kept as an ordinary chunk after
        // it.
        if (id == "data" && !audio_seen) {
            wav.audio = {position, size};
            audio_seen = true;
        } else if (id != "ds64") {
            (audio_seen ? wav.after_audio : wav.before_audio).push_back({position, size});
        }
        // Odd payloads have a pad byte: a chunk of size 5 at 100 leads to the next one at 100 + 8
        // + 5 + 1 = 114.
        position += chunk_header_size + size + size % 2;
    }
    if (!audio_seen) {
        throw std::runtime_error("the WAV has no data chunk");
    }
    return wav;
}

std::uint64_t padded(std::uint64_t size) {
    return size + size % 2;
}

std::uint64_t chunks_length(const std::vector<OwnChunk>& chunks) {
    std::uint64_t total = 0;
    for (const OwnChunk& chunk : chunks) {
        total += chunk_header_size + padded(chunk.size);
    }
    return total;
}

// A stored chunk is counted as copy_stored writes it: its length bytes plus a pad when odd, with
// no header added.
std::uint64_t chunks_length(const std::vector<StoredChunk>& chunks) {
    std::uint64_t total = 0;
    for (const StoredChunk& chunk : chunks) {
        total += padded(chunk.length);
    }
    return total;
}

// Writes the new WAV: bytes of its own, and ranges copied from the decoded WAV and the FLAC.
class WavWriter {
  public:
    explicit WavWriter(const std::string& path)
        : out_(path_from_utf8(path), std::ios::binary | std::ios::trunc) {
        if (!out_) {
            throw std::runtime_error("cannot create the WAV with its chunks");
        }
    }

    void put(std::string_view bytes) {
        if (!out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
            throw std::runtime_error("writing the WAV with its chunks failed");
        }
    }

    // length bytes of from at offset, then a pad byte when length is odd.
    void copy(std::istream& from, std::uint64_t offset, std::uint64_t length) {
        from.clear();
        if (!from.seekg(static_cast<std::streamoff>(offset))) {
            throw std::runtime_error("reading a chunk failed");
        }
        for (std::uint64_t left = length; left > 0;) {
            // An interrupt may be waiting for the files this loop holds open to be let go.
            if (stop_requested()) {
                throw std::runtime_error("stopped by an interrupt");
            }
            // At most one 1 MiB block per pass, so that the audio is streamed rather than held in
            // memory.
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, block_.size()));
            if (!from.read(block_.data(), static_cast<std::streamsize>(count))) {
                throw std::runtime_error("reading a chunk failed");
            }
            put(std::string_view(block_.data(), count));
            left -= count;
        }
        if (length % 2 == 1) {
            put(std::string_view("\0", 1));
        }
    }

    void close() {
        out_.close();
        if (!out_) {
            throw std::runtime_error("finishing the WAV with its chunks failed");
        }
    }

  private:
    std::ofstream out_;
    std::vector<char> block_ = std::vector<char>(std::size_t{1} << 20);
};

void copy_stored(WavWriter& out, std::istream& flac, const std::vector<StoredChunk>& chunks) {
    for (const StoredChunk& chunk : chunks) {
        out.copy(flac, chunk.offset, chunk.length);
    }
}

void copy_own(WavWriter& out, std::istream& wav, const std::vector<OwnChunk>& chunks) {
    for (const OwnChunk& chunk : chunks) {
        out.copy(wav, chunk.offset, chunk_header_size + chunk.size);
    }
}

void write_wav(const std::string& path, std::istream& wav_in, const DecodedWav& wav,
               std::istream& flac_in, const RestorableChunks& stored) {
    // The 4 counts "WAVE"; every chunk counts with its header and pad byte, as the writes below
    // produce it.
    const std::uint64_t body =
        4 + chunks_length(wav.before_audio) + chunk_header_size + padded(wav.audio.size) +
        chunks_length(wav.after_audio) + chunks_length(stored.before_format) +
        chunks_length(stored.before_audio) + chunks_length(stored.after_audio);
    // RF64 is used when the input was RF64, when the audio size cannot fit 32 bits, or when the
    // body would leave less than riff_header_and_tag_reserve of room below the 32-bit limit.
    const bool rf64 = wav.rf64 || wav.audio.size > riff_size_limit ||
                      body > riff_size_limit - riff_header_and_tag_reserve;
    // RF64 adds the 36-byte ds64 chunk to the RIFF size.
    const std::uint64_t riff_size = body + (rf64 ? chunk_header_size + ds64_payload_size : 0);

    WavWriter out(path);
    if (rf64) {
        const std::uint64_t samples =
            wav.sample_count.value_or(wav.block_align != 0 ? wav.audio.size / wav.block_align : 0);
        out.put("RF64" + le_bytes(size_in_ds64, 4) + "WAVE");
        out.put("ds64" + le_bytes(ds64_payload_size, 4) + le_bytes(riff_size, 8) +
                le_bytes(wav.audio.size, 8) + le_bytes(samples, 8) + le_bytes(0, 4));
    } else {
        out.put("RIFF" + le_bytes(riff_size, 4) + "WAVE");
    }
    // The writes go in this order: stored chunks before "fmt ", the WAV's own chunks before the
    // audio, stored chunks before the audio, the audio, stored chunks after it, and the WAV's own
    // chunks after it.
    copy_stored(out, flac_in, stored.before_format);
    copy_own(out, wav_in, wav.before_audio);
    copy_stored(out, flac_in, stored.before_audio);
    // The data header is written anew (the size marker for RF64), and only the payload is copied
    // after it.
    out.put("data" + le_bytes(rf64 ? size_in_ds64 : wav.audio.size, 4));
    out.copy(wav_in, wav.audio.offset + chunk_header_size, wav.audio.size);
    copy_stored(out, flac_in, stored.after_audio);
    copy_own(out, wav_in, wav.after_audio);
    out.close();
}

} // namespace

void restore_wav_chunks(const std::string& flac_path, const std::string& wav_path) {
    std::ifstream flac_in(path_from_utf8(flac_path), std::ios::binary);
    // A FLAC that cannot be opened means no stored chunks, which is not an error.
    if (!flac_in) {
        return;
    }
    restore_wav_chunks(flac_in, wav_path);
}

void restore_wav_chunks(std::istream& flac_in, const std::string& wav_path) {
    // The stream may already be at its end from an earlier read, so it is cleared and rewound
    // before the riff blocks are parsed.
    flac_in.clear();
    if (!flac_in.seekg(0)) {
        return;
    }
    const std::optional<RestorableChunks> stored = read_restorable_chunks(flac_in);
    // Both unparsable riff blocks and empty ones leave the WAV untouched.
    if (!stored || stored->empty()) {
        return;
    }
    std::ifstream wav_in(path_from_utf8(wav_path), std::ios::binary);
    if (!wav_in) {
        throw std::runtime_error("cannot read the WAV");
    }
    const DecodedWav wav = walk_decoded_wav(wav_in);
    AtomicOutput output(wav_path, extension_of(wav_path));
    // If write_wav throws, commit is never reached, so only the temporary file holds the partial
    // output.
    write_wav(output.temp_path(), wav_in, wav, flac_in, *stored);
    // The WAV's reader must let go before the WAV is replaced (Windows will not rename an open
    // file).
    wav_in.close();
    output.commit();
}

} // namespace morvanta
