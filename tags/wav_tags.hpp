#pragma once

#include "tags/metadata.hpp"

#include <string>

namespace morvanta {

// INFO fields, then ID3v2 values (which win, in place). Never throws, prints nothing.
Metadata _read_wav_metadata(const std::string& wav_file_path);

// Writes the record into the WAV's ID3v2 tag (created when absent) and saves it as ID3v2.3 in
// an "id3 " chunk. On failure prints one "  Warning: Could not write ID3v2 tags: ..." line.
void _write_id3v2_to_wav(const std::string& wav_file_path, const Metadata& metadata);

} // namespace morvanta
