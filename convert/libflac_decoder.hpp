#pragma once

#include "convert/audio_progress.hpp"
#include "convert/flac_frames.hpp"
#include "convert/sample_md5.hpp"
#include "platform/input_file.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace morvanta {

// What STREAMINFO declares about a native or Ogg FLAC stream.
struct StreamInfo {
    AudioFormat format;
    std::uint64_t total_samples = 0; // 0 when the stream does not declare its length
    Md5Digest md5{};                 // all zeros when the encoder did not set it
};

// The STREAMINFO of a native or Ogg FLAC file, or nullopt when there is none to read.
std::optional<StreamInfo> read_stream_info(const InputFile& flac_file);

// The same, after decoding the first frame: throws AudioFailure when that frame cannot be read
// or its sample rate, channel count or depth is not STREAMINFO's (which a WAV would then carry).
std::optional<StreamInfo> read_stream_info_checked(const InputFile& flac_file);

// Decodes a native or Ogg FLAC file with libFLAC's stream decoder, block by block, into a WAV
// at output_file (16-bit up to 16 bits per sample, 24-bit up to 24, else 32-bit integer,
// samples left-justified; RF64 when too large). A stream that declares its length ends there:
// bytes after it are not its audio, and the MD5 is checked over the declared samples. Throws
// AudioFailure naming the first complaint (a decoding error, a frame whose format is not
// STREAMINFO's or changes midway, a stream cut short, a missing sample or an MD5 mismatch),
// OutputWriteFailure when the WAV cannot be written.
void decode_with_libflac(const InputFile& input_file, const std::string& output_file,
                         AudioProgress* progress);

// Format, length and MD5 of a stream's samples as libFLAC decodes them, nothing written.
struct DecodedStream {
    AudioFormat format;
    std::uint64_t samples = 0;
    Md5Digest md5{};
};

// Decodes input_file with libFLAC only to describe it; throws AudioFailure like
// decode_with_libflac.
DecodedStream scan_with_libflac(const InputFile& input_file);

} // namespace morvanta
