#pragma once

#include "convert/sample_md5.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The format, length and sample MD5 that every correct decoding of a FLAC file has.
struct ExpectedAudio {
    unsigned sample_rate = 0;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    std::optional<std::uint64_t> samples; // nullopt when only the MD5 can tell
    Md5Digest md5{};
};

// Taken from STREAMINFO when it carries an MD5; otherwise libFLAC decodes the stream once to
// make one. Throws AudioFailure when there is no trustworthy answer (libFLAC's reason).
ExpectedAudio expected_audio_of(const std::string& flac_file);

// Throws AudioFailure, with a reason that starts with producer, unless the WAV at wav_file holds
// exactly the expected samples: channels, rate, length and the MD5 of its samples turned back
// into integers of the stream's depth.
void check_decoded_wav(const std::string& wav_file, const ExpectedAudio& expected,
                       std::string_view producer);

} // namespace morvanta
