#pragma once

#include "tags/cover_picture.hpp"
#include "tags/metadata.hpp"

#include <optional>
#include <string>

namespace morvanta {

// INFO fields, then ID3v2 values (which win, in place). Never throws, prints nothing.
Metadata _read_wav_metadata(const std::string& wav_file_path);

// Writes the record into the WAV's ID3v2 tag (created when absent) and saves it as ID3v2.3 in
// an "id3 " chunk. On failure prints one "  Warning: Could not write ID3v2 tags: ..." line.
void _write_id3v2_to_wav(const std::string& wav_file_path, const Metadata& metadata);

// The first picture (APIC) frame of the WAV's ID3v2 tag in tag order; nullopt when there is
// none or the tag cannot be read. Never throws.
std::optional<CoverPicture> _read_first_wav_picture(const std::string& wav_file_path);

// Adds picture as a front-cover APIC frame (UTF-8, type 3, description "Cover") only when the
// WAV already has an ID3v2 tag, and saves it as ID3v2.3. Returns whether it was saved; never
// throws, prints nothing.
bool _add_cover_to_wav(const std::string& wav_file_path, const CoverPicture& picture);

} // namespace morvanta
