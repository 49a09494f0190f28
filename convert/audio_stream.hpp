#pragma once

#include "convert/audio_progress.hpp"
#include "convert/sndfile_file.hpp"
#include "platform/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace morvanta {

// A failure of the audio phase; what() is the description shown after the input's name.
struct AudioFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The output could not be written (a full disk, a size limit): another decoder would fail the
// same way, so this one is reported as it is.
struct OutputWriteFailure : AudioFailure {
    using AudioFailure::AudioFailure;
};

// Frames moved per read and write: enough to keep libsndfile and libFLAC busy, small enough
// that memory does not grow with the file.
inline constexpr sf_count_t frames_per_block = 16384;

inline sf_count_t read_frames(SNDFILE* file, short* data, sf_count_t frames) {
    return sf_readf_short(file, data, frames);
}
inline sf_count_t read_frames(SNDFILE* file, int* data, sf_count_t frames) {
    return sf_readf_int(file, data, frames);
}
inline sf_count_t read_frames(SNDFILE* file, float* data, sf_count_t frames) {
    return sf_readf_float(file, data, frames);
}
inline sf_count_t read_frames(SNDFILE* file, double* data, sf_count_t frames) {
    return sf_readf_double(file, data, frames);
}
inline sf_count_t write_frames(SNDFILE* file, const short* data, sf_count_t frames) {
    return sf_writef_short(file, data, frames);
}
inline sf_count_t write_frames(SNDFILE* file, const int* data, sf_count_t frames) {
    return sf_writef_int(file, data, frames);
}
inline sf_count_t write_frames(SNDFILE* file, const float* data, sf_count_t frames) {
    return sf_writef_float(file, data, frames);
}
inline sf_count_t write_frames(SNDFILE* file, const double* data, sf_count_t frames) {
    return sf_writef_double(file, data, frames);
}

// Whether libsndfile's frame count is a real length (streams may leave it unset).
inline bool length_is_declared(sf_count_t frames) {
    return frames >= 0 && frames != SF_COUNT_MAX;
}

// Takes no notice of the blocks a copy passes on.
struct IgnoreBlocks {
    template <typename Sample> void operator()(const Sample*, std::size_t) const {}
};

// Copies every frame of input to output block by block as Sample values, showing each block
// (its samples, interleaved) to on_block before it is written and counting it in progress (when
// given). Throws OutputWriteFailure when a write falls short, AudioFailure when the input reports
// an error, or when fewer frames arrive than the input declares. Returns the number of frames
// copied.
template <typename Sample, typename OnBlock = IgnoreBlocks>
sf_count_t copy_all_frames(const SoundFile& input, const SoundFile& output,
                           AudioProgress* progress = nullptr, OnBlock&& on_block = OnBlock{}) {
    const auto channels = static_cast<std::size_t>(input.info().channels);
    if (progress != nullptr) {
        const sf_count_t declared = input.info().frames;
        progress->start(length_is_declared(declared) && declared > 0
                            ? static_cast<std::uint64_t>(declared)
                            : 0);
    }
    std::vector<Sample> block(static_cast<std::size_t>(frames_per_block) * channels);
    sf_count_t copied = 0;
    for (;;) {
        // An interrupt may be waiting for the files this loop holds open to be let go.
        if (stop_requested()) {
            throw AudioFailure("stopped by an interrupt after " + std::to_string(copied) +
                               " frames");
        }
        const sf_count_t got = read_frames(input.handle(), block.data(), frames_per_block);
        // libsndfile clears its error at the start of every read, and a FLAC frame that fails
        // its CRC is still handed over (with the error set) by the read that decodes it: only a
        // look after each read sees it.
        if (got <= 0 || input.has_error()) {
            break;
        }
        if constexpr (std::is_floating_point_v<Sample>) {
            // Clipping takes care of infinities and huge values, but a NaN has no level at all
            // and makes the encoder fail; it is silence here.
            std::replace_if(
                block.begin(),
                block.begin() +
                    static_cast<std::ptrdiff_t>(got) * static_cast<std::ptrdiff_t>(channels),
                [](Sample value) { return std::isnan(value); }, Sample{0});
        }
        on_block(block.data(), static_cast<std::size_t>(got) * channels);
        const sf_count_t put = write_frames(output.handle(), block.data(), got);
        if (put != got) {
            std::string description = "writing the output failed after " +
                                      std::to_string(copied + std::max<sf_count_t>(put, 0)) +
                                      " frames";
            if (output.has_error()) {
                description += ": " + output.error_text();
            }
            throw OutputWriteFailure(description);
        }
        copied += got;
        if (progress != nullptr) {
            progress->advance(static_cast<std::uint64_t>(got));
        }
    }
    if (input.has_error()) {
        throw AudioFailure("reading the input failed after " + std::to_string(copied) +
                           " frames: " + input.error_text());
    }
    const sf_count_t declared = input.info().frames;
    if (length_is_declared(declared) && copied < declared) {
        throw AudioFailure("the input ended after " + std::to_string(copied) + " of " +
                           std::to_string(declared) + " frames");
    }
    return copied;
}

} // namespace morvanta
