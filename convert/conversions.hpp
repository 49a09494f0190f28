#pragma once

#include "convert/conversion_result.hpp"
#include "platform/atomic_output.hpp"

#include <string>

namespace morvanta {

// WAV -> FLAC (16-bit from 8/16-bit input, otherwise 24-bit) at the given libsndfile
// compression level, then the tag and cover phase; the result goes under one of output's names.
// Never throws.
ConversionResult convert_wav_to_flac(const std::string& input_file, const OutputNames& output,
                                     double compression_level = 0.625);

// FLAC -> WAV (16-bit, 24-bit or 32-bit float by the FLAC's depth) through libsndfile, with the
// external decoder and then libFLAC (16-, 24- or 32-bit integer WAV) as fallbacks, then the tag
// and picture phase; the result goes under one of output's names. Never throws.
ConversionResult convert_flac_to_wav(const std::string& input_file, const OutputNames& output);

} // namespace morvanta
