#include "convert/decoded_check.hpp"

#include "convert/audio_stream.hpp"
#include "convert/flac_frames.hpp"
#include "convert/libflac_decoder.hpp"
#include "convert/sndfile_file.hpp"

#include <cmath>
#include <tuple>
#include <vector>

namespace morvanta {

namespace {

// Whether the frame headers are all found, and all agree with STREAMINFO: a decoder's output
// is then held to the frames when it is held to STREAMINFO.
bool frames_confirm(const InputFile& flac_file, const StreamInfo& info) {
    FlacFileFrameScan frames(flac_file, info.format);
    frames.run_to_end();
    return frames.confirms(info.total_samples);
}

} // namespace

ExpectedAudio expected_audio_of(const InputFile& flac_file) {
    if (const auto info = read_stream_info(flac_file); info && is_md5_set(info->md5) &&
                                                       info->total_samples > 0 &&
                                                       frames_confirm(flac_file, *info)) {
        return {info->format, info->total_samples, info->md5};
    }
    const DecodedStream decoded = scan_with_libflac(flac_file);
    return {decoded.format, decoded.samples, decoded.md5};
}

void check_decoded_wav(const std::string& wav_file, const ExpectedAudio& expected,
                       std::string_view producer) {
    const std::string who(producer);
    SoundFile wav = SoundFile::open(wav_file, SoundFileMode::read, SF_INFO{});
    if (!wav.is_open()) {
        throw AudioFailure(who + " produced a WAV file that cannot be read: " + wav.error_text());
    }
    const SF_INFO& info = wav.info();
    if (expected.samples &&
        (info.frames < 0 || static_cast<std::uint64_t>(info.frames) != *expected.samples)) {
        throw AudioFailure(who + " produced " + std::to_string(info.frames) + " of " +
                           std::to_string(*expected.samples) + " frames");
    }
    if (static_cast<unsigned>(info.channels) != expected.format.channels) {
        throw AudioFailure(who + " produced " + std::to_string(info.channels) +
                           " channels instead of " + std::to_string(expected.format.channels));
    }
    if (static_cast<unsigned>(info.samplerate) != expected.format.sample_rate) {
        throw AudioFailure(who + " produced " + std::to_string(info.samplerate) +
                           " Hz instead of " + std::to_string(expected.format.sample_rate) + " Hz");
    }

    // libsndfile reads integer WAVs as exact fractions of full scale and float WAVs as they
    // are, so scaling to the stream's depth gives back its integers whenever the WAV holds them.
    const double scale = std::ldexp(1.0, static_cast<int>(expected.format.bits_per_sample) - 1);
    SampleMd5 md5(expected.format.bits_per_sample);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<double> block(static_cast<std::size_t>(frames_per_block) * channels);
    std::vector<std::int32_t> samples(block.size());
    for (;;) {
        const sf_count_t got = sf_readf_double(wav.handle(), block.data(), frames_per_block);
        if (got <= 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(got) * channels;
        for (std::size_t i = 0; i < count; ++i) {
            // Rounding would let a decoder that is close but not exact pass the MD5, and its
            // samples are the ones the WAV keeps, so each must already be a whole value in range.
            const double value = block[i] * scale;
            if (value != std::nearbyint(value) || value < -scale || value > scale - 1) {
                throw AudioFailure(who + " produced samples that are not exact " +
                                   std::to_string(expected.format.bits_per_sample) + "-bit values");
            }
            samples[i] = static_cast<std::int32_t>(value);
        }
        md5.add(samples.data(), count);
    }
    if (wav.has_error()) {
        throw AudioFailure(who + " produced a WAV file that cannot be read: " + wav.error_text());
    }
    // Only read, so the close cannot lose anything that matters here.
    std::ignore = wav.close();
    if (md5.digest() != expected.md5) {
        throw AudioFailure("the samples " + who + " produced do not match the stream's MD5");
    }
}

} // namespace morvanta
