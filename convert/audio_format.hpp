#pragma once

namespace morvanta {

// What one WAV file can hold only one of: the sample rate, channel count and depth of a stream
// or of one of its frames.
struct AudioFormat {
    unsigned sample_rate = 0;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

} // namespace morvanta
