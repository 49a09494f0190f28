// Stored chunks put back into a decoded WAV that is RF64: they follow "ds64", whose sizes count
// them, and libsndfile still reads the same samples.

#include "tags/wav_chunk_restore.hpp"
#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvanta::test {
namespace {

// Walks from the highest byte down so that each shift makes room for the next lower byte. For
// example, bytes 0x10 0x02 read with a count of 2 give 0x0210. bytes.at throws if the range runs
// past the buffer.
std::uint64_t le_at(const Bytes& bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8U) | bytes.at(at + i);
    }
    return value;
}

// The path is a PCM WAV with extra chunks, then FLAC that keeps them as foreign metadata, then a
// fresh RF64 file with the same samples into which restore_wav_chunks puts the stored chunks back.
TEST(WavChunkRestore, Rf64OutputKeepsDs64FirstAndCountsTheChunks) {
    TempDir dir;
    const std::vector<int> signal = test_signal(3001, 2);
    const fs::path source = dir / "source.wav";
    write_sound_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, signal);
    Bytes bytes = read_bytes(source);
    // A bext before the audio and an odd-sized chunk after it.
    const Bytes bext = riff_chunk("bext", Bytes(602, 0x42));
    // Offset 12 lies just past "RIFF", the size and "WAVE", so bext becomes the first chunk.
    bytes.insert(bytes.begin() + 12, bext.begin(), bext.end());
    const Bytes odd = riff_chunk("odd ", text_bytes("abc"));
    bytes.insert(bytes.end(), odd.begin(), odd.end());
    // The RIFF size counts everything after its own 8 bytes, so it is rewritten only after both
    // inserts.
    const Bytes size = le32(static_cast<std::uint32_t>(bytes.size() - 8));
    std::copy(size.begin(), size.end(), bytes.begin() + 4);
    write_bytes(source, bytes);
    const fs::path flac = dir / "source.flac";
    ASSERT_EQ(run_command({"/usr/bin/env", "flac", "-s", "--keep-foreign-metadata", "-o",
                           flac.string(), source.string()})
                  .exit_code,
              0);
    const fs::path decoded = dir / "decoded.wav";
    write_sound_file(decoded, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, 2, signal);

    restore_wav_chunks(flac.string(), decoded.string());

    const Bytes out = read_bytes(decoded);
    ASSERT_GT(out.size(), 48U);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RF64");
    EXPECT_EQ(std::string(out.begin() + 12, out.begin() + 16), "ds64");
    // The ds64 body starts at 20 and holds the RIFF size, then the data size at 28 and the frame
    // count at 36. For 3001 stereo 16-bit frames the data size is 3001 × 4 = 12004.
    EXPECT_EQ(le_at(out, 20, 8), out.size() - 8);
    EXPECT_EQ(le_at(out, 28, 8), 3001U * 4U);
    EXPECT_EQ(le_at(out, 36, 8), 3001U);
    std::vector<std::string> ids;
    // In RF64 the 32-bit size of the data chunk does not give its length, so for that chunk the
    // walk takes the ds64 data size instead. An odd size is followed by one pad byte.
    for (std::size_t at = 12; at + 8 <= out.size();) {
        ids.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                         out.begin() + static_cast<std::ptrdiff_t>(at + 4));
        std::uint64_t chunk_size = le_at(out, at + 4, 4);
        if (ids.back() == "data") {
            chunk_size = le_at(out, 28, 8);
        }
        at += 8 + chunk_size + chunk_size % 2;
        EXPECT_LE(at, out.size());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"ds64", "bext", "fmt ", "data", "odd "}));
    // 48 is 12 + 8 for the ds64 header + 28 for its body, so bext must sit directly after ds64 and
    // match the inserted chunk byte for byte.
    const Bytes stored_bext(out.begin() + 48, out.begin() + 48 + static_cast<long>(bext.size()));
    EXPECT_EQ(stored_bext, bext);
    const SoundData audio = read_sound_file(decoded);
    EXPECT_EQ(audio.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_TRUE(audio.samples == read_sound_file(source).samples);
}

} // namespace
} // namespace morvanta::test
