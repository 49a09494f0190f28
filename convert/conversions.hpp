#pragma once

#include "convert/audio_progress.hpp"
#include "convert/audio_stream.hpp"
#include "convert/decoded_check.hpp"
#include "convert/sndfile_file.hpp"
#include "convert/wav_data_length.hpp"
#include "platform/input_file.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace morvanta {

// The audio steps of the two conversions. Each writes into a file that the caller owns (a
// temporary output) and throws AudioFailure with a reason, or OutputWriteFailure when the output
// cannot be written; progress, when given, counts the frames as they go.

// The libsndfile path cannot vouch for a FLAC's audio, but libFLAC's exact decoding can decide:
// a frame disagrees with STREAMINFO, or the frame headers could not all be followed.
struct ExactDecodingNeeded : AudioFailure {
    using AudioFailure::AudioFailure;
};

// Something about an input that still converted, for a warning line under the success line.
struct ConversionWarning {
    enum class Kind {
        wav_length_unusable, // the WAV header's length is a placeholder; read to the file's end
        wav_ends_early,      // the WAV holds fewer frames than its header declares
    };
    Kind kind = Kind::wav_length_unusable;
    std::uint64_t frames_converted = 0;
    std::uint64_t frames_declared = 0; // wav_ends_early only

    friend bool operator==(const ConversionWarning&, const ConversionWarning&) = default;
};

// The input read through libsndfile; throws AudioFailure when libsndfile cannot read it. Of a
// RIFF or RF64 WAVE file whose format and audio are found (a WAV, whatever its name), libsndfile
// is shown only a clean header and the audio that the header declares; a WAVE file without audio
// after a format chunk is refused unread. The input must outlive the result.
SoundFile open_audio_input(const InputFile& input_file);

// A WAV input opened for its audio. When its header's length cannot be used as it stands,
// libsndfile is shown the whole frames that the file holds.
struct WavInput {
    SoundFile sound;
    DataLength length = DataLength::as_declared;
    std::uint64_t declared_frames = 0; // when cut_short

    // The warning that the input's length calls for once frames_converted frames were read.
    std::optional<ConversionWarning> length_warning(std::uint64_t frames_converted) const;
};

// A WAV input read through libsndfile as open_audio_input reads it; throws AudioFailure when it
// cannot be. A file that is not a RIFF or RF64 WAVE file goes to libsndfile as it is, which
// reads whatever it recognises. The input must outlive the result.
WavInput open_wav_input(const InputFile& input_file);

// The FLAC audio of input (16-bit from 8/16-bit input, otherwise 24-bit; floating-point samples
// clipped) at path, at the given libsndfile compression level (0 to 1). Returns the frames
// written.
sf_count_t encode_flac(const SoundFile& input, const std::string& path, double compression_level,
                       AudioProgress* progress);

// The WAV audio of a FLAC (16-bit, 24-bit or 32-bit float by the FLAC's depth; RF64 when too
// large) at path through libsndfile, checked against the stream's STREAMINFO and MD5, every frame
// header included. ExactDecodingNeeded sends the file to libFLAC, any other throw to the
// fallback decoders.
void decode_with_libsndfile(const InputFile& input_file, const std::string& path,
                            AudioProgress* progress, ExpectedAudioOnce& expected);

} // namespace morvanta
