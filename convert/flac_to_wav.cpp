#include "convert/audio_stream.hpp"
#include "convert/conversions.hpp"
#include "convert/decoded_check.hpp"
#include "convert/flac_frames.hpp"
#include "convert/format_choice.hpp"
#include "convert/libflac_decoder.hpp"
#include "convert/sample_md5.hpp"
#include "convert/sndfile_file.hpp"
#include "convert/wav_output.hpp"

#include <new>
#include <optional>
#include <string>
#include <tuple>

namespace morvanta {

void decode_with_libsndfile(const InputFile& input_file, const std::string& path,
                            AudioProgress* progress, ExpectedAudioOnce& expected) {
    SoundFile input = open_audio_input(input_file);
    const SF_INFO& in_info = input.info();
    const int subtype = wav_subtype_for_flac(in_info.format);
    // A FLAC that does not declare its length shows as 0 frames; its WAV may still be large.
    const bool length_declared = length_is_declared(in_info.frames) && in_info.frames > 0;
    SoundFile wav = create_wav_output(path, in_info.samplerate, in_info.channels, subtype,
                                      length_declared ? in_info.frames : -1);

    // libsndfile takes the format from STREAMINFO whatever the frames say, passes over a wrong
    // MD5, and scales each frame by its own depth: the first frame is checked against
    // STREAMINFO, the frame headers that follow are checked on the hashing thread as the file
    // is decoded, and the samples are hashed on their way through.
    // A file named .flac that holds another format libsndfile reads (a WAV under the wrong name)
    // has no STREAMINFO to hold it to, and is converted as it is.
    const bool is_flac = (in_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    const std::optional<StreamInfo> stream =
        is_flac ? read_stream_info_checked(input_file) : std::nullopt;
    const bool md5_declared = stream && is_md5_set(stream->md5);
    const bool hash_samples = md5_declared && subtype != SF_FORMAT_FLOAT;
    std::optional<FlacFileFrameScan> frames;
    std::optional<BackgroundSampleMd5> background;
    if (stream) {
        frames.emplace(input_file, stream->format);
        background.emplace(stream->format.bits_per_sample, [&frames] {
            try {
                return frames->step();
            } catch (const std::bad_alloc&) {
                return false; // the scan stays unfinished, so libFLAC decides
            }
        });
    }
    const auto hash_block = [&background, hash_samples](const auto* samples, std::size_t count) {
        if (hash_samples) {
            background->add_left_justified(samples, count);
        }
    };
    sf_count_t decoded = 0;
    switch (subtype) {
    case SF_FORMAT_FLOAT:
        decoded = copy_all_frames<float>(input, wav, progress);
        break;
    case SF_FORMAT_PCM_16:
        decoded = copy_all_frames<short>(input, wav, progress, hash_block);
        break;
    default:
        decoded = copy_all_frames<int>(input, wav, progress, hash_block);
        break;
    }
    if (const auto error = wav.close()) {
        throw OutputWriteFailure("finishing the WAV file failed: " + *error);
    }
    // Everything has been read; a reader's close has nothing to report.
    std::ignore = input.close();
    if (background) {
        background->finish();
    }
    if (frames && !frames->confirms(static_cast<std::uint64_t>(decoded))) {
        // A frame that disagrees with STREAMINFO, or one the scan could not find: only an
        // exact decoding of the frames themselves can tell.
        throw ExactDecodingNeeded(
            frames->disagreement().value_or("the frame headers could not all be followed"));
    }
    if (hash_samples) {
        if (background->digest() != stream->md5) {
            throw AudioFailure("the samples libsndfile decoded do not match the stream's MD5");
        }
    } else if (md5_declared || (is_flac && !length_declared)) {
        // Float samples are checked by reading the WAV back; without a declared length,
        // libsndfile's "no error" after fewer frames than the stream holds (a truncated file)
        // looks like the end, and only the MD5 or a libFLAC pass can tell.
        check_decoded_wav(path, expected.get(), "libsndfile");
    }
}

} // namespace morvanta
