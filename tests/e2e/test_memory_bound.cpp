// The program's memory is bounded by what it carries, not by what the input holds: with one
// worker its peak resident size stays within 64 MiB plus three times the bytes of text and
// picture that reach the output, however large the metadata it leaves behind. Each row builds
// its input, runs the real binary and reads the child's peak from the system (wait4).

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvanta::test {
namespace {

// One mebibyte, 1,048,576 bytes; it is also the most noise or letters that write_parts generates
// at once.
constexpr std::size_t mib = std::size_t{1} << 20U;

// Bytes that no compressor or reader could take a shortcut over.
std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // A linear congruential step per byte, keeping only the top eight bits of the state, so the
    // same seed always gives the same bytes.
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24U);
    }
    return bytes;
}

// Part of a file: some bytes, then noise_size bytes of noise (or of letters, for text), which
// is written piece by piece, so that this process never holds a large input (a child started
// from it may count its pages as its own).
struct Part {
    // Written as they are, before any generated bytes.
    std::string bytes;
    // How many generated bytes follow; none are held in this struct, only produced when the part
    // is written.
    std::size_t noise_size = 0;
    // Picks the noise; each 1 MiB piece gets its own seed from it in write_parts.
    unsigned seed = 0;
    // Repeating letters instead of noise; seed is then unused.
    bool letters = false;
};

std::string letters(std::size_t size) {
    std::string text(size, '\0');
    // Each call starts again at 'a', so a long run written in 1 MiB pieces restarts the alphabet
    // every piece; only its length is checked.
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}
using Parts = std::vector<Part>;

std::size_t size_of(const Parts& parts) {
    // The exact number of bytes write_parts produces for parts, which is what the chunk, frame and
    // block headers below must declare.
    std::size_t size = 0;
    for (const Part& part : parts) {
        size += part.bytes.size() + part.noise_size;
    }
    return size;
}

Parts operator+(Parts a, const Parts& b) {
    // a is taken by value and extended, so joining copies only the short literal bytes, never the
    // noise.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void write_parts(const fs::path& path, const Parts& parts) {
    std::ofstream out(path, std::ios::binary);
    for (const Part& part : parts) {
        out << part.bytes;
        // A 150 MiB part becomes 150 pieces of 1 MiB; with seed 3 the third piece (done = 2 MiB)
        // uses seed 3002, so no two pieces repeat.
        for (std::size_t done = 0; done < part.noise_size; done += mib) {
            // The last piece takes whatever remains, which is shorter than 1 MiB when noise_size
            // is not a whole number of MiB.
            const std::size_t piece = std::min(mib, part.noise_size - done);
            out << (part.letters
                        ? letters(piece)
                        : noise(piece, part.seed * 1000U + static_cast<unsigned>(done / mib)));
        }
    }
}

Parts jpeg(std::size_t size, unsigned seed) {
    // size counts the four marker bytes: jpeg(1000, s) is those 4 bytes then 996 bytes of noise.
    return {{"\xFF\xD8\xFF\xE0", size - 4, seed}};
}

std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    // Most significant byte first, the lowest `bytes` bytes of value: big_endian(3, 4) gives 00 00
    // 00 03.
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8U * static_cast<unsigned>(i))) & 0xFFU));
    }
    return out;
}

std::string synchsafe(std::uint32_t value) {
    // Seven bits per byte, the top bit of each clear, as the ID3v2 tag header wants: 200 becomes
    // 00 00 01 48.
    return {static_cast<char>((value >> 21U) & 0x7FU), static_cast<char>((value >> 14U) & 0x7FU),
            static_cast<char>((value >> 7U) & 0x7FU), static_cast<char>(value & 0x7FU)};
}

std::string as_text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string le32_text(std::size_t value) {
    return as_text(le32(static_cast<std::uint32_t>(value)));
}

Parts chunk(std::string_view id, const Parts& payload) {
    // A RIFF chunk: id, the payload size little-endian, the payload, and a zero pad byte after an
    // odd payload that the size does not count; a 5-byte payload gives 8 + 5 + 1 bytes.
    const std::size_t size = size_of(payload);
    Parts parts = Parts{{std::string(id) + le32_text(size)}} + payload;
    if (size % 2 == 1) {
        parts.push_back({std::string(1, '\0')});
    }
    return parts;
}

// A second of audio and then the extra chunks.
void write_wav(const fs::path& path, const Parts& extra_chunks) {
    // The RIFF size covers "WAVE", the audio chunks and every extra chunk, as size_of counts them.
    const Parts body = Parts{{"WAVE" + as_text(pcm_chunks(8000))}} + extra_chunks;
    write_parts(path, Parts{{"RIFF" + le32_text(size_of(body))}} + body);
}

Parts info_list_of(const std::vector<std::pair<std::string, Parts>>& items) {
    // A LIST chunk of type INFO holding one padded sub-chunk per item, in the given order.
    Parts body{{"INFO"}};
    for (const auto& [id, value] : items) {
        body = body + chunk(id, value);
    }
    return chunk("LIST", body);
}

Parts id3v23_frame(std::string_view id, const Parts& data) {
    // An ID3v2.3 frame header: four-letter id, a plain 32-bit big-endian size (v2.3 frame sizes
    // are not synchsafe) and two zero flag bytes.
    return Parts{{std::string(id) + big_endian(static_cast<std::uint32_t>(size_of(data)), 4) +
                  std::string(2, '\0')}} +
           data;
}

Parts id3_chunk_of(const std::vector<Parts>& frames) {
    Parts body;
    for (const Parts& frame : frames) {
        body = body + frame;
    }
    // The tag header: "ID3", version 3.0, no flags, then the synchsafe size of all frames after
    // the header.
    return chunk("id3 ", Parts{{std::string("ID3\x03\x00\x00", 6) +
                                synchsafe(static_cast<std::uint32_t>(size_of(body)))}} +
                             body);
}

Parts title_frame(const std::string& title) {
    // The leading zero byte selects Latin-1 text encoding.
    return id3v23_frame("TIT2", {{std::string(1, '\0') + title}});
}

// A Latin-1 title of that many letters.
Parts long_title_frame(std::size_t size) {
    // One zero encoding byte, then size letters generated at write time.
    return id3v23_frame("TIT2", {{std::string(1, '\0'), size, 0, true}});
}

Parts picture_frame(std::size_t size, unsigned seed) {
    // 14 bytes before the image: encoding 0, "image/jpeg" and its terminator, picture type 3, and
    // an empty description's terminator.
    return id3v23_frame("APIC",
                        Parts{{std::string("\0image/jpeg\0\x03\0", 14)}} + jpeg(size, seed));
}

// FLAC metadata blocks: type and payload.
using FlacBlock = std::pair<int, Parts>;

// A comment block holding one TITLE of that many letters.
FlacBlock long_title_block(std::size_t size) {
    const std::string vendor = "test";
    // Block type 4, a Vorbis comment: vendor length and vendor, a count of one, then one comment
    // whose length 6 + size covers "TITLE=" and the letters.
    return {4,
            {{le32_text(vendor.size()) + vendor + le32_text(1) + le32_text(6 + size) + "TITLE="},
             {"", size, 0, true}}};
}

FlacBlock comment_block(const std::vector<std::string>& comments) {
    const std::string vendor = "test";
    std::string payload = le32_text(vendor.size()) + vendor + le32_text(comments.size());
    for (const std::string& comment : comments) {
        payload += le32_text(comment.size()) + comment;
    }
    return {4, {{payload}}};
}

FlacBlock picture_block(std::size_t size, unsigned seed) {
    const std::string mime = "image/jpeg";
    // Block type 6: picture type 3, mime length and mime, an empty description, 1x1 at 24 bits, no
    // palette, then the data length and the data.
    return {
        6, Parts{{big_endian(3, 4) + big_endian(static_cast<std::uint32_t>(mime.size()), 4) + mime +
                  big_endian(0, 4) + big_endian(1, 4) + big_endian(1, 4) + big_endian(24, 4) +
                  big_endian(0, 4) + big_endian(static_cast<std::uint32_t>(size), 4)}} +
               jpeg(size, seed)};
}

// A second of audio encoded by libsndfile, its metadata replaced by STREAMINFO and blocks.
void write_flac(const fs::path& path, const std::vector<FlacBlock>& blocks) {
    // The encoding goes through a file beside path, which is removed once read.
    const fs::path plain = path.string() + ".plain";
    write_sound_file(plain, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, test_signal(8000, 1));
    const std::string encoded = as_text(read_bytes(plain));
    fs::remove(plain);
    // Offset 4 skips "fLaC"; the loop walks every metadata block, keeping only STREAMINFO, and
    // leaves at on the first audio frame.
    std::size_t at = 4;
    std::string streaminfo;
    for (bool last = false; !last;) {
        // The top bit of the block header marks the last metadata block; the low seven bits are
        // the type.
        last = (static_cast<unsigned char>(encoded[at]) & 0x80U) != 0;
        // A 24-bit big-endian payload length.
        const std::size_t length =
            (std::size_t{static_cast<unsigned char>(encoded[at + 1])} << 16U) |
            (std::size_t{static_cast<unsigned char>(encoded[at + 2])} << 8U) |
            static_cast<unsigned char>(encoded[at + 3]);
        if ((static_cast<unsigned char>(encoded[at]) & 0x7FU) == 0) {
            streaminfo = encoded.substr(at + 4, length);
        }
        at += 4 + length;
    }
    // STREAMINFO goes first, then the given blocks in order.
    std::vector<FlacBlock> all{{0, {{streaminfo}}}};
    all.insert(all.end(), blocks.begin(), blocks.end());
    Parts file{{"fLaC"}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Only the final block carries the last-block flag, 0x80.
        const bool last = i + 1 == all.size();
        file = file +
               Parts{{static_cast<char>(all[i].first | (last ? 0x80 : 0)) +
                      big_endian(static_cast<std::uint32_t>(size_of(all[i].second)), 3)}} +
               all[i].second;
    }
    // The encoded audio frames follow unchanged.
    write_parts(path, file + Parts{{encoded.substr(at)}});
}

// Runs the binary on file with one worker; returns its peak resident size in bytes.
std::size_t peak_resident_bytes(const fs::path& file, std::string& output) {
    // One worker, placed first; any inherited MORVANTA_JOBS is dropped below so it cannot appear
    // twice.
    std::vector<std::string> environment{"MORVANTA_JOBS=1"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("MORVANTA_JOBS=")) {
            environment.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& line : environment) {
        envp.push_back(line.data());
    }
    envp.push_back(nullptr);
    std::string binary = MORVANTA_BINARY;
    std::string argument = file.string();
    std::array<char*, 3> argv{binary.data(), argument.data(), nullptr};
    const fs::path transcript = file.string() + ".out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output goes to a transcript file; standard error stays inherited.
    posix_spawn_file_actions_addopen(&actions, 1, transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start the program";
        // 0 goes with a recorded failure, so the caller's bound check cannot hide a program that
        // never ran.
        return 0;
    }
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and returns the usage of that one child; it is retried when a
    // signal interrupts it.
    while (::wait4(pid, &status, 0, &usage) == -1 && errno == EINTR) {
    }
    output = as_text(read_bytes(transcript));
    fs::remove(transcript);
    // A peak of 70,000 gives 71,680,000 bytes.
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

// What reached a FLAC output, read by libFLAC.
struct FlacCarried {
    std::size_t title_bytes = 0;
    std::size_t picture_bytes = 0;
};

FlacCarried carried_into_flac(const fs::path& flac) {
    FlacCarried carried;
    FLAC__StreamMetadata* tags = nullptr;
    // This reads the Vorbis comment block; the last title entry found sets the count, the bytes
    // after its six-letter "title=".
    if (FLAC__metadata_get_tags(flac.c_str(), &tags)) {
        const FLAC__StreamMetadata_VorbisComment& comments = tags->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
            const std::string_view entry(reinterpret_cast<const char*>(comments.comments[i].entry),
                                         comments.comments[i].length);
            if (entry.starts_with("title=") || entry.starts_with("TITLE=")) {
                carried.title_bytes = entry.size() - 6;
            }
        }
        FLAC__metadata_object_delete(tags);
    }
    // The simple iterator, as FLAC__metadata_get_picture passes over pictures without a size.
    FLAC__Metadata_SimpleIterator* iterator = FLAC__metadata_simple_iterator_new();
    // Opened read-only; the loop stops at the first picture, so picture_bytes is that picture's
    // data length alone.
    if (FLAC__metadata_simple_iterator_init(iterator, flac.c_str(), true, false)) {
        do {
            if (FLAC__metadata_simple_iterator_get_block_type(iterator) ==
                FLAC__METADATA_TYPE_PICTURE) {
                FLAC__StreamMetadata* picture = FLAC__metadata_simple_iterator_get_block(iterator);
                carried.picture_bytes = picture->data.picture.data_length;
                FLAC__metadata_object_delete(picture);
                break;
            }
        } while (FLAC__metadata_simple_iterator_next(iterator));
    }
    FLAC__metadata_simple_iterator_delete(iterator);
    return carried;
}

// The same for a WAV output, read by TagLib.
FlacCarried carried_into_wav(const fs::path& wav) {
    FlacCarried carried;
    // Audio properties are not read; only the tag is needed.
    TagLib::RIFF::WAV::File file(wav.c_str(), false);
    if (!file.isValid() || !file.hasID3v2Tag()) {
        return carried;
    }
    // The title in UTF-8, so title_bytes counts encoded bytes, not characters.
    carried.title_bytes = file.ID3v2Tag()->title().to8Bit(true).size();
    const TagLib::ID3v2::FrameList pictures = file.ID3v2Tag()->frameList("APIC");
    // Only the first APIC frame is measured, 0 if it is not a picture frame.
    if (!pictures.isEmpty()) {
        const auto* picture =
            dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
        carried.picture_bytes = picture != nullptr ? picture->picture().size() : 0;
    }
    return carried;
}

struct MemoryRow {
    const char* name;
    const char* input_name;
    std::function<void(const fs::path&)> write_input;
    FlacCarried expected; // what the output must carry, byte counts
};

class MemoryBound : public testing::TestWithParam<MemoryRow> {};

// AddressSanitizer's shadow memory and freed-block quarantine add far more than the bound allows,
// so a sanitized build checks what is carried but not the peak.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool peak_is_meaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool peak_is_meaningful = false;
#else
constexpr bool peak_is_meaningful = true;
#endif
#else
constexpr bool peak_is_meaningful = true;
#endif

TEST_P(MemoryBound, PeakStaysWithinTheBoundOfWhatIsCarried) {
    const MemoryRow& row = GetParam();
    TempDir dir;
    const fs::path input = dir / row.input_name;
    row.write_input(input);
    std::string output;
    const std::size_t peak = peak_resident_bytes(input, output);
    // A failed conversion leaves no output worth measuring, so the row stops here.
    ASSERT_NE(output.find("SUCCESS"), std::string::npos) << output;

    const bool to_flac = input.extension() == ".wav";
    // The output sits beside the input with the other extension: a.wav gives a.flac, a.flac gives
    // a.wav.
    const fs::path result = dir / (input.stem().string() + (to_flac ? ".flac" : ".wav"));
    const FlacCarried carried = to_flac ? carried_into_flac(result) : carried_into_wav(result);
    EXPECT_EQ(carried.title_bytes, row.expected.title_bytes);
    EXPECT_EQ(carried.picture_bytes, row.expected.picture_bytes);
    // The carried sizes above are checked even when the peak is not.
    if (!peak_is_meaningful) {
        GTEST_SKIP() << "peak memory is not measured under AddressSanitizer";
    }
    const std::size_t bound =
        64 * mib + 3 * (row.expected.title_bytes + row.expected.picture_bytes);
    std::cout << "peak " << peak / 1024 << " KiB, bound " << bound / 1024 << " KiB\n";
    EXPECT_LE(peak, bound) << "peak " << peak / mib << " MiB, bound " << bound / mib << " MiB";
}

const std::string song = "Song";

// Each row pairs an input far larger than the bound with what must reach the output; in the
// picture rows the first picture in the output must be the small cover or a single 15 MiB picture.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MemoryBound,
    testing::Values(
        MemoryRow{
            "InfoItemNotCarried",
            "a.wav",
            [](const fs::path& path) {
                write_wav(path, info_list_of({{"INAM", {{song}}}, {"IXYZ", {{"", 150 * mib, 1}}}}));
            },
            {song.size(), 0}},
        MemoryRow{
            "CommentTooLargeToCarry",
            "a.wav",
            [](const fs::path& path) {
                write_wav(path, info_list_of({{"INAM", {{song}}}, {"ICMT", {{"", 100 * mib, 2}}}}));
            },
            {song.size(), 0}},
        MemoryRow{"Id3FrameNotCarried",
                  "a.wav",
                  [](const fs::path& path) {
                      write_wav(path,
                                id3_chunk_of({title_frame(song),
                                              id3v23_frame("PRIV", {{"owner", 150 * mib, 3}})}));
                  },
                  {song.size(), 0}},
        MemoryRow{"SixtyId3Pictures",
                  "a.wav",
                  [](const fs::path& path) {
                      std::vector<Parts> frames{title_frame(song)};
                      for (unsigned i = 0; i < 60; ++i) {
                          frames.push_back(picture_frame(2 * mib, 10 + i));
                      }
                      write_wav(path, id3_chunk_of(frames));
                  },
                  {song.size(), 2 * mib}},
        MemoryRow{"SmallCoverThenLargePictures",
                  "a.flac",
                  [](const fs::path& path) {
                      std::vector<FlacBlock> blocks{comment_block({"TITLE=" + song}),
                                                    picture_block(1000, 100)};
                      for (unsigned i = 0; i < 20; ++i) {
                          blocks.push_back(picture_block(15 * mib, 101 + i));
                      }
                      write_flac(path, blocks);
                  },
                  {song.size(), 1000}},
        MemoryRow{"ThirtyLargePictures",
                  "a.flac",
                  [](const fs::path& path) {
                      std::vector<FlacBlock> blocks{comment_block({"TITLE=" + song})};
                      for (unsigned i = 0; i < 30; ++i) {
                          blocks.push_back(picture_block(15 * mib, 200 + i));
                      }
                      write_flac(path, blocks);
                  },
                  {song.size(), 15 * mib}},
        MemoryRow{"LongId3Title",
                  "a.wav",
                  [](const fs::path& path) {
                      write_wav(path, id3_chunk_of({long_title_frame(15 * mib)}));
                  },
                  {15 * mib, 0}},
        MemoryRow{"LongFlacTitle",
                  "a.flac",
                  [](const fs::path& path) { write_flac(path, {long_title_block(15 * mib)}); },
                  {15 * mib, 0}}),
    [](const testing::TestParamInfo<MemoryRow>& row) { return std::string(row.param.name); });

} // namespace
} // namespace morvanta::test
