#include "convert/audio_stream.hpp"
#include "convert/conversions.hpp"
#include "convert/decoded_check.hpp"
#include "convert/external_decoder.hpp"
#include "convert/format_choice.hpp"
#include "convert/libflac_decoder.hpp"
#include "convert/library_flags.hpp"
#include "convert/sample_encoding.hpp"
#include "convert/sndfile_file.hpp"
#include "platform/atomic_output.hpp"
#include "platform/console_text.hpp"
#include "platform/paths.hpp"
#include "tags/tag_transfer.hpp"

#include <array>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <tuple>

namespace morvanta {

namespace {

// Writes the WAV audio of input_file to path through libsndfile. Throws on any failure, which
// sends the file to the external decoder.
void decode_with_libsndfile(const std::string& input_file, const std::string& path) {
    SoundFile input = SoundFile::open(input_file, SoundFileMode::read, SF_INFO{});
    if (!input.is_open()) {
        throw AudioFailure("cannot read the file: " + input.error_text());
    }
    const SF_INFO& in_info = input.info();
    const int subtype = wav_subtype_for(sample_encoding_name(in_info.format));

    int major = SF_FORMAT_WAV;
    // A FLAC that does not declare its length shows as 0 frames; its WAV may still be large.
    const bool length_declared = length_is_declared(in_info.frames) && in_info.frames > 0;
    const WavContainer container = choose_wav_container(
        length_declared ? in_info.frames : -1, in_info.channels, bytes_per_sample_of(subtype));
    if (container != WavContainer::riff) {
        // libsndfile would write a WAV over 4 GiB with wrapped sizes and no error.
        major = SF_FORMAT_RF64;
    }
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = in_info.channels;
    out_info.format = major | subtype;
    SoundFile wav = SoundFile::open(path, SoundFileMode::write, out_info);
    if (!wav.is_open()) {
        throw AudioFailure("cannot create the WAV file: " + wav.error_text());
    }
    if (container == WavContainer::rf64_or_riff) {
        // If refused, the file simply stays RF64, which holds any length.
        std::ignore = sf_command(wav.handle(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }

    // libsndfile takes the format from STREAMINFO whatever the frames say, passes over a wrong
    // MD5, and scales each frame by its own depth: the first frame is checked against
    // STREAMINFO, and the samples are hashed on their way through.
    const std::optional<StreamInfo> stream = read_stream_info_checked(input_file);
    const bool md5_declared = stream && is_md5_set(stream->md5);
    std::optional<SampleMd5> md5;
    if (md5_declared && subtype != SF_FORMAT_FLOAT) {
        md5.emplace(stream->bits_per_sample);
    }
    const auto hash_block = [&md5](const auto* samples, std::size_t count) {
        if (md5) {
            md5->add_left_justified(samples, count);
        }
    };
    switch (subtype) {
    case SF_FORMAT_FLOAT:
        std::ignore = copy_all_frames<float>(input, wav);
        break;
    case SF_FORMAT_PCM_16:
        std::ignore = copy_all_frames<short>(input, wav, hash_block);
        break;
    default:
        std::ignore = copy_all_frames<int>(input, wav, hash_block);
        break;
    }
    if (const auto error = wav.close()) {
        throw OutputWriteFailure("finishing the WAV file failed: " + *error);
    }
    // Everything has been read; a reader's close has nothing to report.
    std::ignore = input.close();
    if (md5) {
        if (md5->digest() != stream->md5) {
            throw AudioFailure("the samples libsndfile decoded do not match the stream's MD5");
        }
    } else if (md5_declared || !length_declared) {
        // Float samples are checked by reading the WAV back; without a declared length,
        // libsndfile's "no error" after fewer frames than the stream holds (a truncated file)
        // looks like the end, and only the MD5 or a libFLAC pass can tell.
        check_decoded_wav(path, expected_audio_of(input_file), "libsndfile");
    }
}

// The fallbacks for a FLAC that libsndfile cannot decode completely: ffmpeg, then libFLAC.
void decode_with_fallbacks(const std::string& input_file, const std::string& path) {
    try {
        run_external_decoder(input_file, path);
        return;
    } catch (const ExternalDecoderError& ffmpeg_failure) {
        // On Windows an interrupt ends ffmpeg and waits for this conversion to give up.
        if (interrupt_requested()) {
            throw AudioFailure("stopped by an interrupt");
        }
        std::cout << text::using_libflac << std::endl;
        try {
            decode_with_libflac(input_file, path);
        } catch (const OutputWriteFailure&) {
            throw;
        } catch (const AudioFailure& libflac_failure) {
            throw AudioFailure(std::string(ffmpeg_failure.what()) +
                               "; libFLAC: " + libflac_failure.what());
        }
    }
}

// The tag library takes an RF64 file for damaged RIFF and breaks it when saving, so only a
// file that starts as plain RIFF gets tags.
bool is_plain_riff(const std::string& path) {
    std::ifstream file(path_from_utf8(path), std::ios::binary);
    std::array<char, 4> magic{};
    file.read(magic.data(), magic.size());
    return file && magic == std::array<char, 4>{'R', 'I', 'F', 'F'};
}

} // namespace

ConversionResult convert_flac_to_wav(const std::string& input_file,
                                     const OutputNames& output_names) {
    try {
        AtomicOutput output(output_names, ".wav");
        try {
            decode_with_libsndfile(input_file, output.temp_path());
        } catch (const OutputWriteFailure&) {
            throw;
        } catch (const std::exception&) {
            // The primary path's reason is not shown: the fallbacks decide the outcome.
            decode_with_fallbacks(input_file, output.temp_path());
        }
        if (TAG_LIBRARY_AVAILABLE && is_plain_riff(output.temp_path())) {
            transfer_tags_to_wav(input_file, output.temp_path());
        }
        output.commit();
        return ConversionResult::succeeded(output.committed_path());
    } catch (const std::exception& error) {
        return ConversionResult::failed(input_file, error.what());
    }
}

} // namespace morvanta
