#pragma once

#include "convert/sndfile_file.hpp"

#include <cstdint>
#include <string>

namespace morvanta {

// A new WAV at path for samples of the given libsndfile subtype: plain RIFF when frames (the
// length, negative when unknown) fits 32-bit sizes, RF64 when it does not, and RF64 that
// libsndfile turns back into RIFF at the end when the length is unknown. Throws AudioFailure when
// the file cannot be created.
SoundFile create_wav_output(const std::string& path, int sample_rate, int channels, int subtype,
                            std::int64_t frames);

} // namespace morvanta
