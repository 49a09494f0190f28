#pragma once

#include "convert/audio_stream.hpp"
#include "convert/decoded_check.hpp"
#include "platform/input_file.hpp"

#include <string>

namespace morvanta {

// Why ffmpeg did not give the input's audio: it was not given the file, it failed, or what it
// wrote is not the stream's audio.
struct ExternalDecoderFailure : AudioFailure {
    using AudioFailure::AudioFailure;
};

// The input as ffmpeg may be given it: a regular file held open whose own first bytes are a
// FLAC stream ("fLaC", after an ID3v2 tag if there is one) or an Ogg stream ("OggS"), with the
// demuxer that reads that stream. Anything else would let ffmpeg guess the format, and some
// formats (a playlist) make it read other files. The file must outlive it.
struct ExternalDecoderInput {
    const InputFile& file;
    std::string demuxer; // "flac" or "ogg"
};

// Checks input_file for ffmpeg; throws ExternalDecoderFailure saying why it is not given to it.
ExternalDecoderInput check_for_external_decoder(const InputFile& input_file);

// Decodes input with `ffmpeg` (its demuxer forced, only local files allowed, reading the file
// that was checked) into a 32-bit float WAV at output_file (a temporary file the caller owns),
// strips RIFF INFO lists and checks that the result holds exactly the stream's samples (format,
// length, MD5). Where ffmpeg can only be given the file's name, the result counts only when the
// name still leads to the file held open once ffmpeg has ended. Throws ExternalDecoderFailure with
// the user-facing reason.
void run_external_decoder(const ExternalDecoderInput& input, const std::string& output_file,
                          ExpectedAudioOnce& expected);

} // namespace morvanta
