/*
 * Maps libsndfile format codes between WAV and FLAC sample subtypes, and sizes WAV outputs.
 * choose_wav_container takes the room a 32-bit RIFF size leaves after riff_header_and_tag_reserve,
 * divides it by the bytes of one frame, and so picks plain RIFF or RF64. exact_wav_data_bytes
 * gives the audio byte count for 16- and 24-bit integer WAVs. Both get their per-sample widths
 * from bytes_per_sample_of.
 */
#include "convert/format_choice.hpp"

#include "tags/riff_layout.hpp"

#include <sndfile.h>

#include <limits>

namespace morvanta {

namespace {

// The RIFF size field counts everything after its first 8 bytes; kept back from it is room for
// the header and a tag.
constexpr std::uint64_t riff_size_limit = std::numeric_limits<std::uint32_t>::max();

} // namespace

int flac_subtype_for_wav(int wav_format) {
    // Only the subtype bits are compared, so the major type (WAV, WAVEX, RF64) makes no
    // difference.
    switch (wav_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
        return SF_FORMAT_PCM_16;
    default:
        return SF_FORMAT_PCM_24;
    }
}

bool is_floating_point_format(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

int wav_subtype_for_flac(int flac_format) {
    switch (flac_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
        return SF_FORMAT_PCM_16;
    case SF_FORMAT_PCM_32:
        return SF_FORMAT_FLOAT;
    default:
        return SF_FORMAT_PCM_24;
    }
}

WavContainer choose_wav_container(std::int64_t frames, int channels, int bytes_per_sample) {
    // Returning here for zero or negative channels or sample size also keeps the division below
    // from dividing by zero.
    if (frames < 0 || frames == SF_COUNT_MAX || channels <= 0 || bytes_per_sample <= 0) {
        return WavContainer::rf64_or_riff;
    }
    const auto frame_bytes =
        static_cast<std::uint64_t>(channels) * static_cast<std::uint64_t>(bytes_per_sample);
    // The division rounds down, so a count of exactly most_frames still fits; for stereo 24-bit
    // audio frame_bytes is 6, and most_frames is a sixth of what the reserve leaves.
    const std::uint64_t most_frames = (riff_size_limit - riff_header_and_tag_reserve) / frame_bytes;
    return static_cast<std::uint64_t>(frames) <= most_frames ? WavContainer::riff
                                                             : WavContainer::rf64;
}

std::optional<std::uint64_t> exact_wav_data_bytes(int wav_format, int channels,
                                                  std::int64_t frames) {
    const int major = wav_format & SF_FORMAT_TYPEMASK;
    const int subtype = wav_format & SF_FORMAT_SUBMASK;
    // Any other major type or subtype, or an unknown length, gives nullopt.
    if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) ||
        (subtype != SF_FORMAT_PCM_16 && subtype != SF_FORMAT_PCM_24) || channels <= 0 ||
        frames < 0 || frames == SF_COUNT_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(channels) *
           static_cast<std::uint64_t>(bytes_per_sample_of(subtype));
}

int bytes_per_sample_of(int subtype) {
    switch (subtype & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_DOUBLE:
        return 8;
    // Anything else, PCM_32 and FLOAT among them, counts as 4 bytes.
    default:
        return 4;
    }
}

} // namespace morvanta
