#pragma once

#include <string>

namespace morvanta {

// Best effort: the WAV's text fields as Vorbis comments and one front cover (embedded picture
// or a cover file beside the input) into the FLAC. Never throws, prints nothing.
void transfer_tags_to_flac(const std::string& input_file, const std::string& output_file);

// Best effort: the FLAC's nine fields and first picture into the WAV's ID3v2.3 tag. Never
// throws; prints only the ID3v2 writer's warning line.
void transfer_tags_to_wav(const std::string& input_file, const std::string& output_file);

// Whether TagLib and libFLAC's metadata interface are usable.
bool probe_tag_library();

} // namespace morvanta
