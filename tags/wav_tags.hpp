#pragma once

#include "tags/cover_picture.hpp"
#include "tags/metadata.hpp"

#include <optional>
#include <string>

namespace morvanta {

// INFO fields, then ID3v2 values (which win, in place). Never throws, prints nothing.
Metadata _read_wav_metadata(const std::string& wav_file_path);

// The first picture (APIC) frame of the WAV's ID3v2 tag in tag order; nullopt when there is
// none or the tag cannot be read. Never throws.
std::optional<CoverPicture> _read_first_wav_picture(const std::string& wav_file_path);

} // namespace morvanta
