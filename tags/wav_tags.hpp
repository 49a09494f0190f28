#pragma once

#include "tags/cover_picture.hpp"
#include "tags/metadata.hpp"

#include <istream>
#include <optional>
#include <string>

namespace morvanta {

// INFO fields, then ID3v2 values (which win, in place). Never throws, prints nothing.
Metadata read_wav_metadata(const std::string& wav_file_path);
// The same for the WAV that wav reads.
Metadata read_wav_metadata(std::istream& wav);

// The first picture (APIC) frame of the WAV's ID3v2 tag in tag order; nullopt when there is
// none or the tag cannot be read. Never throws.
std::optional<CoverPicture> read_first_wav_picture(const std::string& wav_file_path);
// The same for the WAV that in reads.
std::optional<CoverPicture> read_first_wav_picture(std::istream& in);

} // namespace morvanta
