#include "convert/audio_stream.hpp"
#include "convert/conversions.hpp"
#include "convert/format_choice.hpp"
#include "convert/sndfile_file.hpp"
#include "convert/wav_data_length.hpp"

#include <FLAC/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace morvanta {

namespace {

// A WAV as libsndfile is shown it: a clean header, then the audio that the file holds (whole
// frames when its header's length cannot be used), read from the file as they are asked for.
class RepairedWav final : public SoundSource {
  public:
    RepairedWav(const InputFile& file, const WavDataLayout& layout)
        : file_(file), header_(clean_wav_header(layout)), audio_offset_(layout.data_offset),
          length_(static_cast<sf_count_t>(header_.size() + layout.present_bytes)) {}

    sf_count_t length() override { return length_; }

    sf_count_t seek(sf_count_t offset, int whence) override {
        const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0;
        if (base + offset < 0) {
            return -1;
        }
        position_ = base + offset;
        return position_;
    }

    sf_count_t read(void* destination, sf_count_t count) override {
        auto* out = static_cast<std::uint8_t*>(destination);
        const sf_count_t wanted = std::clamp<sf_count_t>(length_ - position_, 0, count);
        sf_count_t done = 0;
        const auto header_size = static_cast<sf_count_t>(header_.size());
        if (position_ < header_size) {
            done = std::min(wanted, header_size - position_);
            std::memcpy(out, header_.data() + position_, static_cast<std::size_t>(done));
        }
        if (done < wanted) {
            // A file that has shrunk since it was measured gives fewer bytes; libsndfile then
            // gives fewer frames than the header declares, which the copy reports.
            done += static_cast<sf_count_t>(
                file_
                    .read_into(audio_offset_ +
                                   static_cast<std::uint64_t>(position_ + done - header_size),
                               {out + done, static_cast<std::size_t>(wanted - done)})
                    .value_or(0));
        }
        position_ += done;
        return done;
    }

    sf_count_t tell() override { return position_; }

  private:
    const InputFile& file_;
    std::string header_;
    std::uint64_t audio_offset_ = 0;
    sf_count_t length_ = 0;
    sf_count_t position_ = 0;
};

} // namespace

std::optional<ConversionWarning> WavInput::length_warning(std::uint64_t frames_converted) const {
    switch (length) {
    case DataLength::unusable:
        return ConversionWarning{ConversionWarning::Kind::wav_length_unusable, frames_converted, 0};
    case DataLength::cut_short:
        return ConversionWarning{ConversionWarning::Kind::wav_ends_early, frames_converted,
                                 declared_frames};
    case DataLength::as_declared:
        break;
    }
    return std::nullopt;
}

namespace {

// libsndfile is shown the format chunk and the audio of a WAVE file, never its other chunks: the
// LIST parser of libsndfile 1.2 goes round for ever on a sub-chunk whose size wraps round to a
// step backwards, so that a file of 64 bytes would hold up the whole batch, and nothing in those
// chunks is needed for the audio. Where the length holds, every declared byte is shown, as
// libsndfile would read it from the file itself.
SoundFile open_wave_audio(const InputFile& input_file, const WavDataLayout& layout) {
    WavDataLayout shown = layout;
    if (layout.length == DataLength::as_declared) {
        shown.present_bytes = layout.declared_bytes_present;
    }
    SoundFile sound = SoundFile::open_source(std::make_unique<RepairedWav>(input_file, shown));
    if (!sound.is_open()) {
        throw AudioFailure("cannot read the file: " + sound.error_text());
    }
    return sound;
}

// A WAVE file whose chunks come to no audio: libsndfile would walk them only to find none.
void refuse_wave_without_audio(std::istream& file, std::uint64_t length) {
    if (find_wave_chunks(file, length) == WaveChunks::no_audio) {
        throw AudioFailure("cannot read the file: no audio chunk follows a format chunk");
    }
}

// A file whose audio layout read_wav_data_layout could not give: a WAVE file in a sample format
// whose frames are not measured here still shows libsndfile only its audio; anything else that
// is not a WAVE file without audio goes to libsndfile as it is.
SoundFile open_without_measured_layout(const InputFile& input_file, std::istream& file) {
    if (const std::optional<WavDataLayout> audio = read_wav_audio_bytes(file, input_file.size())) {
        return open_wave_audio(input_file, *audio);
    }
    refuse_wave_without_audio(file, input_file.size());
    SoundFile input = SoundFile::open_source(std::make_unique<InputFileSource>(input_file));
    if (!input.is_open()) {
        throw AudioFailure("cannot read the file: " + input.error_text());
    }
    return input;
}

} // namespace

WavInput open_wav_input(const InputFile& input_file) {
    // The layout is read from the same open file that libsndfile then reads the audio from, so
    // that one file's header is never paired with another's audio.
    InputFileStream file(input_file);
    const std::optional<WavDataLayout> layout = read_wav_data_layout(file, input_file.size());
    if (!layout) {
        return WavInput{open_without_measured_layout(input_file, file), DataLength::as_declared, 0};
    }
    return WavInput{open_wave_audio(input_file, *layout), layout->length, layout->declared_frames};
}

SoundFile open_audio_input(const InputFile& input_file) {
    InputFileStream file(input_file);
    if (const std::optional<WavDataLayout> layout = read_wav_data_layout(file, input_file.size())) {
        return open_wave_audio(input_file, *layout);
    }
    return open_without_measured_layout(input_file, file);
}

sf_count_t encode_flac(const SoundFile& input, const std::string& path, double compression_level,
                       AudioProgress* progress) {
    const SF_INFO& in_info = input.info();
    const int subtype = flac_subtype_for_wav(in_info.format);

    // libsndfile starts libFLAC's encoder for streamable FLAC, which refuses a rate that a frame
    // header cannot name (above 65535 Hz only whole tens of Hz); libsndfile then writes nothing
    // and reports no error.
    if (in_info.samplerate <= 0 ||
        !FLAC__format_sample_rate_is_subset(static_cast<std::uint32_t>(in_info.samplerate))) {
        throw AudioFailure("FLAC cannot store audio at " + std::to_string(in_info.samplerate) +
                           " Hz");
    }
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
    return frames;
}

} // namespace morvanta
