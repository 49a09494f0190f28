#pragma once

#include "tags/metadata.hpp"

#include <istream>
#include <string>

namespace morvanta {

// The nine fields found in the first LIST/INFO chunk of a RIFF/WAVE file. Never throws, never
// prints; returns what it gathered before any failure.
Metadata read_riff_info(const std::string& wav_file_path);
// The same for the WAV that wav reads.
Metadata read_riff_info(std::istream& wav);

// Removes every LIST/INFO chunk, keeping all other chunks byte for byte and in order, and
// recomputes the RIFF size. Rewrites through a temporary file; silent on every failure, which
// leaves the file as it was.
void remove_riff_info_lists(const std::string& wav_file_path);

} // namespace morvanta
