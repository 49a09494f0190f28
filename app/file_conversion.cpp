#include "app/file_conversion.hpp"

#include "app/console_text.hpp"
#include "convert/audio_stream.hpp"
#include "convert/conversions.hpp"
#include "convert/decoded_check.hpp"
#include "convert/external_decoder.hpp"
#include "convert/format_choice.hpp"
#include "convert/libflac_decoder.hpp"
#include "platform/bytes.hpp"
#include "platform/interrupt.hpp"
#include "tags/id3v2_writer.hpp"
#include "tags/tag_transfer.hpp"
#include "tags/wav_chunk_restore.hpp"

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace morvanta {

namespace {

void report_line(const ReportLine& report, std::string_view line) {
    if (report) {
        report(line);
    }
}

// The tag phases are best effort: whatever goes wrong inside one ends that phase and leaves the
// audio that the conversion wrote. A WAV that did not get its ID3v2 tag says so in the report;
// every other failure stays quiet. Only std::exception is contained here; anything else is a
// fault of this program and must not pass for a damaged tag.
template <typename Phase> void contain_best_effort(const ReportLine& report, Phase&& phase) {
    try {
        phase();
    } catch (const Id3WriteFailure& failure) {
        report_line(report, std::string(text::id3_warning_prefix) + failure.what());
    } catch (const std::exception&) {
        // Deliberately silent: a conversion's result never depends on its tags.
    }
}

// One decoder of a FLAC: the line that announces it on the report (none for the first), how
// its reason is named after another's in the failure message, a check that may find the input
// is not for it (by throwing, before it is announced), and the decoding itself.
struct FlacDecoder {
    std::string_view notice;
    std::string_view reason_name;
    std::function<void()> check;
    std::function<void()> decode;
};

// The decoders are tried in turn, each as the input fails the one before: libsndfile, then
// ffmpeg, then libFLAC; straight to libFLAC when the frames themselves are in doubt. The first's
// reason is not shown: the fallbacks decide the outcome.
void decode_flac_audio(const InputFile& input_file, const std::string& wav,
                       const ReportLine& report, AudioProgress* progress) {
    ExpectedAudioOnce expected(input_file);
    std::optional<ExternalDecoderInput> ffmpeg_input;
    const std::array<FlacDecoder, 3> decoders{{
        {{}, {}, {}, [&] { decode_with_libsndfile(input_file, wav, progress, expected); }},
        {text::using_ffmpeg,
         {},
         [&] { ffmpeg_input.emplace(check_for_external_decoder(input_file)); },
         [&] { run_external_decoder(*ffmpeg_input, wav, expected); }},
        {text::using_libflac,
         "libFLAC: ",
         {},
         [&] { decode_with_libflac(input_file, wav, progress); }},
    }};
    constexpr std::size_t exact_decoder = 2;
    std::string reasons;
    for (std::size_t next = 0; next < decoders.size();) {
        const FlacDecoder& decoder = decoders[next++];
        try {
            if (decoder.check) {
                decoder.check();
            }
            if (!decoder.notice.empty()) {
                report_line(report, decoder.notice);
            }
            decoder.decode();
            return;
        } catch (const OutputWriteFailure&) {
            throw; // every decoder would meet the same full disk
        } catch (const ExactDecodingNeeded&) {
            // What the frames hold is for libFLAC to decide; ffmpeg would only guess again.
            next = exact_decoder;
        } catch (const std::exception& failure) {
            // An interrupt waits for this conversion to give up, not for the next decoder.
            if (stop_requested()) {
                throw AudioFailure("stopped by an interrupt");
            }
            if (&decoder != &decoders.front()) {
                reasons +=
                    (reasons.empty() ? std::string() : "; " + std::string(decoder.reason_name)) +
                    failure.what();
            }
        }
    }
    throw AudioFailure(reasons);
}

} // namespace

ConversionResult convert_wav_to_flac(const InputFile& input, const OutputNames& names,
                                     const ConversionSettings& settings, const ReportLine& report,
                                     AudioProgress* progress) {
    try {
        WavInput wav = open_wav_input(input);
        // The permission bits are read through the open input too.
        AtomicOutput output(names, ".flac", input.path_for_child());
        const sf_count_t frames =
            encode_flac(wav.sound, output.temp_path(), settings.compression_level, progress);
        // Everything has been read; a reader's close has nothing to report.
        std::ignore = wav.sound.close();
        if (settings.tags_usable) {
            contain_best_effort(report, [&] {
                // The WAV's chunks only where the FLAC keeps its samples bit for bit: elsewhere
                // their sample positions and formats would describe other audio.
                const SF_INFO& info = wav.sound.info();
                InputFileStream tags(input);
                transfer_tags_to_flac(
                    tags, input.path(), output.temp_path(),
                    exact_wav_data_bytes(info.format, info.channels, info.frames));
            });
        }
        output.commit();
        ConversionResult result = ConversionResult::succeeded(output.committed_path());
        if (const auto warning = wav.length_warning(static_cast<std::uint64_t>(frames))) {
            result.warnings.push_back(*warning);
        }
        return result;
    } catch (const std::exception& error) {
        return ConversionResult::failed(input.path(), error.what());
    }
}

ConversionResult convert_flac_to_wav(const InputFile& input, const OutputNames& names,
                                     const ConversionSettings& settings, const ReportLine& report,
                                     AudioProgress* progress) {
    try {
        // The permission bits are read through the open input too.
        AtomicOutput output(names, ".wav", input.path_for_child());
        decode_flac_audio(input, output.temp_path(), report, progress);
        if (settings.tags_usable) {
            contain_best_effort(report, [&] {
                InputFileStream flac(input);
                restore_wav_chunks(flac, output.temp_path());
            });
        }
        // Only a plain RIFF WAV gets a tag: an RF64 one keeps its sizes in ds64, which the tag
        // readers (TagLib among them) do not follow.
        if (settings.tags_usable &&
            check_riff_wave_header(output.temp_path()) == RiffWaveHeader::present) {
            contain_best_effort(report, [&] {
                InputFileStream flac(input);
                transfer_tags_to_wav(flac, output.temp_path());
            });
        }
        output.commit();
        return ConversionResult::succeeded(output.committed_path());
    } catch (const std::exception& error) {
        return ConversionResult::failed(input.path(), error.what());
    }
}

ConversionResult convert_wav_to_flac(const std::string& input_file, const OutputNames& names,
                                     const ConversionSettings& settings, const ReportLine& report,
                                     AudioProgress* progress) {
    std::string reason;
    const std::optional<InputFile> input = InputFile::open(input_file, reason);
    return input ? convert_wav_to_flac(*input, names, settings, report, progress)
                 : input_not_opened(input_file, reason);
}

ConversionResult convert_flac_to_wav(const std::string& input_file, const OutputNames& names,
                                     const ConversionSettings& settings, const ReportLine& report,
                                     AudioProgress* progress) {
    std::string reason;
    const std::optional<InputFile> input = InputFile::open(input_file, reason);
    return input ? convert_flac_to_wav(*input, names, settings, report, progress)
                 : input_not_opened(input_file, reason);
}

ConversionResult input_not_opened(const std::string& input_file, const std::string& reason) {
    return ConversionResult::failed(input_file, "cannot open the file: " + reason);
}

} // namespace morvanta
