#include "convert/audio_stream.hpp"
#include "convert/conversions.hpp"
#include "convert/format_choice.hpp"
#include "convert/sndfile_file.hpp"

#include <string>
#include <tuple>

namespace morvanta {

SoundFile open_audio_input(const std::string& input_file) {
    SoundFile input = SoundFile::open(input_file, SoundFileMode::read, SF_INFO{});
    if (!input.is_open()) {
        throw AudioFailure("cannot read the file: " + input.error_text());
    }
    return input;
}

void encode_flac(const SoundFile& input, const std::string& path, double compression_level,
                 AudioProgress* progress) {
    const SF_INFO& in_info = input.info();
    const int subtype = flac_subtype_for_wav(in_info.format);

    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = in_info.channels;
    out_info.format = SF_FORMAT_FLAC | subtype;
    SoundFile flac = SoundFile::open(path, SoundFileMode::write, out_info);
    if (!flac.is_open()) {
        throw AudioFailure("cannot create the FLAC file: " + flac.error_text());
    }
    // libsndfile starts the encoder with the first frame, so the level must be set before.
    double level = compression_level;
    if (sf_command(flac.handle(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) {
        throw AudioFailure("libsndfile refused the compression level " + std::to_string(level));
    }

    sf_count_t frames = 0;
    if (is_floating_point_format(in_info.format)) {
        // ±1.0 is full scale; louder samples are clipped rather than wrapped round.
        if (sf_command(flac.handle(), SFC_SET_CLIPPING, nullptr, SF_TRUE) != SF_TRUE) {
            throw AudioFailure("libsndfile refused to clip floating-point samples");
        }
        frames = copy_all_frames<double>(input, flac, progress);
    } else if (subtype == SF_FORMAT_PCM_16) {
        frames = copy_all_frames<short>(input, flac, progress);
    } else {
        frames = copy_all_frames<int>(input, flac, progress);
    }
    if (frames == 0) {
        // Without a frame libsndfile never starts the encoder and leaves an empty file; this
        // makes it write the stream header, giving a valid FLAC with no samples.
        // Its return value says nothing; the close below reports a failed header write.
        std::ignore = sf_command(flac.handle(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    if (const auto error = flac.close()) {
        throw AudioFailure("finishing the FLAC file failed: " + *error);
    }
}

} // namespace morvanta
