#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace morvanta {

// The tag phases. Both are best effort for their caller, who contains what they throw
// (std::exception) and keeps the audio either way.

// The WAV's text fields as Vorbis comments and one front cover (embedded picture or a cover
// file beside the input) into the FLAC, followed by riff_blocks (the WAV's chunk layout, see
// tags/riff_layout.hpp) as APPLICATION blocks, all in one save.
void transfer_tags_to_flac(const std::string& input_file, const std::string& output_file,
                           const std::vector<std::string>& riff_blocks = {});
// The same for the WAV that input reads; input_file names it, for the cover files beside it.
void transfer_tags_to_flac(std::istream& input, const std::string& input_file,
                           const std::string& output_file,
                           const std::vector<std::string>& riff_blocks = {});

// The FLAC's nine fields and first picture into the WAV's ID3v2.3 tag. Returns why the ID3v2
// writer could not write the text fields, for the warning line.
std::optional<std::string> transfer_tags_to_wav(const std::string& input_file,
                                                const std::string& output_file);
// The same for the FLAC that input reads.
std::optional<std::string> transfer_tags_to_wav(std::istream& input,
                                                const std::string& output_file);

// Whether TagLib and libFLAC's metadata interface are usable.
bool probe_tag_library();

} // namespace morvanta
