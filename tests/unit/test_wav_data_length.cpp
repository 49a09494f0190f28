// The WAV length reader on hand-built headers (placeholders, cut copies, RF64, block-coded
// formats, files it leaves to libsndfile), and the clean header it builds, read back by
// libsndfile.

#include "convert/wav_data_length.hpp"
#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

namespace morvanta {
namespace {

using namespace std::literals;
using test::Bytes;
using test::concat;
using test::le16;
using test::le32;
using test::riff_chunk;
using test::text_bytes;

// Audio that never passes for a chunk header: its "id" bytes are not printable.
Bytes audio(std::size_t bytes) {
    // Each byte is (i·37 + 1) mod 31, so no byte reaches 31. Four such bytes can never make a
    // printable id.
    Bytes out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<std::uint8_t>((i * 37U + 1U) % 31U);
    }
    return out;
}

// A 16-bit stereo fmt chunk: four bytes a frame.
const Bytes stereo_16 = test::pcm_fmt_chunk(2, 44100, 16);

// Builds only the data chunk header. The audio bytes follow it separately, so the declared size
// and the bytes present can disagree.
Bytes data_header(std::uint32_t declared) {
    return concat({text_bytes("data"), le32(declared)});
}

// The chunks go in the order format, data header, then whatever follows.
Bytes wav(const Bytes& format, std::uint32_t declared, const Bytes& after) {
    return test::riff_wave({format, data_header(declared), after});
}

// Writes the low 32 bits first, then the high 32, which makes eight little-endian bytes.
Bytes le64(std::uint64_t value) {
    return concat({le32(static_cast<std::uint32_t>(value & 0xFFFFFFFFU)),
                   le32(static_cast<std::uint32_t>(value >> 32U))});
}

// "RF64" with a ds64 chunk that gives data_size, then fmt and a data chunk of size 0xFFFFFFFF.
Bytes rf64(std::optional<std::uint64_t> data_size, const Bytes& after) {
    Bytes body = text_bytes("WAVE");
    // The ds64 body is RIFF size, data size, sample count and a table length of 0. Only the data
    // size is set, so the reader has to take the length from there. With no data_size the ds64
    // chunk is left out entirely.
    const Bytes ds64 =
        data_size ? riff_chunk("ds64", concat({le64(0), le64(*data_size), le64(0), le32(0)}))
                  : Bytes{};
    body = concat({body, ds64, stereo_16, data_header(0xFFFFFFFFU), after});
    // The RIFF size is set to 0xFFFFFFFF, as RF64 does when the real sizes live in ds64.
    return concat({text_bytes("RF64"), le32(0xFFFFFFFFU), body});
}

// WAVE_FORMAT_EXTENSIBLE, 24-bit stereo: six bytes a frame.
const Bytes extensible_24 =
    riff_chunk("fmt ", concat({le16(0xFFFE), le16(2), le32(48000), le32(48000 * 6), le16(6),
                               le16(24), le16(22), le16(24), le32(3),
                               text_bytes("\x01\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71"sv)}));
// IMA ADPCM, mono: blocks of 256 bytes holding 505 frames.
const Bytes ima_adpcm = riff_chunk("fmt ", concat({le16(0x11), le16(1), le32(22050), le32(11100),
                                                   le16(256), le16(4), le16(2), le16(505)}));
// MPEG layer 3, which this reader knows no frame size for.
const Bytes mpeg_layer_3 = riff_chunk(
    "fmt ", concat({le16(0x55), le16(2), le32(44100), le32(16000), le16(1), le16(0), le16(0)}));

// Holds what read_wav_data_layout should report for one row. most_declared_frames defaults to
// declared_frames because it differs only when the declared bytes end inside a frame or block.
struct Expected {
    Expected(DataLength length_, std::uint64_t present_bytes_, std::uint64_t present_frames_,
             std::uint64_t declared_frames_,
             std::optional<std::uint64_t> most_declared_frames_ = std::nullopt)
        : length(length_), present_bytes(present_bytes_), present_frames(present_frames_),
          declared_frames(declared_frames_),
          most_declared_frames(most_declared_frames_.value_or(declared_frames_)) {}

    DataLength length;
    // This counts only whole frames (or whole blocks for block-coded formats). For example, 41
    // stereo 16-bit bytes give 40.
    std::uint64_t present_bytes;
    std::uint64_t present_frames;
    // This is the declared byte count divided into whole frames. 0x7FFFFFFF declared bytes at 4 a
    // frame give 536870911.
    std::uint64_t declared_frames;
    // This rounds a partial frame or block up. 41 declared bytes give 10 declared but 11 most, and
    // 0x7FFFFFFF gives 0x20000000.
    std::uint64_t most_declared_frames; // declared_frames unless given
};

struct LayoutRow {
    std::string name;
    Bytes file;
    std::optional<Expected> expected; // nullopt: left to libsndfile
};

// Reads the file from memory, passing its full size as the length the reader may walk.
std::optional<WavDataLayout> layout_of(const Bytes& file) {
    std::istringstream in(std::string(file.begin(), file.end()));
    return read_wav_data_layout(in, file.size());
}

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const LayoutRow& row, std::ostream* out) {
    *out << row.name;
}

class WavLayout : public testing::TestWithParam<LayoutRow> {};

TEST_P(WavLayout, FindsTheAudioThatIsThere) {
    const LayoutRow& row = GetParam();
    const std::optional<WavDataLayout> layout = layout_of(row.file);
    // The reader gives up exactly on the rows marked nullopt. Any other result is compared field
    // by field.
    ASSERT_EQ(layout.has_value(), row.expected.has_value());
    if (!layout) {
        return;
    }
    EXPECT_EQ(layout->length, row.expected->length);
    EXPECT_EQ(layout->present_bytes, row.expected->present_bytes);
    EXPECT_EQ(layout->present_frames, row.expected->present_frames);
    EXPECT_EQ(layout->declared_frames, row.expected->declared_frames);
    EXPECT_EQ(layout->most_declared_frames, row.expected->most_declared_frames);
}

// This is a LIST/INFO chunk placed after the audio. Its id is printable, so the reader can tell it
// from audio.
const Bytes list_chunk = test::info_list({{"INAM", "Title"}});

// Some of the rows, worked through. ZeroBeforeAudio has 41 bytes after a size of 0, which leaves
// 40 present bytes and 10 frames. ExtensibleCutShort declares 600 bytes at 6 a frame, so 100
// frames, but holds 125 bytes, so 120 bytes and 20 frames. For IMA ADPCM, 600 present bytes hold
// two whole 256-byte blocks, which is 512 bytes and 2 × 505 = 1010 frames. A declared 1024 bytes
// is four blocks (2020 frames), while 600 declared rounds up to three blocks (1515). Rf64CutShort
// declares 2^33 bytes, which is 2^31 frames.
INSTANTIATE_TEST_SUITE_P(
    Rows, WavLayout,
    testing::Values(
        LayoutRow{"Complete", wav(stereo_16, 40, audio(40)),
                  Expected{DataLength::as_declared, 40, 10, 10}},
        LayoutRow{"CompleteWithAChunkAfter", wav(stereo_16, 40, concat({audio(40), list_chunk})),
                  Expected{DataLength::as_declared, 40, 10, 10}},
        LayoutRow{"ZeroBeforeAudio", wav(stereo_16, 0, audio(41)),
                  Expected{DataLength::unusable, 40, 10, 0}},
        LayoutRow{"ZeroBeforeAudioThatLooksLikeAnIdOnly",
                  wav(stereo_16, 0, concat({text_bytes("abcd"), le32(1000), audio(32)})),
                  Expected{DataLength::unusable, 40, 10, 0}},
        LayoutRow{"ZeroBeforeAnotherChunk", wav(stereo_16, 0, list_chunk),
                  Expected{DataLength::as_declared, 0, 0, 0}},
        LayoutRow{"ZeroAndNothingAfter", wav(stereo_16, 0, {}),
                  Expected{DataLength::as_declared, 0, 0, 0}},
        LayoutRow{"AllOnes", wav(stereo_16, 0xFFFFFFFFU, audio(43)),
                  Expected{DataLength::unusable, 40, 10, 0}},
        LayoutRow{"AllOnesAndNothingAfter", wav(stereo_16, 0xFFFFFFFFU, {}),
                  Expected{DataLength::unusable, 0, 0, 0}},
        LayoutRow{"CutShort", wav(stereo_16, 160, audio(41)),
                  Expected{DataLength::cut_short, 40, 10, 40}},
        LayoutRow{"CutInsideTheDataHeader", test::truncated(wav(stereo_16, 160, audio(40)), 40),
                  std::nullopt},
        LayoutRow{"CutInsideAnUnfinishedFrameOnly", wav(stereo_16, 41, audio(40)),
                  Expected{DataLength::as_declared, 40, 10, 10, 11}},
        LayoutRow{"FarPastTheEnd", wav(stereo_16, 0x7FFFFFFFU, audio(40)),
                  Expected{DataLength::cut_short, 40, 10, 0x7FFFFFFFU / 4, 0x20000000}},
        LayoutRow{
            "OddChunkBeforeData",
            test::riff_wave({stereo_16, riff_chunk("junk", "odd"), data_header(160), audio(40)}),
            Expected{DataLength::cut_short, 40, 10, 40}},
        LayoutRow{"Rf64Complete", rf64(40, audio(40)),
                  Expected{DataLength::as_declared, 40, 10, 10}},
        LayoutRow{"Rf64ZeroInDs64", rf64(0, audio(40)), Expected{DataLength::unusable, 40, 10, 0}},
        LayoutRow{"Rf64AllOnesInDs64", rf64(~std::uint64_t{0}, audio(40)),
                  Expected{DataLength::unusable, 40, 10, 0}},
        LayoutRow{"Rf64CutShort", rf64(std::uint64_t{1} << 33, audio(40)),
                  Expected{DataLength::cut_short, 40, 10, std::uint64_t{1} << 31}},
        LayoutRow{"Rf64WithoutDs64", rf64(std::nullopt, audio(40)),
                  Expected{DataLength::unusable, 40, 10, 0}},
        LayoutRow{"ExtensibleCutShort", wav(extensible_24, 600, audio(125)),
                  Expected{DataLength::cut_short, 120, 20, 100}},
        LayoutRow{"BlockCodedCutShort", wav(ima_adpcm, 1024, audio(600)),
                  Expected{DataLength::cut_short, 512, 1010, 2020}},
        LayoutRow{"BlockCodedEndingInAnUnfinishedBlock", wav(ima_adpcm, 600, audio(600)),
                  Expected{DataLength::as_declared, 512, 1010, 1010, 1515}},
        LayoutRow{"UnknownFormat", wav(mpeg_layer_3, 0, audio(40)), std::nullopt},
        LayoutRow{"NoFormatBeforeData", test::riff_wave({data_header(0), audio(40)}), std::nullopt},
        LayoutRow{"ChunkBeforeDataRunsPastTheEnd",
                  test::riff_wave({riff_chunk("junk", "x", test::forged_size(1000)), stereo_16,
                                   data_header(0), audio(40)}),
                  std::nullopt},
        LayoutRow{"NotRiff", concat({text_bytes("FORM"), le32(4), text_bytes("AIFF")}),
                  std::nullopt},
        LayoutRow{"Empty", Bytes{}, std::nullopt}),
    [](const testing::TestParamInfo<LayoutRow>& row) { return row.param.name; });

// Each row pairs a file with what find_wave_chunks should make of it.
struct ChunksRow {
    const char* name;
    Bytes file;
    WaveChunks expected;
};

void PrintTo(const ChunksRow& row, std::ostream* out) {
    *out << row.name;
}

class WaveChunksFound : public testing::TestWithParam<ChunksRow> {};

// Whether a file the layout is not made for holds audio after a format chunk at all.
TEST_P(WaveChunksFound, AudioAfterAFormatChunk) {
    // find_wave_chunks is also asked about formats the layout reader refuses. The MPEG layer 3 row
    // still counts as audio.
    const ChunksRow& row = GetParam();
    std::istringstream in(std::string(row.file.begin(), row.file.end()));
    EXPECT_EQ(find_wave_chunks(in, row.file.size()), row.expected);
}

// A format chunk has to come before data. A chunk whose size runs past the end hides any data
// after it. A file that is not RIFF/WAVE at all is reported as not_wave rather than no_audio.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaveChunksFound,
    testing::Values(ChunksRow{"Complete", wav(stereo_16, 40, audio(40)), WaveChunks::audio},
                    ChunksRow{"UnknownFormat", wav(mpeg_layer_3, 40, audio(40)), WaveChunks::audio},
                    ChunksRow{"Rf64", rf64(40, audio(40)), WaveChunks::audio},
                    ChunksRow{"NoFormatBeforeData", test::riff_wave({data_header(0), audio(40)}),
                              WaveChunks::no_audio},
                    ChunksRow{"ChunkBeforeDataRunsPastTheEnd",
                              test::riff_wave({stereo_16,
                                               riff_chunk("LIST", "x", test::forged_size(1000)),
                                               data_header(0), audio(40)}),
                              WaveChunks::no_audio},
                    ChunksRow{"NoDataChunk", test::riff_wave({stereo_16}), WaveChunks::no_audio},
                    ChunksRow{"NotRiff", concat({text_bytes("FORM"), le32(4), text_bytes("AIFF")}),
                              WaveChunks::not_wave},
                    ChunksRow{"Empty", Bytes{}, WaveChunks::not_wave}),
    [](const testing::TestParamInfo<ChunksRow>& row) { return row.param.name; });

// Files written by other software, each with an oddity next to a length that holds.
TEST(WavLayout, RealFilesWhoseLengthHolds) {
    // Each of these files must give a layout whose declared length is trusted as it stands.
    for (const char* name : {"rf64-unknown-data-size.wav", "odd-data-chunk-without-pad-byte.wav",
                             "unsigned-8-bit-extensible.wav"}) {
        const std::optional<WavDataLayout> layout =
            layout_of(test::read_bytes(test::test_data(name)));
        ASSERT_TRUE(layout.has_value()) << name;
        EXPECT_EQ(layout->length, DataLength::as_declared) << name;
    }
}

// A data chunk of size 0 followed by 980 zero bytes (and a RIFF size of 8): the mark of a file
// never finished, which libsndfile, too, reads to the end.
TEST(WavLayout, RealFileNeverFinished) {
    // The 980 bytes after a size of 0 become whole frames: 245 of them at four bytes each.
    const std::optional<WavDataLayout> layout =
        layout_of(test::read_bytes(test::test_data("zero-size-chunks.wav")));
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->length, DataLength::unusable);
    EXPECT_EQ(layout->present_frames, 245U);
}

// Reads a clean header followed by zeros for the audio, as libsndfile's virtual I/O.
struct HeaderThenSilence {
    // These are the bytes clean_wav_header built. The audio that follows them is never stored.
    std::string header;
    // This is the number of zero bytes imagined after the header.
    std::uint64_t audio_bytes = 0;
    // This is the read position shared by the seek, read and tell callbacks.
    sf_count_t position = 0;
};

// The length libsndfile sees is the header plus the imagined audio.
sf_count_t silence_length(void* user) {
    const auto& view = *static_cast<HeaderThenSilence*>(user);
    return static_cast<sf_count_t>(view.header.size() + view.audio_bytes);
}
// Any whence other than SEEK_CUR or SEEK_END counts from 0, as SEEK_SET does. The position is not
// clamped.
sf_count_t silence_seek(sf_count_t offset, int whence, void* user) {
    auto& view = *static_cast<HeaderThenSilence*>(user);
    const sf_count_t base = whence == SEEK_CUR   ? view.position
                            : whence == SEEK_END ? silence_length(user)
                                                 : 0;
    view.position = base + offset;
    return view.position;
}
sf_count_t silence_read(void* destination, sf_count_t count, void* user) {
    auto& view = *static_cast<HeaderThenSilence*>(user);
    // The count is clamped to what is left before the end. A position at or past the end reads
    // nothing, and n is never negative.
    const sf_count_t n = std::clamp<sf_count_t>(silence_length(user) - view.position, 0, count);
    auto* out = static_cast<char*>(destination);
    for (sf_count_t i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(view.position + i);
        // Bytes below the header's size come from the header. Every later byte is zero, so no
        // buffer for the audio is needed.
        out[i] = at < view.header.size() ? view.header[at] : '\0';
    }
    view.position += n;
    return n;
}
// The file is opened read-only, so writing always reports 0 bytes written.
sf_count_t silence_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t silence_tell(void* user) {
    return static_cast<HeaderThenSilence*>(user)->position;
}

// This records what libsndfile reported. A frame count of -1 means the file never opened.
struct SeenByLibsndfile {
    int major_format = 0;
    int channels = 0;
    sf_count_t frames = -1;
};

SeenByLibsndfile open_clean_header(const WavDataLayout& layout) {
    // The imagined audio is exactly present_bytes long, so the frames libsndfile counts come from
    // the header alone.
    HeaderThenSilence view{clean_wav_header(layout), layout.present_bytes, 0};
    // The callbacks are given in the order SF_VIRTUAL_IO declares them: length, seek, read, write,
    // tell.
    SF_VIRTUAL_IO io{silence_length, silence_seek, silence_read, silence_write, silence_tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &view);
    if (file == nullptr) {
        // With a null handle, sf_strerror reports the error from the failed open.
        ADD_FAILURE() << sf_strerror(nullptr);
        return {};
    }
    sf_close(file);
    return {info.format & SF_FORMAT_TYPEMASK, info.channels, info.frames};
}

TEST(CleanWavHeader, DeclaresThePresentFramesToLibsndfile) {
    // The three rows are a size-0 PCM file, a WAVE_FORMAT_EXTENSIBLE file cut short and a cut IMA
    // ADPCM file. Each clean header must declare present_frames and nothing more.
    for (const Bytes& file : {wav(stereo_16, 0, audio(41)), wav(extensible_24, 600, audio(125)),
                              wav(ima_adpcm, 1024, audio(600))}) {
        const std::optional<WavDataLayout> layout = layout_of(file);
        ASSERT_TRUE(layout.has_value());
        const SeenByLibsndfile seen = open_clean_header(*layout);
        // libsndfile may report an extensible header as WAVEX, so either major format is accepted.
        EXPECT_TRUE(seen.major_format == SF_FORMAT_WAV || seen.major_format == SF_FORMAT_WAVEX);
        EXPECT_EQ(seen.frames, static_cast<sf_count_t>(layout->present_frames));
    }
}

TEST(CleanWavHeader, Rf64BeyondFourGigabytes) {
    std::optional<WavDataLayout> layout = layout_of(wav(stereo_16, 0, audio(40)));
    ASSERT_TRUE(layout.has_value());
    // 5 << 30 bytes is 5 GiB, which is past what a 32-bit RIFF size can hold, so the clean header
    // has to be RF64. The frames are 5 GiB / 4 = 1342177280.
    layout->present_bytes = std::uint64_t{5} << 30;
    layout->present_frames = layout->present_bytes / 4;
    const SeenByLibsndfile seen = open_clean_header(*layout);
    EXPECT_EQ(seen.major_format, SF_FORMAT_RF64);
    EXPECT_EQ(seen.channels, 2);
    EXPECT_EQ(seen.frames, static_cast<sf_count_t>(layout->present_frames));
}

} // namespace
} // namespace morvanta
