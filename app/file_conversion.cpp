#include "app/file_conversion.hpp"

#include "app/console_text.hpp"
#include "convert/audio_stream.hpp"
#include "convert/conversions.hpp"
#include "convert/decoded_check.hpp"
#include "convert/external_decoder.hpp"
#include "convert/format_choice.hpp"
#include "convert/libflac_decoder.hpp"
#include "platform/interrupt.hpp"
#include "tags/bytes.hpp"
#include "tags/riff_layout.hpp"
#include "tags/tag_transfer.hpp"
#include "tags/wav_chunk_restore.hpp"
#include "tags/wav_tags.hpp"

#include <exception>
#include <optional>
#include <tuple>
#include <vector>

namespace morvanta {

namespace {

// The tag phases are best effort: whatever goes wrong inside one ends that phase quietly and
// leaves the audio that the conversion wrote. Only std::exception is contained here; anything
// else is a fault of this program and must not pass for a damaged tag.
template <typename Phase> void contain_best_effort(Phase&& phase) {
    try {
        phase();
    } catch (const std::exception&) {
        // Deliberately silent: a conversion's result never depends on its tags.
    }
}

void report_line(const ReportLine& report, std::string_view line) {
    if (report) {
        report(line);
    }
}

void report_tag_warning(const ReportLine& report, const std::string& description) {
    report_line(report, std::string(text::id3_warning_prefix) + description);
}

void carry_tags_to_wav(const InputFile& input_file, const std::string& wav,
                       const ReportLine& report) {
    // Measured before any tag is saved, so that a save the disk cut short can be undone.
    const std::optional<WavExtent> audio_only = _measure_whole_wav(wav);
    contain_best_effort([&] {
        InputFileStream flac(input_file);
        if (const std::optional<std::string> warning = transfer_tags_to_wav(flac, wav)) {
            report_tag_warning(report, *warning);
        }
    });
    if (audio_only) {
        if (const std::optional<std::string> warning =
                _undo_cut_short_tag_saves(wav, *audio_only)) {
            report_tag_warning(report, *warning);
        }
    }
}

// The WAV's chunks for the FLAC's riff blocks, only where the FLAC keeps its samples bit for
// bit: elsewhere the chunks' sample positions and formats would describe other audio.
std::vector<std::string> chunk_layout_to_store(const InputFile& input_file, const SF_INFO& info) {
    const std::optional<std::uint64_t> data_bytes =
        exact_wav_data_bytes(info.format, info.channels, info.frames);
    if (!data_bytes) {
        return {};
    }
    InputFileStream wav(input_file);
    return read_wav_chunk_layout(wav, *data_bytes);
}

// libsndfile first; for a FLAC it cannot decode completely and exactly, ffmpeg, then libFLAC;
// straight to libFLAC when the frames themselves are in doubt.
void decode_flac_audio(const InputFile& input_file, const std::string& wav,
                       const ReportLine& report, AudioProgress* progress) {
    ExpectedAudioOnce expected(input_file);
    try {
        decode_with_libsndfile(input_file, wav, progress, expected);
        return;
    } catch (const OutputWriteFailure&) {
        throw; // another decoder would meet the same full disk
    } catch (const ExactDecodingNeeded&) {
        // What the frames hold is for libFLAC to decide; ffmpeg would only guess again.
        report_line(report, text::using_libflac);
        decode_with_libflac(input_file, wav, progress);
        return;
    } catch (const std::exception&) {
        // The primary path's reason is not shown: the fallbacks decide the outcome.
    }
    std::string ffmpeg_failure;
    try {
        const ExternalDecoderInput ffmpeg_input = check_for_external_decoder(input_file);
        report_line(report, text::using_ffmpeg);
        run_external_decoder(ffmpeg_input, wav, expected);
        return;
    } catch (const ExternalDecoderError& failure) {
        // On Windows an interrupt ends ffmpeg and waits for this conversion to give up.
        if (interrupt_requested()) {
            throw AudioFailure("stopped by an interrupt");
        }
        ffmpeg_failure = failure.what();
    }
    report_line(report, text::using_libflac);
    try {
        decode_with_libflac(input_file, wav, progress);
    } catch (const OutputWriteFailure&) {
        throw;
    } catch (const AudioFailure& libflac_failure) {
        throw AudioFailure(ffmpeg_failure + "; libFLAC: " + libflac_failure.what());
    }
}

} // namespace

ConversionResult convert_wav_to_flac(const InputFile& input, const OutputNames& names,
                                     const ConversionSettings& settings,
                                     const ReportLine& /*report*/, AudioProgress* progress) {
    try {
        WavInput wav = open_wav_input(input);
        // The permission bits are read through the open input too.
        AtomicOutput output(names, ".flac", input.path_for_child());
        const sf_count_t frames =
            encode_flac(wav.sound, output.temp_path(), settings.compression_level, progress);
        // Everything has been read; a reader's close has nothing to report.
        std::ignore = wav.sound.close();
        if (settings.tags_usable) {
            contain_best_effort([&] {
                InputFileStream tags(input);
                transfer_tags_to_flac(tags, input.path(), output.temp_path(),
                                      chunk_layout_to_store(input, wav.sound.info()));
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
            contain_best_effort([&] {
                InputFileStream flac(input);
                restore_wav_chunks(flac, output.temp_path());
            });
        }
        // The tag library takes an RF64 file for damaged RIFF and breaks it when saving, so only
        // a WAV that starts as plain RIFF gets tags.
        if (settings.tags_usable &&
            check_riff_wave_header(output.temp_path()) == RiffWaveHeader::present) {
            carry_tags_to_wav(input, output.temp_path(), report);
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
