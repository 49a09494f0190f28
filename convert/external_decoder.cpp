#include "convert/external_decoder.hpp"

#include "convert/audio_stream.hpp"
#include "convert/decoded_check.hpp"
#include "platform/bytes.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "tags/riff_info.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <vector>

namespace morvanta {

namespace {

constexpr const char* decoder_program = "ffmpeg";

// ffmpeg's explicit local-file form: a name such as "-y.flac" or "concat:a.flac" can then be
// read neither as an option nor as a protocol.
std::string local_file_argument(const std::string& path) {
    return "file:" + file_system_utf8(path);
}

// Where the stream starts: after an ID3v2 tag, which some taggers put before the "fLaC".
std::uint64_t after_id3v2_tag(const InputFile& file) {
    const std::vector<std::uint8_t> header = file.read_at(0, 10);
    if (header.size() < 10 || header[0] != 'I' || header[1] != 'D' || header[2] != '3') {
        return 0;
    }
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        size = size << 7 | (header[i] & 0x7Fu);
    }
    const bool has_footer = (header[5] & 0x10) != 0;
    return 10 + size + (has_footer ? 10 : 0);
}

bool starts_with(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

} // namespace

ExternalDecoderInput check_for_external_decoder(const InputFile& input_file) {
    // Given the file's name, ffmpeg reads whatever the name leads to when it opens it.
    if (!input_file.child_path_leads_here()) {
        throw ExternalDecoderFailure("not given to " + std::string(decoder_program) +
                                     ": its name cannot be shown to lead to the file being "
                                     "converted");
    }
    if (starts_with(input_file.read_at(0, 4), "OggS")) {
        return {input_file, "ogg"};
    }
    if (starts_with(input_file.read_at(after_id3v2_tag(input_file), 4), "fLaC")) {
        return {input_file, "flac"};
    }
    throw ExternalDecoderFailure("not given to " + std::string(decoder_program) +
                                 ": the file holds neither a FLAC nor an Ogg stream");
}

void run_external_decoder(const ExternalDecoderInput& input, const std::string& output_file,
                          ExpectedAudioOnce& expected) {
    // The demuxer is forced and only the file protocol allowed, so that nothing in the file can
    // make ffmpeg read anything but it.
    const std::vector<std::string> args{"-f",
                                        input.demuxer,
                                        "-protocol_whitelist",
                                        "file",
                                        "-i",
                                        local_file_argument(input.file.path_for_child()),
                                        "-c:a",
                                        "pcm_f32le",
                                        "-y",
                                        local_file_argument(output_file)};
    // The primary decoder may have left part of a WAV here; an ffmpeg that exits without writing
    // must not hand that over as its own.
    std::ofstream(path_from_utf8(output_file), std::ios::binary | std::ios::trunc).close();
    const ProcessOutcome outcome = run_program(decoder_program, args);
    if (!outcome.started) {
        throw ExternalDecoderFailure(std::string(decoder_program) +
                                     " failed to start: " + outcome.start_error);
    }
    if (outcome.exit_status != 0) {
        throw ExternalDecoderFailure(std::string(decoder_program) + " exited with status " +
                                     std::to_string(outcome.exit_status));
    }
    // A name that leads elsewhere now may have led ffmpeg to another file. One turned away and
    // back again passes here; the samples then fail the check below, whose expected audio comes
    // from the file held open.
    if (!input.file.child_path_leads_here()) {
        throw ExternalDecoderFailure(std::string(decoder_program) +
                                     "'s output does not count: its name cannot be shown to still "
                                     "lead to the file being converted");
    }

    if (check_riff_wave_header(output_file) != RiffWaveHeader::present) {
        throw ExternalDecoderFailure(std::string(decoder_program) + " did not produce a WAV file");
    }
    remove_riff_info_lists(output_file);
    // Exit status 0 is not proof of the audio: some ffmpeg builds end successfully having
    // decoded nothing (32-bit FLAC in ffmpeg 5.1), others decode a damaged frame into noise or
    // write a stream whose rate changes midway as one WAV. Only the stream's own MD5 (or
    // libFLAC's decoding where it has none) tells. Checked after the INFO remover, which drops a
    // chunk that runs past the end of the file: if that was the audio, it shows here too.
    const ExpectedAudio* samples_wanted = nullptr;
    try {
        samples_wanted = &expected.get();
    } catch (const AudioFailure&) {
        throw ExternalDecoderFailure(std::string(decoder_program) +
                                     "'s output could not be checked");
    }
    check_decoded_wav(output_file, *samples_wanted, decoder_program);
}

} // namespace morvanta
