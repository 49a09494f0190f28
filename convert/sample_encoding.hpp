#pragma once

#include "platform/input_file.hpp"

#include <optional>
#include <string>

namespace morvanta {

// Name of the subtype bits of a libsndfile format, as the SF_FORMAT_ constant without its
// prefix ("PCM_16", "FLOAT", "IMA_ADPCM"); "UNKNOWN" for a value sndfile.h does not define.
std::string sample_encoding_name(int format);

// Opens path with libsndfile just to learn its sample encoding name; nullopt when it cannot.
std::optional<std::string> read_sample_encoding_name(const std::string& path);
// The same for a file held open, opened as a conversion opens it (open_audio_input).
std::optional<std::string> read_sample_encoding_name(const InputFile& file);

} // namespace morvanta
