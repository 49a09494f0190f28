#pragma once

#include "convert/audio_progress.hpp"
#include "convert/decoded_check.hpp"
#include "convert/sndfile_file.hpp"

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

// The input opened for reading through libsndfile; throws AudioFailure when it cannot be.
SoundFile open_audio_input(const std::string& input_file);

// The FLAC audio of input (16-bit from 8/16-bit input, otherwise 24-bit; floating-point samples
// clipped) at path, at the given libsndfile compression level (0 to 1).
void encode_flac(const SoundFile& input, const std::string& path, double compression_level,
                 AudioProgress* progress);

// The WAV audio of a FLAC (16-bit, 24-bit or 32-bit float by the FLAC's depth; RF64 when too
// large) at path through libsndfile, checked against the stream's STREAMINFO and MD5, every frame
// header included. ExactDecodingNeeded sends the file to libFLAC, any other throw to the
// fallback decoders.
void decode_with_libsndfile(const std::string& input_file, const std::string& path,
                            AudioProgress* progress, ExpectedAudioOnce& expected);

} // namespace morvanta
