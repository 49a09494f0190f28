// A WAV's chunks besides its format, audio and tags (broadcast, loop, marker, editor chunks) go
// WAV -> FLAC -> WAV in the flac tool's "riff" APPLICATION blocks: through morvanta both ways,
// and between morvanta and `flac --keep-foreign-metadata` either way. Chunks are compared byte
// for byte by a walk written here, samples through libsndfile.

#include "tests/support/riff_builder.hpp"
#include "tests/support/tag_readers.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <functional>
#include <string>
#include <vector>

namespace morvanta::test {
namespace {

// Runs the program through /usr/bin/env so it is looked up on PATH, with stderr merged into the
// output so that a failing tool's message shows up in the assertion text.
CommandResult tool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return run_command(argv, {}, /*merge_stderr=*/true);
}

// Deterministic bytes that stand for samples of any depth.
Bytes sample_bytes(std::size_t count, unsigned seed) {
    Bytes bytes(count);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        // Each step is a 32-bit linear congruential update whose wraparound is the modulus; the
        // top byte is kept because the low bits of such a generator repeat with short periods. The
        // same seed always gives the same bytes.
        state = state * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(state >> 24U);
    }
    return bytes;
}

Bytes text_chunk(std::string_view id, std::string_view text) {
    return riff_chunk(id, text_bytes(text));
}

// bext: description, originator, reference, date, time, then the 64-bit TimeReference.
Bytes bext_chunk(std::uint64_t time_reference) {
    // The 602 zeroed bytes hold the fields in order: description 256, originator 32, reference 32,
    // date 10, time 8. That puts TimeReference at 256+32+32+10+8 = 338.
    Bytes payload(602, 0);
    const std::string_view description = "Scene 4 take 2";
    std::copy(description.begin(), description.end(), payload.begin());
    for (std::size_t i = 0; i < 8; ++i) {
        // Little-endian, low byte first: 0x0123456789 is written as 89 67 45 23 01 00 00 00.
        payload[338 + i] = static_cast<std::uint8_t>(time_reference >> (8 * i));
    }
    return riff_chunk("bext", payload);
}

// A 24-bit stereo broadcast WAV: bext before the format, iXML between it and the audio, and
// after the audio markers, labels, loops, an odd-sized chunk with its pad byte and INFO tags.
Bytes broadcast_wav() {
    // 24-bit stereo takes 6 bytes a frame, so the data chunk is 4801 * 6 = 28806 bytes.
    const std::uint32_t frames = 4801;
    // One cue point: the count, then its ID 1, position 0, the chunk it points into, two zero
    // offsets and sample offset 1200.
    const Bytes cue =
        concat({le32(1), le32(1), le32(0), text_bytes("data"), le32(0), le32(0), le32(1200)});
    // The label's payload is cue ID 1 plus "Hit" with no terminator, 7 bytes, which is an odd size
    // inside the adtl list.
    const Bytes adtl = list_chunk("adtl", riff_chunk("labl", concat({le32(1), text_bytes("Hit")})));
    // 28 zero header bytes, a loop count of 1 and a zero sampler-data size, then one loop: cue ID
    // 0, type 0, start 100, end 4000, fraction 0 and play count 0.
    const Bytes smpl = concat({Bytes(28, 0), le32(1), le32(0), le32(0), le32(0), le32(100),
                               le32(4000), le32(0), le32(0)});
    // "odd " carries 3 bytes, so it needs a pad byte. The title keeps its trailing NUL, which is
    // why the std::string is built with an explicit length of 9.
    return riff_wave({bext_chunk(0x0123456789ULL), pcm_fmt_chunk(2, 48000, 24),
                      text_chunk("iXML", "<BWFXML><SCENE>4</SCENE></BWFXML>"),
                      riff_chunk("data", sample_bytes(frames * 6, 24)), riff_chunk("cue ", cue),
                      adtl, riff_chunk("smpl", smpl), text_chunk("odd ", "abc"),
                      info_list({{"INAM", std::string("Take two\0", 9)}})});
}

// A 16-bit mono WAV with a "junk" chunk before its format.
Bytes junk_first_wav() {
    // Mono 16-bit takes 2 bytes a frame, so there are 3000 frames.
    return riff_wave({riff_chunk("junk", Bytes(28, 0)), pcm_fmt_chunk(1, 44100, 16),
                      riff_chunk("data", sample_bytes(3000 * 2, 16))});
}

// The file's chunks, each whole (header and payload, no pad byte), with those that a WAV made
// from a FLAC never gets back left out and the audio as the marker "<audio>".
std::vector<std::string> carried_chunks(const fs::path& wav) {
    const Bytes bytes = read_bytes(wav);
    std::vector<std::string> chunks;
    // Starts past the 12-byte RIFF header: "RIFF", the size and "WAVE".
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        // The top byte is widened to size_t before its shift, so a byte of 0x80 or more cannot
        // shift into the sign bit of an int.
        const std::size_t size = bytes[at + 4] | (bytes[at + 5] << 8U) | (bytes[at + 6] << 16U) |
                                 (static_cast<std::size_t>(bytes[at + 7]) << 24U);
        // A size that runs past the file fails the test and ends the walk, rather than reading
        // past the buffer.
        if (at + 8 + size > bytes.size()) {
            ADD_FAILURE() << id << " runs past the end of " << wav;
            break;
        }
        const std::string chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        // The chunk string includes its 8-byte header, so the list type sits at offsets 8 to 11.
        const bool info = id == "LIST" && chunk.substr(8, 4) == "INFO";
        // The audio keeps its place as a marker, so the order of the chunks around it is compared
        // while its bytes are not. The format, fact, ID3 and INFO chunks are dropped from the
        // list.
        if (id == "data") {
            chunks.emplace_back("<audio>");
        } else if (id != "fmt " && id != "fact" && id != "id3 " && id != "ID3 " && !info) {
            chunks.push_back(chunk);
        }
        // An odd-sized chunk must be followed by a zero pad byte, unless it ends the file.
        EXPECT_TRUE(size % 2 == 0 || at + 8 + size == bytes.size() || bytes[at + 8 + size] == 0)
            << "pad byte after " << id;
        // Steps over the header, the payload and any pad byte: "odd " with 3 bytes advances 8 + 3
        // + 1 = 12.
        at += 8 + size + size % 2;
    }
    // The walk must land exactly on the end of the file, so trailing bytes that are too few for a
    // header fail here.
    EXPECT_EQ(at, bytes.size()) << wav;
    const std::size_t riff_size = bytes[4] | (bytes[5] << 8U) | (bytes[6] << 16U) |
                                  (static_cast<std::size_t>(bytes[7]) << 24U);
    // The RIFF size field counts everything after its own 8 bytes.
    EXPECT_EQ(riff_size + 8, bytes.size()) << wav;
    return chunks;
}

std::vector<int> samples_of(const fs::path& path) {
    return read_sound_file(path).samples;
}

fs::path morvanta_convert(const fs::path& input, const std::string& output_name) {
    // Converts one input and returns the path the caller names for the output, beside the input,
    // after checking that exactly one file was converted.
    const CommandResult result = run_morvanta({input.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("Successfully converted: 1"), std::string::npos) << result.output;
    return input.parent_path() / output_name;
}

fs::path flac_encode(const fs::path& wav, const fs::path& flac) {
    // --keep-foreign-metadata makes the flac tool store the WAV's other chunks on encode and write
    // them back on decode.
    const CommandResult result =
        tool({"flac", "-s", "-f", "--keep-foreign-metadata", "-o", flac.string(), wav.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return flac;
}

fs::path flac_decode(const fs::path& flac, const fs::path& wav) {
    const CommandResult result = tool(
        {"flac", "-s", "-d", "-f", "--keep-foreign-metadata", "-o", wav.string(), flac.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return wav;
}

// How a WAV travels to FLAC and back: each step in its own folder, so outputs never collide.
struct Road {
    std::string name;
    // Returns the path of the WAV that ends the trip.
    std::function<fs::path(const TempDir&, const fs::path& wav)> travel;
};

const std::vector<Road>& roads() {
    static const std::vector<Road> all{
        {"MorvantaBothWays",
         [](const TempDir& dir, const fs::path& wav) {
             const fs::path flac = morvanta_convert(wav, "in.flac");
             fs::create_directory(dir / "back");
             // Moved away from in.wav first, so that converting it back can write in.wav in a
             // folder where that name is free.
             fs::rename(flac, dir / "back" / "in.flac");
             return morvanta_convert(dir / "back" / "in.flac", "in.wav");
         }},
        {"MorvantaThenFlacTool",
         [](const TempDir& dir, const fs::path& wav) {
             // The flac tool writes to a name that nothing else in the folder uses.
             return flac_decode(morvanta_convert(wav, "in.flac"), dir / "by-flac.wav");
         }},
        {"FlacToolThenMorvanta",
         [](const TempDir& dir, const fs::path& wav) {
             fs::create_directory(dir / "back");
             // The FLAC is encoded into "back", so morvanta's in.wav lands there and not on the
             // original.
             return morvanta_convert(flac_encode(wav, dir / "back" / "in.flac"), "in.wav");
         }},
    };
    return all;
}

struct Fixture {
    std::string name;
    std::function<Bytes()> bytes;
    // The bit depth the returned WAV must have: 16 or 24.
    int depth;
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all{{"Broadcast24", broadcast_wav, 24},
                                          {"JunkBeforeFormat16", junk_first_wav, 16}};
    return all;
}

// The parameters are indices into fixtures() and roads(), which lets the name generator read each
// entry's name.
class ForeignChunks : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ForeignChunks, ComeBackByteForByteAroundTheSameSamples) {
    const Fixture& fixture = fixtures()[std::get<0>(GetParam())];
    const Road& road = roads()[std::get<1>(GetParam())];
    TempDir dir;
    const fs::path wav = dir / "in.wav";
    write_bytes(wav, fixture.bytes());
    const std::vector<std::string> original = carried_chunks(wav);
    // Guards against a vacuous comparison: the broadcast file gives seven entries (bext, iXML,
    // audio, cue, adtl, smpl, odd) and the junk file gives two.
    ASSERT_GT(original.size(), 1U);

    const fs::path back = road.travel(dir, wav);
    ASSERT_TRUE(fs::exists(back));
    // Both the order and every byte must match.
    EXPECT_EQ(carried_chunks(back), original);
    const SoundData audio = read_sound_file(back);
    EXPECT_EQ(audio.format & SF_FORMAT_SUBMASK,
              fixture.depth == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    EXPECT_TRUE(audio.samples == samples_of(wav));
}

// Combine yields all 2 x 3 pairs, named for example "Broadcast24_MorvantaBothWays".
INSTANTIATE_TEST_SUITE_P(Roads, ForeignChunks,
                         testing::Combine(testing::Range<std::size_t>(0, 2),
                                          testing::Range<std::size_t>(0, 3)),
                         [](const testing::TestParamInfo<ForeignChunks::ParamType>& row) {
                             return fixtures()[std::get<0>(row.param)].name + "_" +
                                    roads()[std::get<1>(row.param)].name;
                         });

std::string application_blocks(const fs::path& flac) {
    // An empty string means the file has no APPLICATION blocks.
    return tool({"metaflac", "--list", "--block-type=APPLICATION", flac.string()}).output;
}

bool has_riff_blocks(const fs::path& flac) {
    // Searches metaflac's listing for that application ID; an empty listing gives false.
    return application_blocks(flac).find("application ID: 72696666") != std::string::npos;
}

bool has_chunk(const fs::path& wav, std::string_view id) {
    for (const std::string& chunk : carried_chunks(wav)) {
        // Each entry begins with its 4-byte ID, so a prefix match finds the chunk. "<audio>" never
        // matches a four-character ID.
        if (chunk.starts_with(id)) {
            return true;
        }
    }
    return false;
}

TEST(ForeignChunksStored, TagsTravelBesideTheChunks) {
    TempDir dir;
    const fs::path wav = dir / "in.wav";
    write_bytes(wav, broadcast_wav());
    const fs::path flac = morvanta_convert(wav, "in.flac");
    // The title comes from the INFO list and goes into the FLAC's tags, while the other chunks go
    // into the riff blocks.
    EXPECT_EQ(tool({"metaflac", "--export-tags-to=-", flac.string()}).output, "title=Take two\n");
    EXPECT_TRUE(has_riff_blocks(flac));
    fs::create_directory(dir / "back");
    fs::rename(flac, dir / "back" / "in.flac");
    const fs::path back = morvanta_convert(dir / "back" / "in.flac", "in.wav");
    // The WAV made from the FLAC carries the title as ID3v2.3 and gets bext back from the blocks.
    EXPECT_EQ(one_value(exiftool_id3_view(back), "ID3v2_3:Title"), "Take two");
    EXPECT_TRUE(has_chunk(back, "bext"));
}

TEST(ForeignChunksStored, NoneWhereTheSamplesChangeOrNothingIsForeign) {
    TempDir dir;
    // Float samples become 24-bit integers: the chunks would describe other audio.
    const fs::path float_wav = dir / "float.wav";
    write_float_wav(float_wav, 48000, 1, test_signal(2000, 1));
    Bytes bytes = read_bytes(float_wav);
    const Bytes bext = bext_chunk(42);
    bytes.insert(bytes.end(), bext.begin(), bext.end());
    // Appending the chunk grows the file, so the RIFF size at offset 4 is rewritten to the new
    // length minus 8.
    const Bytes size = le32(static_cast<std::uint32_t>(bytes.size() - 8));
    std::copy(size.begin(), size.end(), bytes.begin() + 4);
    write_bytes(float_wav, bytes);
    // Nothing but the format and the audio: nothing to carry.
    const fs::path plain = dir / "plain.wav";
    write_sound_file(plain, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, test_signal(2000, 2));
    // The same bext in a 24-bit integer WAV is stored.
    const fs::path integer = dir / "integer.wav";
    write_bytes(integer, riff_wave({pcm_fmt_chunk(1, 48000, 24),
                                    riff_chunk("data", sample_bytes(2000 * 3, 7)), bext}));

    const CommandResult result =
        run_morvanta({float_wav.string(), plain.string(), integer.string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // An empty listing: no APPLICATION block was written.
    EXPECT_EQ(application_blocks(dir / "float.flac"), "");
    EXPECT_EQ(application_blocks(dir / "plain.flac"), "");
    EXPECT_TRUE(has_riff_blocks(dir / "integer.flac"));
}

// The FLAC's metadata blocks, each with its 4-byte header, and the frames after them.
struct FlacParts {
    std::vector<Bytes> blocks;
    Bytes frames;
};

// Skips the 4-byte "fLaC" marker. Each header holds a last-block flag in bit 7, the type in the
// low 7 bits and a 24-bit big-endian length. at() throws on a truncated file instead of reading
// past it.
FlacParts split_flac(const Bytes& flac) {
    FlacParts parts;
    std::size_t at = 4;
    for (bool last = false; !last;) {
        last = (flac.at(at) & 0x80U) != 0;
        const std::size_t length =
            (flac.at(at + 1) << 16U) | (flac.at(at + 2) << 8U) | flac.at(at + 3);
        parts.blocks.emplace_back(flac.begin() + static_cast<std::ptrdiff_t>(at),
                                  flac.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    parts.frames.assign(flac.begin() + static_cast<std::ptrdiff_t>(at), flac.end());
    return parts;
}

// The blocks are taken by value because their headers are rewritten here.
Bytes join_flac(std::vector<Bytes> blocks, const Bytes& frames) {
    Bytes out = text_bytes("fLaC");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The last-block flag is cleared on every block and set only on the final one, since
        // appending blocks changes which block is last.
        blocks[i][0] = static_cast<std::uint8_t>((blocks[i][0] & 0x7FU) |
                                                 (i + 1 == blocks.size() ? 0x80U : 0U));
        out.insert(out.end(), blocks[i].begin(), blocks[i].end());
    }
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

TEST(ForeignChunksStored, BlocksThatDisagreeWithTheAudioAreLeftOut) {
    TempDir dir;
    // The 24-bit stereo file's riff blocks put into a 16-bit mono FLAC.
    const fs::path broadcast = dir / "broadcast.wav";
    write_bytes(broadcast, broadcast_wav());
    const FlacParts donor = split_flac(read_bytes(flac_encode(broadcast, dir / "donor.flac")));
    const fs::path mono = dir / "mono.wav";
    write_sound_file(mono, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, test_signal(3000, 1));
    FlacParts target = split_flac(read_bytes(flac_encode(mono, dir / "mono.flac")));
    for (const Bytes& block : donor.blocks) {
        // Type 2 is APPLICATION. Only those blocks move over, so the mono file keeps its own
        // STREAMINFO.
        if ((block[0] & 0x7FU) == 2) {
            target.blocks.push_back(block);
        }
    }
    fs::create_directory(dir / "out");
    const fs::path mixed = dir / "out" / "mixed.flac";
    // Written into its own folder, away from mono.wav, so its output can take the name mixed.wav.
    write_bytes(mixed, join_flac(target.blocks, target.frames));

    ASSERT_TRUE(has_riff_blocks(mixed));
    // The donor itself, whose blocks agree with its audio, gives them back.
    fs::copy_file(dir / "donor.flac", dir / "out" / "donor.flac");

    const CommandResult result =
        run_morvanta({mixed.string(), (dir / "out" / "donor.flac").string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Both files convert: blocks that disagree with the audio are dropped without failing the
    // file.
    EXPECT_NE(result.output.find("Successfully converted: 2"), std::string::npos) << result.output;
    const fs::path back = dir / "out" / "mixed.wav";
    // Only the audio is left, since the 24-bit stereo chunks were not written into the 16-bit mono
    // WAV.
    EXPECT_EQ(carried_chunks(back), std::vector<std::string>{"<audio>"});
    EXPECT_TRUE(samples_of(back) == samples_of(mono));
    EXPECT_TRUE(has_chunk(dir / "out" / "donor.wav", "bext"));
}

} // namespace
} // namespace morvanta::test
