#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvanta {

// libsndfile subtype of the FLAC made from a WAV of this libsndfile format (its subtype bits
// decide): SF_FORMAT_PCM_16 for 16-bit and signed 8-bit samples, SF_FORMAT_PCM_24 for all
// others (unsigned 8-bit, 24- and 32-bit, floating point, companded, ADPCM).
int flac_subtype_for_wav(int wav_format);

// Whether samples of this libsndfile format are floating point (SF_FORMAT_FLOAT or _DOUBLE),
// whose ±1.0 is full scale.
bool is_floating_point_format(int format);

// libsndfile subtype of the WAV made from a FLAC of this libsndfile format: SF_FORMAT_PCM_16
// for 8- and 16-bit samples, SF_FORMAT_FLOAT for 32-bit ones, SF_FORMAT_PCM_24 for the rest.
int wav_subtype_for_flac(int flac_format);

enum class WavContainer {
    riff,         // a plain WAV: the audio, its header and a tag fit the 32-bit sizes
    rf64,         // too large for a plain WAV
    rf64_or_riff, // length unknown: RF64 that libsndfile turns into RIFF when it fits
};

// Container for a WAV output of frames x channels samples of bytes_per_sample bytes each;
// frames < 0 or libsndfile's SF_COUNT_MAX mean the length is unknown.
WavContainer choose_wav_container(std::int64_t frames, int channels, int bytes_per_sample);

// When the FLAC made from a WAV of this libsndfile format holds its samples bit for bit (16- and
// 24-bit integer PCM in a plain RIFF file), the bytes of the WAV's audio: frames x channels x
// bytes per sample. nullopt for every other WAV.
std::optional<std::uint64_t> exact_wav_data_bytes(int wav_format, int channels,
                                                  std::int64_t frames);

// Bytes one sample takes in a WAV of this libsndfile subtype.
int bytes_per_sample_of(int subtype);

} // namespace morvanta
