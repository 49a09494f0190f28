#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace morvanta {

// The tag phases. Both are best effort for their caller, who contains what they throw
// (std::exception) and keeps the audio either way.

// The WAV's text fields as Vorbis comments and one front cover (embedded picture or a cover
// file beside the input) into the FLAC, followed by the WAV's chunk layout as riff APPLICATION
// blocks (tags/riff_layout.hpp) when riff_data_bytes gives the size of the data chunk whose
// samples the FLAC keeps bit for bit, all in one save.
void transfer_tags_to_flac(const std::string& input_file, const std::string& output_file,
                           std::optional<std::uint64_t> riff_data_bytes = std::nullopt);
// The same for the WAV that input reads; input_file names it, for the cover files beside it.
void transfer_tags_to_flac(std::istream& input, const std::string& input_file,
                           const std::string& output_file,
                           std::optional<std::uint64_t> riff_data_bytes = std::nullopt);

// The FLAC's nine fields and, with them, its first picture into a new ID3v2.3 tag in the WAV,
// which must have none. Throws Id3WriteFailure (tags/id3v2_writer.hpp) when the tag cannot be
// written, for the warning line.
void transfer_tags_to_wav(const std::string& input_file, const std::string& output_file);
// The same for the FLAC that input reads.
void transfer_tags_to_wav(std::istream& input, const std::string& output_file);

// Whether TagLib and libFLAC's metadata interface are usable.
bool probe_tag_library();

} // namespace morvanta
