#include "convert/wav_output.hpp"

#include "convert/audio_stream.hpp"
#include "convert/format_choice.hpp"

#include <tuple>

namespace morvanta {

SoundFile create_wav_output(const std::string& path, int sample_rate, int channels, int subtype,
                            std::int64_t frames) {
    const WavContainer container =
        choose_wav_container(frames, channels, bytes_per_sample_of(subtype));
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    // libsndfile would write a WAV over 4 GiB with wrapped sizes and no error.
    info.format = (container == WavContainer::riff ? SF_FORMAT_WAV : SF_FORMAT_RF64) | subtype;
    SoundFile wav = SoundFile::open(path, SoundFileMode::write, info);
    if (!wav.is_open()) {
        throw AudioFailure("cannot create the WAV file: " + wav.error_text());
    }
    if (container == WavContainer::rf64_or_riff) {
        // If refused, the file simply stays RF64, which holds any length.
        std::ignore = sf_command(wav.handle(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    return wav;
}

} // namespace morvanta
