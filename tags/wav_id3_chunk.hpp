#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// Renames every top-level "ID3 " chunk that holds an ID3v2 tag to "id3 ", in place (same size, so
// nothing moves). Walks the chunk headers the way TagLib 1.13 does, so that both see the same
// chunks: bounded by the real file length, stopping at an invalid id or a chunk that runs past the
// end. Returns how many were renamed, or nullopt on an I/O failure.
std::optional<std::size_t> _lower_case_id3_chunk_ids(const std::string& wav_file_path);

// Bytes that a reader is shown in place of the file's own, starting at offset.
struct BytePatch {
    std::int64_t offset = 0;
    std::string bytes;
    friend bool operator==(const BytePatch&, const BytePatch&) = default;
};

// The most a zlib-compressed ID3v2 frame may inflate to, and all of them in one tag together:
// the largest FLAC metadata block, so nothing larger could be carried anyway.
inline constexpr std::uint64_t max_inflated_frame_bytes = std::uint64_t{1} << 24;

// TagLib inflates every compressed frame of a tag whole, so a few kilobytes can claim gigabytes.
// Finds, in the ID3v2 tag that TagLib reads from the WAV (the first "ID3 "/"id3 " chunk), every
// compressed frame that is not among kept_ids, that inflates to more than the bound, or that
// would take the tag's compressed frames together past it, and returns patches that turn each
// into an uncompressed frame of the same size with an unknown id, which a reader then skips.
// When the tag cannot be walked frame by frame (unsynchronisation of a whole 2.3 tag), a patch
// hides the whole tag instead. Empty when nothing needs hiding or zlib is not at hand. Never
// throws.
std::vector<BytePatch> _oversized_compressed_frames(const std::string& wav_file_path,
                                                    const std::vector<std::string_view>& kept_ids);

} // namespace morvanta
