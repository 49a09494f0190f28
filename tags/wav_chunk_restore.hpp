#pragma once

#include <istream>
#include <string>

namespace morvanta {

// Gives the new WAV at wav_path the chunks that the FLAC at flac_path stores for it in riff
// blocks (tags/riff_layout.hpp), in their places around the audio; does nothing when the FLAC has
// none, or none that parse and match its audio. The WAV is rewritten through a temporary file
// with its audio streamed, as RF64 (the stored chunks after "ds64") when it was RF64 already or
// would otherwise leave no room for a tag in the 32-bit sizes. Throws std::runtime_error when a
// file cannot be read or written; the WAV then stays as it was.
void restore_wav_chunks(const std::string& flac_path, const std::string& wav_path);
// The same for the FLAC that flac reads.
void restore_wav_chunks(std::istream& flac, const std::string& wav_path);

} // namespace morvanta
