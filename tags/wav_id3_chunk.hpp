#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// What TagLib 1.13 sees of a WAV's top-level chunks.
struct WavChunkView {
    bool id3_chunk_found = false; // an "ID3 " or "id3 " chunk, where TagLib looks for its tag
    std::streamoff walk_end = 0;  // the end of the last chunk it takes
};

// The chunks of the WAV open in file, length bytes long, walked as TagLib 1.13 walks them:
// bounded by the real length, stopping at an invalid id or a chunk that runs past the end.
// Nullopt on an I/O failure. Leaves the stream ready to seek.
std::optional<WavChunkView> view_chunks_like_taglib(std::istream& file, std::streamoff length);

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
std::vector<BytePatch> oversized_compressed_frames(const std::string& wav_file_path,
                                                   const std::vector<std::string_view>& kept_ids);

// Decides, frame by frame, what a reader of the tag gets: called with each frame's id (a 2.2
// tag's three-letter ids as TagLib renames them: TT2 as TIT2, PIC as APIC, ...) and the size its
// header declares.
using FrameChoice = std::function<bool(std::string_view id, std::uint64_t size)>;

// A WAV file of its own, in memory, for TagLib to read: a RIFF/WAVE header and one "id3 " chunk
// with the ID3v2 tag that TagLib reads from the file (the first "ID3 "/"id3 " chunk), holding
// only the frames that choose takes, in their order. The other frames are passed over by their
// sizes and never read, so what is read is bounded by what is taken. A compressed frame that
// would inflate past the bound is hidden as oversized_compressed_frames does. Nullopt when the
// file has no such tag or no frame is taken. Never throws.
std::optional<std::string> wav_with_chosen_frames(const std::string& wav_file_path,
                                                  const FrameChoice& choose);
// The same for the WAV that file reads.
std::optional<std::string> wav_with_chosen_frames(std::istream& file, const FrameChoice& choose);

} // namespace morvanta
