#include "convert/libflac_decoder.hpp"

#include "convert/audio_stream.hpp"
#include "convert/flac_frames.hpp"
#include "convert/sndfile_file.hpp"
#include "convert/wav_output.hpp"
#include "platform/bytes.hpp"

#include <FLAC/stream_decoder.h>

#include <array>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace morvanta {

namespace {

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// Receives the decoded frames once their format is known to be the stream's.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Called before the first frame; declared_samples is 0 when the length is unknown.
    virtual void begin(const AudioFormat& format, std::uint64_t declared_samples) = 0;
    // One frame's samples, right-justified, one array per channel.
    virtual void write(const FLAC__int32* const channels[], unsigned samples) = 0;
};

struct Session {
    explicit Session(const InputFile& input_file) : file(input_file), input(input_file) {}

    const InputFile& file;
    InputFileStream input;
    FrameSink* sink = nullptr; // none while only the metadata is read
    std::optional<StreamInfo> info;
    std::optional<AudioFormat> format;
    std::uint64_t samples = 0;                 // kept, up to the declared length
    std::uint64_t frame_samples = 0;           // in every frame so far, kept or not
    std::optional<FrameHeader> previous_frame; // as its bytes say, in a native stream
    std::uint64_t bytes_read = 0;
    std::optional<std::uint64_t> frames_end; // after the last frame or the metadata, when known
    std::unique_ptr<SampleMd5> md5;          // of the samples kept, when STREAMINFO has one
    std::unique_ptr<SampleMd5> whole_md5;    // of every sample decoded, kept or not
    std::optional<bool> kept_md5_matches;    // known once the declared length is reached
    std::vector<std::int32_t> interleaved;   // one frame's samples, for the MD5
    std::string failure;
    // An exception thrown by the sink must not unwind through libFLAC's C frames; it is kept
    // here and thrown again once the decoder has returned.
    std::exception_ptr sink_error;
};

FLAC__StreamDecoderReadStatus read_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                         std::size_t* bytes, void* client_data) {
    auto& session = *static_cast<Session*>(client_data);
    session.input.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(*bytes));
    *bytes = static_cast<std::size_t>(session.input.gcount());
    session.bytes_read += *bytes;
    if (*bytes > 0) {
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    return session.input.eof() ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                               : FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

// The offset libFLAC asks for only to say where a frame ended; counting is enough for that.
FLAC__StreamDecoderTellStatus tell_offset(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                          void* client_data) {
    *offset = static_cast<Session*>(client_data)->bytes_read;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__bool at_end(const FLAC__StreamDecoder*, void* client_data) {
    return static_cast<Session*>(client_data)->input.eof() ? 1 : 0;
}

// Why a frame cannot join the WAV that the first frame started, if it cannot: for a stream
// without STREAMINFO, where the first frame sets the format.
std::optional<std::string> describe_change(const AudioFormat& stream, const AudioFormat& frame,
                                           std::uint64_t at_sample) {
    const std::string where = " at sample " + std::to_string(at_sample);
    if (frame.sample_rate != stream.sample_rate) {
        return "the sample rate changes from " + std::to_string(stream.sample_rate) + " Hz to " +
               std::to_string(frame.sample_rate) + " Hz" + where;
    }
    if (frame.channels != stream.channels) {
        return "the channel count changes from " + std::to_string(stream.channels) + " to " +
               std::to_string(frame.channels) + where;
    }
    if (frame.bits_per_sample != stream.bits_per_sample) {
        return "the bit depth changes from " + std::to_string(stream.bits_per_sample) + " to " +
               std::to_string(frame.bits_per_sample) + " bits" + where;
    }
    return std::nullopt;
}

// The MD5 covers the samples interleaved, as a WAV holds them.
void add_to_md5(Session& session, SampleMd5& md5, const FLAC__int32* const channels[],
                unsigned samples) {
    const unsigned channel_count = session.format->channels;
    session.interleaved.resize(static_cast<std::size_t>(samples) * channel_count);
    std::size_t at = 0;
    for (unsigned i = 0; i < samples; ++i) {
        for (unsigned channel = 0; channel < channel_count; ++channel) {
            session.interleaved[at++] = channels[channel][i];
        }
    }
    md5.add(session.interleaved.data(), session.interleaved.size());
}

// Fixes the output's format and starts the output, with the MD5s to check when STREAMINFO has
// one: called at the first frame, or at the end of a stream that has none.
void start_output(Session& session, const AudioFormat& format) {
    session.format = format;
    session.sink->begin(format, session.info ? session.info->total_samples : 0);
    if (session.info && is_md5_set(session.info->md5)) {
        session.md5 = std::make_unique<SampleMd5>(format.bits_per_sample);
        session.whole_md5 = std::make_unique<SampleMd5>(format.bits_per_sample);
    }
}

// Why the frame does not follow on from the frames before it, if it does not. libFLAC puts
// silence of a frame's length in the place of a frame it could not find, and hands on a frame
// that repeats an earlier one as it is, both without calling it an error. In a native stream,
// where libFLAC says where each frame ends, every frame must take bytes of its own, and its
// header must number it next after the one before (libFLAC's own sample numbers are not to be
// relied on for this: it works them out from STREAMINFO's block size, 0 for 65536, or from the
// frame's own, shorter in the last one). In Ogg the pages tell instead. Notes where the frame
// ends, to tell a stream cut short from one that ends with a frame.
std::optional<std::string> describe_frame_gap(const FLAC__StreamDecoder* decoder,
                                              Session& session) {
    FLAC__uint64 position = 0;
    if (FLAC__stream_decoder_get_decode_position(decoder, &position) == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> start = session.frames_end;
    session.frames_end = position;
    if (!start) {
        return std::nullopt;
    }
    if (position == *start) {
        return "a frame is missing before sample " + std::to_string(session.frame_samples);
    }
    const std::vector<std::uint8_t> bytes = session.file.read_at(*start, max_frame_header_bytes);
    const std::optional<FrameHeader> frame = parse_frame_header(bytes, *session.format);
    if (!frame) {
        return std::nullopt; // libFLAC read it as a frame; there is nothing more to hold it to
    }
    const std::optional<FrameHeader> previous = std::exchange(session.previous_frame, frame);
    // Frames are numbered by their first sample, or by their index: the bit that says which
    // was set the other way by some early encoders (Flake), so either way counts.
    if (previous && frame->number != previous->number + previous->block_size &&
        (frame->variable_blocks || frame->number != previous->number + 1)) {
        return "a frame is out of sequence at sample " + std::to_string(session.frame_samples);
    }
    return std::nullopt;
}

FLAC__StreamDecoderWriteStatus take_frame(const FLAC__StreamDecoder* decoder,
                                          const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* client_data) {
    auto& session = *static_cast<Session*>(client_data);
    // An interrupt may be waiting for the output this decode holds open to be let go.
    if (session.sink == nullptr || !session.failure.empty() || stop_requested()) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const FLAC__FrameHeader& header = frame->header;
    const AudioFormat found{header.sample_rate, header.channels, header.bits_per_sample};
    const std::uint64_t declared = session.info ? session.info->total_samples : 0;
    try {
        if (!session.format) {
            start_output(session, session.info ? session.info->format : found);
        }
        if (session.info) {
            if (auto disagreement =
                    describe_frame_disagreement(*session.format, found, session.samples)) {
                session.failure = std::move(*disagreement);
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
        } else if (auto change = describe_change(*session.format, found, session.samples)) {
            session.failure = std::move(*change) + "; a WAV file cannot hold that";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (auto gap = describe_frame_gap(decoder, session)) {
            session.failure = std::move(*gap);
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        unsigned count = header.blocksize;
        if (declared > 0 && session.samples + count > declared) {
            // Audio past the declared length is not played by the reference decoder either.
            count = static_cast<unsigned>(declared - std::min(declared, session.samples));
        }
        session.sink->write(buffer, count);
        if (session.md5) {
            add_to_md5(session, *session.md5, buffer, count);
            add_to_md5(session, *session.whole_md5, buffer, header.blocksize);
        }
        session.samples += count;
        session.frame_samples += header.blocksize;
    } catch (...) {
        session.sink_error = std::current_exception();
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void keep_stream_info(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                      void* client_data) {
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        return;
    }
    const FLAC__StreamMetadata_StreamInfo& declared = metadata->data.stream_info;
    StreamInfo info;
    info.format = {declared.sample_rate, declared.channels, declared.bits_per_sample};
    info.total_samples = declared.total_samples;
    std::copy(std::begin(declared.md5sum), std::end(declared.md5sum), info.md5.begin());
    static_cast<Session*>(client_data)->info = info;
}

std::string error_text(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
        return "lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        return "bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        return "frame CRC mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        return "unparseable stream";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
        return "bad metadata";
    }
    return "decoding error " + std::to_string(static_cast<int>(status));
}

void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                void* client_data) {
    auto& session = *static_cast<Session*>(client_data);
    // libFLAC goes on after an error by skipping to the next frame; one error already means
    // that audio is missing or wrong, so the first one is the reason.
    if (session.failure.empty()) {
        session.failure = error_text(status) + " at sample " + std::to_string(session.samples);
    }
}

// The CRC-32 of an Ogg page (polynomial 0x04C11DB7, most significant bit first, no
// inversion), over the page with its own CRC field taken as zero.
std::uint32_t ogg_page_crc(std::span<const std::uint8_t> page) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            std::uint32_t value = i << 24U;
            for (int bit = 0; bit < 8; ++bit) {
                value = (value & 0x80000000U) != 0 ? (value << 1U) ^ 0x04C11DB7U : value << 1U;
            }
            entries[i] = value;
        }
        return entries;
    }();
    constexpr std::size_t crc_at = 22;
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const std::uint8_t byte = i >= crc_at && i < crc_at + 4 ? 0 : page[i];
        crc = (crc << 8U) ^ table[((crc >> 24U) ^ byte) & 0xFFU];
    }
    return crc;
}

enum class OggPages { whole, cut_short, damaged };

// Whether the file's Ogg pages run whole, each with its CRC and in sequence, up to a page that
// marks the end of the first logical stream. libFLAC passes over a page that is cut short or
// damaged without calling it an error, and fills in for the frames it held with silence or not
// at all, so for a stream with no MD5 only the pages can tell; Ogg FLAC as ffmpeg writes it
// declares neither the length nor an MD5. Pages of other streams are passed over, and whatever
// follows the end is not this stream's.
OggPages check_ogg_pages(const InputFile& file) {
    constexpr std::size_t page_header_size = 27;
    constexpr std::size_t sequence_at = 18;
    constexpr std::size_t serial_at = 14;
    constexpr std::size_t segment_count_at = 26;
    constexpr unsigned end_of_stream_flag = 0x04;
    const std::uint64_t length = file.size();
    std::optional<std::uint32_t> stream_serial;
    std::uint32_t next_sequence = 0;
    std::uint64_t at = 0;
    while (at < length) {
        const std::vector<std::uint8_t> header = file.read_at(at, page_header_size);
        if (header.size() < page_header_size) {
            return OggPages::cut_short;
        }
        const std::string_view header_text(reinterpret_cast<const char*>(header.data()),
                                           header.size());
        if (!is_ogg_page(header_text)) {
            return OggPages::damaged;
        }
        const std::uint8_t segment_count = header[segment_count_at];
        const std::vector<std::uint8_t> segments =
            file.read_at(at + page_header_size, segment_count);
        std::size_t body = 0;
        for (const std::uint8_t segment : segments) {
            body += segment;
        }
        const std::size_t page_size = page_header_size + segment_count + body;
        const std::vector<std::uint8_t> page = file.read_at(at, page_size);
        if (segments.size() < segment_count || page.size() < page_size) {
            return OggPages::cut_short;
        }
        if (ogg_page_crc(page) != little_endian_at(header_text, 22, 4)) {
            return OggPages::damaged;
        }
        at += page_size;
        const std::uint32_t serial = little_endian_at(header_text, serial_at, 4);
        if (!stream_serial) {
            stream_serial = serial;
        }
        if (serial != *stream_serial) {
            continue;
        }
        if (little_endian_at(header_text, sequence_at, 4) != next_sequence++) {
            return OggPages::damaged;
        }
        if ((header[5] & end_of_stream_flag) != 0) {
            return OggPages::whole;
        }
    }
    return OggPages::cut_short;
}

enum class Extent { metadata, first_frame, whole_stream };

bool reached_declared_end(const Session& session) {
    return session.info && session.info->total_samples > 0 &&
           session.samples >= session.info->total_samples;
}

// Whether the samples kept match STREAMINFO's MD5 (true when it has none); asked once they are
// all there.
bool kept_samples_verified(Session& session) {
    if (!session.kept_md5_matches) {
        session.kept_md5_matches = !session.md5 || session.md5->digest() == session.info->md5;
    }
    return *session.kept_md5_matches;
}

// Decodes frame by frame up to the end of the stream, or of its declared length: whatever
// follows that (frames appended again, a tag, junk) is not the stream's audio once the declared
// samples match the MD5. When they do not, the rest is decoded too, unkept: a STREAMINFO that
// understates the length while its MD5 covers every frame (as the reference decoder checks it)
// still vouches for the samples kept.
bool decode_declared_frames(FLAC__StreamDecoder* decoder, Session& session) {
    if (FLAC__stream_decoder_process_until_end_of_metadata(decoder) == 0) {
        return false;
    }
    // The frames start where the metadata ends: a first frame that the file cuts short leaves
    // bytes after this as surely as a later one does after the frame before it.
    FLAC__uint64 position = 0;
    if (FLAC__stream_decoder_get_decode_position(decoder, &position)) {
        session.frames_end = position;
    }
    while (!(reached_declared_end(session) && kept_samples_verified(session)) &&
           session.failure.empty()) {
        if (FLAC__stream_decoder_process_single(decoder) == 0) {
            return false;
        }
        if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            break;
        }
    }
    return true;
}

// Runs libFLAC over session.input, sending frames to session.sink. Returns whether the samples kept
// match STREAMINFO's MD5 (true when there was none to check). Throws AudioFailure.
bool run_decoder(Session& session, Extent extent) {
    std::array<char, 4> magic{};
    if (!session.input.read(magic.data(), magic.size())) {
        throw AudioFailure(session.input.bad() ? "reading the file failed"
                                               : "the file is too short for a FLAC stream");
    }
    session.input.seekg(0);
    const bool is_ogg = is_ogg_page(magic);

    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    if (!decoder) {
        throw AudioFailure("out of memory");
    }
    // The MD5 is checked here, over the declared samples only: libFLAC's own check would count
    // the whole of a last frame that runs past the declared length.
    std::ignore = FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
    const auto init =
        is_ogg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    const FLAC__StreamDecoderInitStatus status =
        init(decoder.get(), read_bytes, nullptr, tell_offset, nullptr, at_end, take_frame,
             keep_stream_info, note_error, &session);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        throw AudioFailure(std::string("the decoder cannot start: ") +
                           FLAC__StreamDecoderInitStatusString[status]);
    }
    bool ran = false;
    switch (extent) {
    case Extent::metadata:
        ran = FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) != 0;
        break;
    case Extent::first_frame:
        ran = FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) != 0 &&
              FLAC__stream_decoder_process_single(decoder.get()) != 0;
        break;
    case Extent::whole_stream:
        ran = decode_declared_frames(decoder.get(), session);
        break;
    }
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder.get());
    std::ignore = FLAC__stream_decoder_finish(decoder.get());
    if (extent == Extent::metadata) {
        return true;
    }
    if (extent == Extent::first_frame) {
        if (!session.failure.empty()) {
            throw AudioFailure(session.failure);
        }
        return true;
    }
    if (session.sink_error) {
        std::rethrow_exception(session.sink_error);
    }
    if (!session.failure.empty()) {
        throw AudioFailure(session.failure);
    }
    // libFLAC drops a last frame that the file cuts short without calling it an error; the
    // bytes after the last whole frame show it, or in Ogg the pages, unless the declared length
    // was reached before.
    const bool md5_declared = session.info && is_md5_set(session.info->md5);
    const OggPages pages =
        is_ogg && ran && !md5_declared ? check_ogg_pages(session.file) : OggPages::whole;
    if (pages == OggPages::damaged) {
        throw AudioFailure("an Ogg page is missing, damaged or out of order; " +
                           std::to_string(session.samples) + " samples were decoded");
    }
    const bool cut_short = (is_ogg && pages == OggPages::cut_short) ||
                           (!reached_declared_end(session) && session.frames_end &&
                            session.bytes_read > *session.frames_end);
    if (!ran || cut_short) {
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
            throw AudioFailure("the stream is cut short after sample " +
                               std::to_string(session.samples));
        }
        throw AudioFailure(
            session.input.bad()
                ? "reading the file failed after sample " + std::to_string(session.samples)
                : std::string("decoding stopped: ") + FLAC__StreamDecoderStateString[state]);
    }
    if (!session.format) {
        if (!session.info) {
            throw AudioFailure("the stream holds no audio frames");
        }
        // An empty stream, as the flac tool writes from no samples, is an empty WAV; its MD5,
        // when set, must then be that of no samples.
        start_output(session, session.info->format);
    }
    if (session.info && session.info->total_samples > 0 &&
        session.samples != session.info->total_samples) {
        throw AudioFailure("decoded " + std::to_string(session.samples) + " of " +
                           std::to_string(session.info->total_samples) + " samples");
    }
    return kept_samples_verified(session) ||
           (reached_declared_end(session) && session.whole_md5->digest() == session.info->md5);
}

class WavSink : public FrameSink {
  public:
    WavSink(const std::string& path, AudioProgress* progress) : path_(path), progress_(progress) {}

    void begin(const AudioFormat& format, std::uint64_t declared_samples) override {
        if (progress_ != nullptr) {
            progress_->start(declared_samples);
        }
        channels_ = format.channels;
        const unsigned bits = format.bits_per_sample;
        const int subtype = bits <= 16   ? SF_FORMAT_PCM_16
                            : bits <= 24 ? SF_FORMAT_PCM_24
                                         : SF_FORMAT_PCM_32;
        // libsndfile takes full-scale 32-bit integers and keeps their top bits, so a sample
        // shifted to the top fills the top of its container, as the reference decoder's is.
        shift_ = 32 - bits;
        const std::int64_t frames =
            declared_samples > 0 ? static_cast<std::int64_t>(declared_samples) : std::int64_t{-1};
        wav_ = create_wav_output(path_, static_cast<int>(format.sample_rate),
                                 static_cast<int>(channels_), subtype, frames);
    }

    void write(const FLAC__int32* const channels[], unsigned samples) override {
        block_.resize(static_cast<std::size_t>(samples) * channels_);
        std::size_t at = 0;
        for (unsigned i = 0; i < samples; ++i) {
            for (unsigned channel = 0; channel < channels_; ++channel) {
                block_[at++] =
                    static_cast<int>(static_cast<std::uint32_t>(channels[channel][i]) << shift_);
            }
        }
        const sf_count_t put = sf_writef_int(wav_.handle(), block_.data(), samples);
        if (put != static_cast<sf_count_t>(samples)) {
            throw OutputWriteFailure("writing the output failed after " +
                                     std::to_string(written_ + std::max<sf_count_t>(put, 0)) +
                                     " frames: " + wav_.error_text());
        }
        written_ += put;
        if (progress_ != nullptr) {
            progress_->advance(samples);
        }
    }

    void finish() {
        if (const auto error = wav_.close()) {
            throw OutputWriteFailure("finishing the WAV file failed: " + *error);
        }
    }

  private:
    std::string path_;
    AudioProgress* progress_;
    SoundFile wav_;
    unsigned channels_ = 0;
    unsigned shift_ = 0;
    std::vector<int> block_;
    sf_count_t written_ = 0;
};

class DiscardSink : public FrameSink {
  public:
    void begin(const AudioFormat&, std::uint64_t) override {}
    void write(const FLAC__int32* const[], unsigned) override {}
};

class HashSink : public FrameSink {
  public:
    void begin(const AudioFormat& format, std::uint64_t) override {
        channels_ = format.channels;
        md5_ = std::make_unique<SampleMd5>(format.bits_per_sample);
    }

    void write(const FLAC__int32* const channels[], unsigned samples) override {
        block_.resize(static_cast<std::size_t>(samples) * channels_);
        std::size_t at = 0;
        for (unsigned i = 0; i < samples; ++i) {
            for (unsigned channel = 0; channel < channels_; ++channel) {
                block_[at++] = channels[channel][i];
            }
        }
        md5_->add(block_.data(), block_.size());
    }

    Md5Digest digest() { return md5_->digest(); }

  private:
    unsigned channels_ = 0;
    std::unique_ptr<SampleMd5> md5_;
    std::vector<std::int32_t> block_;
};

} // namespace

std::optional<StreamInfo> read_stream_info(const InputFile& flac_file) {
    Session session(flac_file);
    try {
        std::ignore = run_decoder(session, Extent::metadata);
    } catch (const AudioFailure&) {
        return std::nullopt;
    }
    return session.info;
}

std::optional<StreamInfo> read_stream_info_checked(const InputFile& flac_file) {
    DiscardSink discard;
    Session session(flac_file);
    session.sink = &discard;
    std::ignore = run_decoder(session, Extent::first_frame);
    return session.info;
}

void decode_with_libflac(const InputFile& input_file, const std::string& output_file,
                         AudioProgress* progress) {
    WavSink wav(output_file, progress);
    Session session(input_file);
    session.sink = &wav;
    if (!run_decoder(session, Extent::whole_stream)) {
        throw AudioFailure("the decoded audio does not match the MD5 in STREAMINFO");
    }
    wav.finish();
}

DecodedStream scan_with_libflac(const InputFile& input_file) {
    HashSink hash;
    Session session(input_file);
    session.sink = &hash;
    if (!run_decoder(session, Extent::whole_stream)) {
        throw AudioFailure("the decoded audio does not match the MD5 in STREAMINFO");
    }
    return {*session.format, session.samples, hash.digest()};
}

} // namespace morvanta
