#pragma once

#include "convert/decoded_check.hpp"

#include <stdexcept>
#include <string>

namespace morvanta {

struct ExternalDecoderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decodes input_file with `ffmpeg` into a 32-bit float WAV at output_file (a temporary file the
// caller owns), strips RIFF INFO lists and checks that the result holds exactly the stream's
// samples (format, length, MD5). Throws ExternalDecoderError with the user-facing reason.
void run_external_decoder(const std::string& input_file, const std::string& output_file,
                          ExpectedAudioOnce& expected);

} // namespace morvanta
