#include "convert/external_decoder.hpp"

#include "convert/sndfile_file.hpp"
#include "platform/console_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "tags/riff_info.hpp"

#include <FLAC/stream_decoder.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace morvanta {

namespace {

constexpr const char* decoder_program = "ffmpeg";

// ffmpeg's explicit local-file form: a name such as "-y.flac" or "concat:a.flac" can then be
// read neither as an option nor as a protocol.
std::string local_file_argument(const std::string& path) {
    return "file:" + path;
}

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

struct StreamInfoReader {
    std::ifstream input;
    std::optional<std::uint64_t> total_samples;
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                         std::size_t* bytes, void* client_data) {
    auto& reader = *static_cast<StreamInfoReader*>(client_data);
    reader.input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(*bytes));
    *bytes = static_cast<std::size_t>(reader.input.gcount());
    if (*bytes > 0) {
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    return reader.input.eof() ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                              : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

FLAC__StreamDecoderWriteStatus ignore_audio(const FLAC__StreamDecoder*, const FLAC__Frame*,
                                            const FLAC__int32* const[], void*) {
    // Only the metadata is read; reaching audio means there is nothing more to learn.
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

void keep_stream_info(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                      void* client_data) {
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        static_cast<StreamInfoReader*>(client_data)->total_samples =
            metadata->data.stream_info.total_samples;
    }
}

void ignore_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// The STREAMINFO total sample count of a native or Ogg FLAC file (0 when the stream does not
// declare it), or nullopt when no STREAMINFO can be read. The stream interface is used instead of
// a file name so that the path goes through the same UTF-8 conversion as every other open, and
// so that Ogg FLAC, the commonest reason for this fallback, gets its length checked too.
std::optional<std::uint64_t> declared_total_samples(const std::string& flac_file) {
    StreamInfoReader reader;
    reader.input.open(path_from_utf8(flac_file), std::ios::binary);
    std::array<char, 4> magic{};
    if (!reader.input.read(magic.data(), magic.size())) {
        return std::nullopt;
    }
    reader.input.seekg(0);
    const bool is_ogg = std::string_view(magic.data(), magic.size()) == "OggS";

    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    if (!decoder) {
        return std::nullopt;
    }
    const auto init =
        is_ogg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    if (init(decoder.get(), read_bytes, nullptr, nullptr, nullptr, nullptr, ignore_audio,
             keep_stream_info, ignore_error, &reader) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return std::nullopt;
    }
    // A failure here after STREAMINFO arrived still leaves a usable length.
    std::ignore = FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
    std::ignore = FLAC__stream_decoder_finish(decoder.get());
    return reader.total_samples;
}

bool is_riff_wave(const std::string& path) {
    std::ifstream input(path_from_utf8(path), std::ios::binary);
    std::array<char, 12> header{};
    if (!input.read(header.data(), header.size())) {
        return false;
    }
    const std::string_view text(header.data(), header.size());
    return text.substr(0, 4) == "RIFF" && text.substr(8, 4) == "WAVE";
}

// The frame count of the WAV at path as libsndfile sees it; throws when it is no RIFF/WAVE file
// that libsndfile can open.
std::int64_t wav_frame_count(const std::string& path) {
    if (!is_riff_wave(path)) {
        throw ExternalDecoderError(std::string(decoder_program) + " did not produce a WAV file");
    }
    SoundFile file = SoundFile::open(path, SoundFileMode::read, SF_INFO{});
    if (!file.is_open()) {
        throw ExternalDecoderError(
            std::string(decoder_program) +
            " produced a WAV file that cannot be read: " + file.error_text());
    }
    const std::int64_t frames = file.info().frames;
    // Only read, so the close cannot lose anything that matters here.
    std::ignore = file.close();
    return frames;
}

// Exit status 0 is not proof that audio arrived: some ffmpeg builds end successfully having
// decoded nothing (32-bit FLAC in ffmpeg 5.1), and an empty WAV must not count as converted.
void check_frame_count(const std::string& output_file, std::optional<std::uint64_t> declared) {
    const std::int64_t frames = wav_frame_count(output_file);
    if (declared.has_value() && *declared > 0) {
        if (frames < 0 || static_cast<std::uint64_t>(frames) != *declared) {
            throw ExternalDecoderError(std::string(decoder_program) + " produced " +
                                       std::to_string(frames) + " of " + std::to_string(*declared) +
                                       " frames");
        }
    } else if (frames < 1) {
        throw ExternalDecoderError(std::string(decoder_program) + " produced no audio frames");
    }
}

} // namespace

void run_external_decoder(const std::string& input_file, const std::string& output_file) {
    std::cout << text::using_ffmpeg << std::endl;

    const std::vector<std::string> args{"-i", local_file_argument(input_file), "-c:a", "pcm_f32le",
                                        "-y", local_file_argument(output_file)};
    const ProcessOutcome outcome = run_program(decoder_program, args);
    if (!outcome.started) {
        throw ExternalDecoderError(std::string(decoder_program) +
                                   " failed to start: " + outcome.start_error);
    }
    if (outcome.exit_status != 0) {
        throw ExternalDecoderError(std::string(decoder_program) + " exited with status " +
                                   std::to_string(outcome.exit_status));
    }

    const std::optional<std::uint64_t> declared = declared_total_samples(input_file);
    check_frame_count(output_file, declared);
    _remove_riff_info_chunk(output_file);
    // The remover drops a chunk that runs past the end of the file; if that was the audio, the
    // file it leaves behind must not pass as a conversion either.
    check_frame_count(output_file, declared);
}

} // namespace morvanta
