#pragma once

// A WAV's chunks other than its audio, carried through a FLAC in APPLICATION blocks of id "riff"
// the way the flac tool's --keep-foreign-metadata stores them: one block holds "RIFF", the size
// and "WAVE", then one block per chunk in file order, each chunk whole with its pad byte, except
// the data chunk, of which only its 8-byte header is kept.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

inline constexpr std::string_view riff_application_id = "riff";

// The most a chunk may take in one block: a metadata block's 24-bit length, less the id.
inline constexpr std::size_t max_stored_chunk_bytes = (std::size_t{1} << 24) - 1 - 4;
// Far more chunks than real files have; a file with more carries none, so that a crafted one
// cannot make thousands of blocks out of a few bytes.
inline constexpr std::size_t max_stored_chunks = 4096;

// Room kept in a plain WAV's 32-bit RIFF size for its header and the ID3 chunk that the tag phase
// adds afterwards (nine text fields and one picture, each from a FLAC block of at most 16 MiB). A
// WAV that would come nearer to 4 GiB is written as RF64.
inline constexpr std::uint64_t riff_header_and_tag_reserve = std::uint64_t{64} << 20;

// The riff blocks (without their id) for the WAV at wav_path, whose data chunk must hold exactly
// data_bytes. Empty when there is nothing worth carrying (no chunk besides "fmt ", "fact" and
// "data"), or when the layout cannot be carried: not plain RIFF, chunks that do not tile the
// RIFF size, no single "fmt " before a single "data", a chunk too large for one block, too many
// chunks, or a read failure. Never throws but for lack of memory.
std::vector<std::string> read_wav_chunk_layout(const std::string& wav_path,
                                               std::uint64_t data_bytes);
// The same for the WAV that in reads.
std::vector<std::string> read_wav_chunk_layout(std::istream& in, std::uint64_t data_bytes);

// Where a stored chunk lies in the FLAC file: its header and payload, without the pad byte.
struct StoredChunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    friend bool operator==(const StoredChunk&, const StoredChunk&) = default;
};

// The chunks that a WAV made from the FLAC gets back, in stored order, by where they stood: before
// the format chunk, between it and the audio, after the audio. "fmt ", "data", "fact", "ds64",
// LIST/INFO and ID3 chunks are never among them: the new WAV has its own format and audio, and its
// tags come from the FLAC's comments.
struct RestorableChunks {
    std::vector<StoredChunk> before_format;
    std::vector<StoredChunk> before_audio;
    std::vector<StoredChunk> after_audio;
    bool empty() const {
        return before_format.empty() && before_audio.empty() && after_audio.empty();
    }
};

// Reads a native FLAC stream's metadata (an ID3v2 tag before it is passed over) and returns its
// riff blocks' chunks when they parse and their format chunk matches STREAMINFO (sample rate,
// channels, bits per sample); nullopt when there are none, they do not parse or do not match, or
// reading fails. Offsets are from the start of the stream given. Never throws but for lack of
// memory.
std::optional<RestorableChunks> read_restorable_chunks(std::istream& flac);

} // namespace morvanta
