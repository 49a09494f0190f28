#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace morvanta {

// What the first twelve bytes of a file say about it.
enum class RiffWaveHeader { present, absent, unreadable };

// Whether the file starts with "RIFF", a size and "WAVE". Never throws.
RiffWaveHeader _check_riff_wave_header(const std::string& wav_file_path);

// Renames every top-level "ID3 " chunk that holds an ID3v2 tag to "id3 ", in place (same size, so
// nothing moves). Walks the chunk headers the way TagLib 1.13 does, so that both see the same
// chunks: bounded by the real file length, stopping at an invalid id or a chunk that runs past the
// end. Returns how many were renamed, or nullopt on an I/O failure.
std::optional<std::size_t> _lower_case_id3_chunk_ids(const std::string& wav_file_path);

} // namespace morvanta
