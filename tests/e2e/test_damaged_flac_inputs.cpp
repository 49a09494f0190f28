// Damaged and crafted FLAC inputs through the real binary: a conversion succeeds only with all
// of the stream's audio, and otherwise fails with its reason, leaving nothing, in good time.
// Each row is built here from FLACs that the flac tool encodes.

#include "app/console_text.hpp"
#include "convert/sample_md5.hpp"

#include "tests/support/test_support.hpp"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace morvanta {
namespace {

using namespace morvanta::test;

constexpr std::int64_t frame_count = 22050;
constexpr int channel_count = 2;

// Byte offsets where a FLAC's frames start, and where the last one ends, as libFLAC reads them.
struct FrameLayout {
    std::vector<std::uint64_t> frame_starts;
    std::uint64_t end = 0;
};

// The metadata blocks' headers say where the first frame starts.
std::uint64_t first_frame_offset(const Bytes& flac) {
    std::size_t at = 4;
    for (;;) {
        const std::size_t length =
            static_cast<std::size_t>(flac[at + 1] << 16 | flac[at + 2] << 8 | flac[at + 3]);
        const bool last = (flac[at] & 0x80) != 0;
        at += 4 + length;
        if (last) {
            return at;
        }
    }
}

FrameLayout frame_layout(const fs::path& flac) {
    struct Client {
        FrameLayout layout;
        FLAC__uint64 last = 0;
    } client;
    client.last = first_frame_offset(read_bytes(flac));
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    const auto write = [](const FLAC__StreamDecoder* d, const FLAC__Frame*,
                          const FLAC__int32* const[], void* data) {
        auto& c = *static_cast<Client*>(data);
        c.layout.frame_starts.push_back(c.last);
        FLAC__stream_decoder_get_decode_position(d, &c.last);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    EXPECT_EQ(FLAC__stream_decoder_init_file(decoder, flac.c_str(), write, nullptr, error, &client),
              FLAC__STREAM_DECODER_INIT_STATUS_OK);
    EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(decoder));
    FLAC__stream_decoder_delete(decoder);
    client.layout.end = client.last;
    return client.layout;
}

// Whether a WAV holds exactly these 16-bit samples (given full scale), as integers or as
// ffmpeg's floats.
bool holds_samples(const fs::path& wav, const std::vector<int>& expected) {
    const SoundData data = read_sound_file(wav);
    if ((data.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
        return data.samples == expected;
    }
    const std::vector<float> samples = read_sound_file_float(wav);
    if (samples.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != static_cast<float>(expected[i] / 65536) / 32768.0f) {
            return false;
        }
    }
    return true;
}

Bytes slice(const Bytes& bytes, std::uint64_t from, std::uint64_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

void append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// STREAMINFO sits right after "fLaC" and its block header.
void set_total_samples(Bytes& flac, std::uint64_t total) {
    flac[21] = static_cast<std::uint8_t>((flac[21] & 0xF0) | (total >> 32));
    for (int i = 0; i < 4; ++i) {
        flac[static_cast<std::size_t>(22 + i)] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    }
}

void set_md5(Bytes& flac, const Md5Digest& md5) {
    std::copy(md5.begin(), md5.end(), flac.begin() + 26);
}

void set_sample_rate(Bytes& flac, unsigned rate) {
    flac[18] = static_cast<std::uint8_t>(rate >> 12);
    flac[19] = static_cast<std::uint8_t>(rate >> 4);
    flac[20] = static_cast<std::uint8_t>((flac[20] & 0x0F) | ((rate & 0x0F) << 4));
}

enum class Expect { success, failure };
enum class Decoder { real_ffmpeg, none, lying_ffmpeg, recording_ffmpeg };

class DamagedFlac;

struct Row {
    const char* name;
    // Builds the input in the work folder and returns its name.
    std::function<std::string(DamagedFlac&)> build;
    std::vector<Decoder> decoders; // each run once on a fresh copy of the input
    Expect expect;
    const char* reason; // for a failure: a part of the reason given
};

class DamagedFlac : public testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        if (!have_program("flac") || !have_program("ffmpeg") || !have_program("timeout")) {
            GTEST_SKIP() << "needs the flac tool, ffmpeg and timeout";
        }
        if (std::getenv("MORVANTA_WINDOWS_EXE") != nullptr) {
            GTEST_SKIP() << "runs the Linux binary only";
        }
        fs::create_directory(source_dir());
        fs::create_directory(bin_dir());
        fs::create_directory(work_dir());
    }

  public:
    fs::path source_dir() const { return temp_.path() / "source"; }
    fs::path bin_dir() const { return temp_.path() / "bin"; }
    fs::path work_dir() const { return temp_.path() / "work"; }

    // The samples of a FLAC's source WAV, as libsndfile reads them.
    std::vector<int> reference;

    // A FLAC from the flac tool, of a WAV of the test signal at this rate, depth and channels.
    Bytes encode(const std::string& name, int rate, int subtype, int channels, unsigned seed) {
        const fs::path wav = source_dir() / (name + ".wav");
        write_sound_file(wav, SF_FORMAT_WAV | subtype, rate, channels,
                         test_signal(frame_count, channels, seed));
        const fs::path flac = source_dir() / (name + ".flac");
        const CommandResult made = run_command(
            {program_path("flac"), "-s", "-f", "-o", flac.string(), wav.string()}, {}, true);
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return read_bytes(flac);
    }
    // The audio of the 16-bit stereo FLAC at 44.1 kHz that every row starts from.
    Bytes base_flac() {
        const Bytes flac = encode("base", 44100, SF_FORMAT_PCM_16, channel_count, 1);
        reference = read_sound_file(source_dir() / "base.wav").samples;
        return flac;
    }
    // The base FLAC's frames followed by those of another under the base's STREAMINFO, which
    // declares the length of both and the MD5 of all their samples, or no MD5.
    std::string with_frames_of(const std::string& name, int rate, int subtype, bool with_md5) {
        const Bytes base = base_flac();
        const Bytes other = encode(name, rate, subtype, channel_count, 2);
        const FrameLayout base_frames = frame_layout(source_dir() / "base.flac");
        const FrameLayout other_frames = frame_layout(source_dir() / (name + ".flac"));
        Bytes mixed = slice(base, 0, base_frames.end);
        append(mixed, slice(other, other_frames.frame_starts.front(), other_frames.end));
        set_total_samples(mixed, 2 * frame_count);
        Md5Digest md5{};
        if (with_md5) {
            SampleMd5 hash(16);
            const std::vector<int> second = read_sound_file(source_dir() / (name + ".wav")).samples;
            hash.add_left_justified(reference.data(), reference.size());
            hash.add_left_justified(second.data(), second.size());
            md5 = hash.digest();
        }
        set_md5(mixed, md5);
        write_bytes(work_dir() / "mixed.flac", mixed);
        return "mixed.flac";
    }
    // The base FLAC with more bytes after its last frame.
    std::string
    with_trailer(const std::function<Bytes(const Bytes&, const FrameLayout&)>& trailer) {
        Bytes flac = base_flac();
        const FrameLayout frames = frame_layout(source_dir() / "base.flac");
        EXPECT_EQ(frames.end, flac.size());
        append(flac, trailer(flac, frames));
        write_bytes(work_dir() / "trailer.flac", flac);
        return "trailer.flac";
    }

    // The base audio as Ogg FLAC from ffmpeg, which declares neither the length nor an MD5,
    // keeping that fraction of its bytes from the start.
    std::string ogg_by_ffmpeg(std::size_t kept_numerator, std::size_t kept_denominator) {
        base_flac();
        const fs::path ogg = source_dir() / "ffmpeg.oga";
        const CommandResult made =
            run_command({program_path("ffmpeg"), "-v", "error", "-i",
                         (source_dir() / "base.wav").string(), "-c:a", "flac", ogg.string()},
                        {}, true);
        EXPECT_EQ(made.exit_code, 0) << made.output;
        Bytes bytes = read_bytes(ogg);
        bytes.resize(bytes.size() * kept_numerator / kept_denominator);
        write_bytes(work_dir() / "ogg.flac", bytes);
        return "ogg.flac";
    }

    // The base FLAC without its MD5, with its frames from index first on replaced by those
    // listed (indexes into the original frames).
    std::string with_frames_rearranged(std::size_t first, const std::vector<std::size_t>& then) {
        Bytes flac = base_flac();
        const FrameLayout frames = frame_layout(source_dir() / "base.flac");
        Bytes rearranged = slice(flac, 0, frames.frame_starts[first]);
        for (const std::size_t index : then) {
            const std::uint64_t end = index + 1 < frames.frame_starts.size()
                                          ? frames.frame_starts[index + 1]
                                          : frames.end;
            append(rearranged, slice(flac, frames.frame_starts[index], end));
        }
        set_md5(rearranged, Md5Digest{});
        write_bytes(work_dir() / "frames.flac", rearranged);
        return "frames.flac";
    }

    // The Ogg FLAC that ffmpeg writes of the base audio, with a byte of its last page changed:
    // the page fails its CRC and its frames are lost, with no frame after them to show it.
    std::string ogg_by_ffmpeg_with_a_damaged_last_page() {
        ogg_by_ffmpeg(1, 1);
        Bytes ogg = read_bytes(work_dir() / "ogg.flac");
        std::size_t last_page = 0;
        for (std::size_t at = 0; at + 27 <= ogg.size();) {
            last_page = at;
            std::size_t body = 0;
            for (std::size_t i = 0; i < ogg[at + 26]; ++i) {
                body += ogg[at + 27 + i];
            }
            at += 27 + ogg[at + 26] + body;
        }
        EXPECT_NE(ogg[last_page + 5] & 0x04, 0) << "the last page ends the stream";
        ogg[(last_page + ogg.size()) / 2] ^= 0x01;
        write_bytes(work_dir() / "ogg.flac", ogg);
        return "ogg.flac";
    }

    void write_stand_in(const std::string& body) {
        write_text(bin_dir() / "ffmpeg", "#!/bin/sh\n" + body);
        fs::permissions(bin_dir() / "ffmpeg", fs::perms::owner_all);
    }
    std::map<std::string, std::string> environment(Decoder decoder) {
        switch (decoder) {
        case Decoder::real_ffmpeg:
            return {};
        case Decoder::none:
            return {{"PATH", bin_dir().string()}};
        case Decoder::lying_ffmpeg: {
            // The stream's samples at the rate STREAMINFO claims, whatever the frames say.
            const fs::path prepared = source_dir() / "prepared.wav";
            write_float_wav(prepared, 48000, channel_count, reference);
            write_stand_in("cp \"" + prepared.string() + "\" \"${10#file:}\"\n");
            break;
        }
        case Decoder::recording_ffmpeg:
            write_stand_in("touch \"" + (bin_dir() / "started").string() + "\"\nexec \"" +
                           program_path("ffmpeg") + "\" \"$@\"\n");
            break;
        }
        return {{"PATH", bin_dir().string() + ":" + inherited_path()}};
    }

  private:
    TempDir temp_;
};

TEST_P(DamagedFlac, SucceedsOnlyWithAllTheAudioAndOtherwiseFailsWithItsReason) {
    const Row& row = GetParam();
    const std::string input = row.build(*this);
    const Bytes input_bytes = read_bytes(work_dir() / input);
    const std::string wav = fs::path(input).stem().string() + ".wav";
    for (const Decoder decoder : row.decoders) {
        SCOPED_TRACE(static_cast<int>(decoder));
        const auto env = environment(decoder);
        const auto start = std::chrono::steady_clock::now();
        const CommandResult run = run_command(
            {program_path("timeout"), "60", MORVANTA_BINARY, (work_dir() / input).string()}, env);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(run.exit_code, 0) << run.output;
        if (row.expect == Expect::success) {
            EXPECT_NE(run.output.find(std::string(text::success_prefix) + wav), std::string::npos)
                << run.output;
            ASSERT_TRUE(fs::exists(work_dir() / wav)) << run.output;
            const SoundData decoded = read_sound_file(work_dir() / wav);
            EXPECT_EQ(decoded.sample_rate, 44100);
            EXPECT_EQ(decoded.channels, channel_count);
            EXPECT_TRUE(holds_samples(work_dir() / wav, reference)) << run.output;
        } else {
            EXPECT_NE(run.output.find(std::string(text::failed_prefix) + "Error converting " +
                                      input + ": "),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find(row.reason), std::string::npos) << run.output;
        }
        EXPECT_FALSE(fs::exists(bin_dir() / "started")) << "a decoder was started";
        const std::set<std::string> left = names_in(work_dir());
        EXPECT_EQ(left.size(), row.expect == Expect::success ? 2u : 1u + left.count("fifo.wav"));
        EXPECT_EQ(read_bytes(work_dir() / input), input_bytes);
        fs::remove(work_dir() / wav);
    }
}

const std::vector<Decoder> every_decoder{Decoder::real_ffmpeg, Decoder::none};

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedFlac,
    testing::Values(
        Row{"rate_changes_midway_with_md5",
            [](DamagedFlac& fixture) {
                return fixture.with_frames_of("b", 48000, SF_FORMAT_PCM_16, true);
            },
            every_decoder, Expect::failure,
            "the sample rate is 48000 Hz in the frame at sample 22050 but 44100 Hz in "
            "STREAMINFO"},
        Row{"rate_changes_midway_without_md5",
            [](DamagedFlac& fixture) {
                return fixture.with_frames_of("b", 48000, SF_FORMAT_PCM_16, false);
            },
            every_decoder, Expect::failure,
            "the sample rate is 48000 Hz in the frame at sample 22050 but 44100 Hz in "
            "STREAMINFO"},
        Row{"depth_changes_midway_without_md5",
            [](DamagedFlac& fixture) {
                return fixture.with_frames_of("c", 44100, SF_FORMAT_PCM_24, false);
            },
            every_decoder, Expect::failure,
            "the bit depth is 24 bits in the frame at sample 22050 but 16 bits in STREAMINFO"},
        Row{"id3v1_tag_appended",
            [](DamagedFlac& fixture) {
                return fixture.with_trailer([](const Bytes&, const FrameLayout&) {
                    Bytes tag{'T', 'A', 'G'};
                    tag.resize(128, 'x');
                    return tag;
                });
            },
            every_decoder, Expect::success, ""},
        Row{"junk_appended",
            [](DamagedFlac& fixture) {
                return fixture.with_trailer([](const Bytes&, const FrameLayout&) {
                    Bytes junk;
                    for (int i = 0; i < 500; ++i) {
                        junk.push_back(static_cast<std::uint8_t>(i * 7));
                    }
                    return junk;
                });
            },
            every_decoder, Expect::success, ""},
        // Without a declared length, only the bytes left over show that audio is missing.
        Row{"first_frame_cut_short_without_length_or_md5",
            [](DamagedFlac& fixture) {
                Bytes flac = fixture.base_flac();
                const FrameLayout frames = frame_layout(fixture.source_dir() / "base.flac");
                flac.resize((frames.frame_starts[0] + frames.frame_starts[1]) / 2);
                set_total_samples(flac, 0);
                set_md5(flac, Md5Digest{});
                write_bytes(fixture.work_dir() / "cut.flac", flac);
                return std::string("cut.flac");
            },
            every_decoder, Expect::failure, "the stream is cut short after sample 0"},
        Row{"every_frame_removed_without_length",
            [](DamagedFlac& fixture) {
                Bytes flac = fixture.base_flac();
                flac.resize(first_frame_offset(flac));
                set_total_samples(flac, 0);
                write_bytes(fixture.work_dir() / "empty.flac", flac);
                return std::string("empty.flac");
            },
            every_decoder, Expect::failure,
            "the decoded audio does not match the MD5 in STREAMINFO"},
        Row{"ogg_without_length_or_md5",
            [](DamagedFlac& fixture) { return fixture.ogg_by_ffmpeg(1, 1); }, every_decoder,
            Expect::success, ""},
        // Its pages tell: the last one whole is not marked as the stream's end.
        Row{"ogg_without_length_or_md5_cut_short",
            [](DamagedFlac& fixture) { return fixture.ogg_by_ffmpeg(2, 3); }, every_decoder,
            Expect::failure, "the stream is cut short after sample "},
        // libFLAC fills in for a lost frame with silence and passes a repeated one on, without
        // an error; without an MD5 only the frames' own numbers and bytes tell.
        Row{"frame_lost_without_md5",
            [](DamagedFlac& fixture) {
                return fixture.with_frames_rearranged(2, {3, 4, 5});
            },
            every_decoder, Expect::failure, "a frame is out of sequence at sample 8192"},
        Row{"frame_repeated_without_md5",
            [](DamagedFlac& fixture) {
                return fixture.with_frames_rearranged(3, {2, 3, 4, 5});
            },
            every_decoder, Expect::failure, "a frame is out of sequence at sample 12288"},
        Row{"ogg_without_length_or_md5_last_page_damaged",
            [](DamagedFlac& fixture) { return fixture.ogg_by_ffmpeg_with_a_damaged_last_page(); },
            every_decoder, Expect::failure, "an Ogg page is missing, damaged or out of order"},
        Row{"frames_disagree_with_streaminfo_and_a_decoder_follows_streaminfo",
            [](DamagedFlac& fixture) {
                Bytes flac = fixture.base_flac();
                set_sample_rate(flac, 48000); // the MD5 still matches the samples
                write_bytes(fixture.work_dir() / "lie.flac", flac);
                return std::string("lie.flac");
            },
            {Decoder::lying_ffmpeg},
            Expect::failure,
            "the sample rate is 44100 Hz in the frame at sample 0 but 48000 Hz in STREAMINFO"},
        Row{"playlist_naming_a_fifo",
            [](DamagedFlac& fixture) {
                write_text(fixture.work_dir() / "evil.flac", "#EXTM3U\nfifo.wav\n");
                EXPECT_EQ(mkfifo((fixture.work_dir() / "fifo.wav").c_str(), 0600), 0);
                return std::string("evil.flac");
            },
            {Decoder::recording_ffmpeg},
            Expect::failure,
            "not given to ffmpeg: the file holds neither a FLAC nor an Ogg stream"}),
    [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

} // namespace
} // namespace morvanta
