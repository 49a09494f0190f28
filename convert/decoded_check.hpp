#pragma once

#include "convert/audio_format.hpp"
#include "convert/sample_md5.hpp"
#include "platform/input_file.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The format, length and sample MD5 that every correct decoding of a FLAC file has.
struct ExpectedAudio {
    AudioFormat format;
    std::optional<std::uint64_t> samples; // nullopt when only the MD5 can tell
    Md5Digest md5{};
};

// Taken from STREAMINFO when it carries an MD5 and the length, and every frame header is found
// to agree with it; otherwise libFLAC decodes the stream once to make them. Throws AudioFailure
// when there is no trustworthy answer (libFLAC's reason).
ExpectedAudio expected_audio_of(const InputFile& flac_file);

// expected_audio_of for one file, worked out when first asked for and kept: a FLAC that every
// decoder fails is checked up to three times, and without an MD5 each answer costs a decoding.
// The file must outlive it.
class ExpectedAudioOnce {
  public:
    explicit ExpectedAudioOnce(const InputFile& flac_file) : flac_file_(flac_file) {}
    // Throws AudioFailure as expected_audio_of does, each time it is asked.
    const ExpectedAudio& get() {
        if (!value_) {
            value_ = expected_audio_of(flac_file_);
        }
        return *value_;
    }

  private:
    const InputFile& flac_file_;
    std::optional<ExpectedAudio> value_;
};

// Throws AudioFailure, with a reason that starts with producer, unless the WAV at wav_file holds
// exactly the expected samples: channels, rate, length and the MD5 of its samples turned back
// into integers of the stream's depth.
void check_decoded_wav(const std::string& wav_file, const ExpectedAudio& expected,
                       std::string_view producer);

} // namespace morvanta
