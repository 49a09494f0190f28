// Folders prepared by a hostile or unlucky user, run through the real binary. Each row checks
// the promises rather than the mechanism: the run ends, every file that was there before is
// byte for byte as it was (no victim written, no input destroyed), nothing is added but the
// outputs named, no temporary file is left, and the memory used stays within its bound.

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace morvanta::test {
namespace {

constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// The binary, or the stand-in that runs the Windows build under Wine.
std::string binary() {
    // A non-empty MORVANTA_BINARY_OVERRIDE wins; an unset or empty one falls back to the
    // compiled-in MORVANTA_BINARY path.
    const char* override_binary = std::getenv("MORVANTA_BINARY_OVERRIDE");
    return override_binary != nullptr && *override_binary != '\0' ? override_binary
                                                                  : MORVANTA_BINARY;
}

// Whether the binary is the Windows build (scripts/wine-morvanta.sh).
bool under_wine() {
    // Decided by the file name alone: any binary whose name contains "wine" counts, and for it the
    // memory measurement and the POSIX-only rows are skipped.
    return fs::path(binary()).filename().string().find("wine") != std::string::npos;
}

// Every entry below folder (links not followed) with what it is: the bytes of a regular file,
// the target of a link, or its kind.
std::map<std::string, Bytes> folder_snapshot(const fs::path& folder) {
    // Keys are paths relative to folder, so two snapshots of one folder compare equal only when
    // the same names hold the same content; the ordered map makes the comparison deterministic.
    std::map<std::string, Bytes> snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // symlink_status rather than status, so a link to /dev/zero or a FIFO is recorded as a
        // link and its target is never opened or read.
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            snapshot[name] =
                text_bytes("<link to " + fs::read_symlink(entry.path()).string() + ">");
        } else if (fs::is_regular_file(status)) {
            snapshot[name] = read_bytes(entry.path());
        } else {
            // FIFOs and devices get only a marker, since reading one could block or never end.
            snapshot[name] = text_bytes(fs::is_directory(status) ? "<folder>" : "<special>");
        }
    }
    return snapshot;
}

struct TimedRun {
    CommandResult result;
    // True only for exit code 0, so a run that fails or is stopped by timeout counts as
    // unfinished.
    bool finished = false;
    std::optional<std::uint64_t> peak_kib; // when it could be measured
};

// Runs the binary inside folder with the arguments, for at most two minutes, measuring its
// peak resident memory with /usr/bin/time where that measures the program itself.
TimedRun run_in(const fs::path& folder, const std::vector<std::string>& arguments) {
    // The measurement file sits beside the folder, not inside it, so it never appears in the
    // folder's snapshots.
    const fs::path rss_file = folder.parent_path() / "peak-rss";
    const bool measure = !under_wine() && fs::exists("/usr/bin/time");
    // sh receives the folder as $0 and the rest as "$@", changes into the folder and execs the
    // rest; with arguments {"in"} it runs "timeout 120 [time ...] binary in" inside the folder, so
    // relative arguments resolve there.
    std::vector<std::string> argv{"/bin/sh",       "-c",      "cd \"$0\" && exec \"$@\"",
                                  folder.string(), "timeout", "120"};
    if (measure) {
        // GNU time's %M is the maximum resident set size in kilobytes, written to rss_file through
        // -o.
        argv.insert(argv.end(), {"/usr/bin/time", "-o", rss_file.string(), "-f", "%M"});
    }
    argv.push_back(binary());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TimedRun run;
    run.result = run_command(argv);
    run.finished = run.result.exit_code == 0;
    if (measure && fs::exists(rss_file)) {
        const Bytes text = read_bytes(rss_file);
        // strtoull stops at the trailing newline; a file without digits yields 0.
        run.peak_kib = std::strtoull(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
        // Removed so a later run in the same parent never reads a stale figure.
        fs::remove(rss_file);
    }
    return run;
}

// A float WAV can hold values such as NaN that an integer format cannot, which is what the NaN row
// needs.
void write_floats(const fs::path& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT in a void helper returns from the helper only; the test itself goes on.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// Four big-endian bytes; in synchsafe form each byte carries seven bits, as ID3v2 tag sizes
// require. Example: 200 gives 00 00 00 C8 plain, 00 00 01 48 synchsafe (200 = 1*128 + 72). Higher
// bits are dropped.
Bytes big_endian(std::uint32_t value, bool synchsafe) {
    const unsigned shift = synchsafe ? 7 : 8;
    Bytes bytes(4);
    for (int i = 3; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(value & (synchsafe ? 0x7FU : 0xFFU));
        value >>= shift;
    }
    return bytes;
}

// An ID3v2.3 frame, flags given.
Bytes id3_frame(std::string_view id, const Bytes& body, std::uint8_t flags = 0) {
    // Ten-byte header: the four-letter id, the plain (not synchsafe) body size, a zero flag byte
    // and the given one, then the body.
    return concat({text_bytes(id), big_endian(static_cast<std::uint32_t>(body.size()), false),
                   Bytes{0, flags}, body});
}

// Frames follow an ID3v2.3 header ("ID3", version 3.0, no flags, synchsafe size of all frames),
// the whole wrapped in a RIFF chunk named "id3 ".
Bytes id3_tag_chunk(const std::vector<Bytes>& frames) {
    Bytes body;
    for (const Bytes& frame : frames) {
        body.insert(body.end(), frame.begin(), frame.end());
    }
    return riff_chunk("id3 ",
                      concat({text_bytes("ID3"), Bytes{3, 0, 0},
                              big_endian(static_cast<std::uint32_t>(body.size()), true), body}));
}

// A compressed (flag 0x80) Latin-1 title of count letters, deflated a block at a time so that
// the test itself never holds it whole.
Bytes compressed_title(std::uint32_t count) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    // One mebibyte of letters is reused for every block, so only that much input exists at a time
    // while the output grows only with the compressed size.
    const Bytes letters(1 << 20, 'a');
    Bytes packed;
    Bytes out(1 << 16);
    // count letters plus the encoding byte in front; the frame's stated decompressed size is the
    // same count + 1.
    std::uint64_t left = count + std::uint64_t{1};
    bool first = true;
    int status = Z_OK;
    do {
        // A copy each round, so the zero put in the first block never reaches the later ones.
        Bytes in = letters;
        if (first) {
            in[0] = 0; // the encoding byte
            first = false;
        }
        // For count = 512 MiB, left starts at 512 MiB + 1, so 512 full blocks are fed and then a
        // final block of one byte.
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
        left -= piece;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(piece);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            // Z_FINISH only once the last piece is queued; the inner loop keeps draining while
            // deflate fills the whole 64 KiB buffer, since a full buffer means more output may be
            // waiting.
            status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            packed.insert(packed.end(), out.begin(),
                          out.begin() + static_cast<std::ptrdiff_t>(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (left > 0);
    // The last deflate call must have reported the end of the stream, that is, all output flushed.
    EXPECT_EQ(status, Z_STREAM_END);
    deflateEnd(&stream);
    // In ID3v2.3 a frame with flag 0x80 is compressed and starts with its four-byte decompressed
    // size; the header's size covers that field plus the deflated data.
    return id3_frame("TIT2", concat({big_endian(count + 1, false), packed}), 0x80);
}

// The bytes of the FLAC's first picture, through metaflac.
Bytes flac_picture(const fs::path& flac) {
    // A missing export file, from no picture or a failed metaflac, gives empty bytes, which can
    // never equal the cover file.
    const fs::path out = flac.parent_path() / "picture.out";
    run_command({"metaflac", "--export-picture-to=" + out.string(), flac.string()});
    Bytes bytes = fs::exists(out) ? read_bytes(out) : Bytes{};
    fs::remove(out);
    return bytes;
}

std::string metaflac_tag(const fs::path& flac, const std::string& name) {
    // The rows compare metaflac's printout whole, trailing newline included; an absent tag gives
    // an empty string.
    return run_command({"metaflac", "--show-tag=" + name, flac.string()}).output;
}

// One scenario: prepare builds the inputs, new_files lists what the run may add, check makes the
// row's own assertions.
struct HostileRow {
    std::string name;
    bool posix_only = false; // FIFOs, devices, symbolic links, Unix paths
    // Prepares the folder "in" (and whatever else) inside the run's folder; returns the
    // arguments, relative to the run's folder.
    std::function<std::vector<std::string>(const fs::path&)> prepare;
    // The only entries allowed to appear; every other entry must be byte for byte unchanged.
    std::vector<std::string> new_files; // relative to the run's folder
    // The largest single tag item the run carries, in bytes.
    std::uint64_t largest_item = 0;
    // Runs last, with the run's folder and its combined output, after the shared promises are
    // checked.
    std::function<void(const fs::path&, const std::string&)> check;
};

// Lets gtest print a row by its name.
void PrintTo(const HostileRow& row, std::ostream* out) {
    *out << row.name;
}

void expect_contains(const std::string& output, const std::string& text) {
    EXPECT_NE(output.find(text), std::string::npos) << text << "\n---\n" << output;
}

std::vector<HostileRow> hostile_rows() {
    return {
        {"SpecialFilesAreNeverOpenedFoundOrNamed",
         true,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             // A FIFO named like a WAV, which would block any open for reading.
             EXPECT_EQ(mkfifo((dir / "in" / "f.wav").c_str(), 0600), 0);
             // Links to endless devices, named like sound files.
             fs::create_symlink("/dev/urandom", dir / "in" / "u.flac");
             fs::create_symlink("/dev/zero", dir / "in" / "z.wav");
             fs::create_directory(dir / "in" / "dir.wav");
             write_sound_file(dir / "in" / "good.wav", wav16, 44100, 1, test_signal(4410, 1));
             // The FIFO and a device are also named directly, yet only good.wav may be counted.
             return std::vector<std::string>{"in", "in/f.wav", "in/u.flac", "/dev/zero"};
         },
         {"in/good.flac"},
         0,
         [](const fs::path&, const std::string& output) {
             expect_contains(output, "Total files to process: 1\n");
             expect_contains(output, "[1/1] Processing: good.wav\n");
         }},
        {"UnfinishedOutputOfAnotherRunIsNoInput",
         false,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             write_sound_file(dir / "in" / "good.wav", wav16, 44100, 1, test_signal(4410, 1));
             // What a killed run leaves: a cut-short output, loose or in its private folder.
             write_sound_file(dir / "in" / ".morvanta-abcdef123456.flac",
                              SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, test_signal(44100, 1));
             // Cut to 3000 bytes, so it is an unfinished FLAC.
             fs::resize_file(dir / "in" / ".morvanta-abcdef123456.flac", 3000);
             fs::create_directory(dir / "in" / ".morvanta-0123456789ab");
             write_sound_file(dir / "in" / ".morvanta-0123456789ab" / ".morvanta-0123456789ab.wav",
                              wav16, 44100, 1, test_signal(441, 1));
             // Named explicitly too, and still expected not to be counted.
             return std::vector<std::string>{
                 "in", "in/.morvanta-abcdef123456.flac",
                 "in/.morvanta-0123456789ab/.morvanta-0123456789ab.wav"};
         },
         {"in/good.flac"},
         0,
         [](const fs::path&, const std::string& output) {
             expect_contains(output, "Total files to process: 1\n");
         }},
        {"AnInputIsNeverReplacedByAnotherInputsOutput",
         false,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             write_sound_file(dir / "in" / "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1,
                              test_signal(4410, 1, 1));
             write_sound_file(dir / "in" / "a.wav", wav16, 44100, 1, test_signal(4410, 1, 2));
             // An unrelated recording that only happens to have the name.
             write_sound_file(dir / "in" / "a_converted.wav", wav16, 44100, 1,
                              test_signal(4410, 1, 3));
             return std::vector<std::string>{"in"};
         },
         {"in/a_converted.flac", "in/a_converted_converted.flac"},
         0,
         [](const fs::path&, const std::string& output) {
             // From the expected output: a.flac's would-be outputs carry names of inputs, so it
             // fails, while the two WAV inputs land on a_converted.flac and
             // a_converted_converted.flac.
             expect_contains(output, "[1/3] Processing: a.flac\n");
             expect_contains(output, "FAILED: Error converting a.flac: a_converted.wav is one of "
                                     "the files being converted, so it is not replaced\n");
             expect_contains(output, "SUCCESS: a_converted.flac\n");
             expect_contains(output, "SUCCESS: a_converted_converted.flac\n");
         }},
        {"OneFileReachedInSeveralWaysIsConvertedOnce",
         false,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             write_sound_file(dir / "in" / "a.wav", wav16, 44100, 1, test_signal(4410, 1));
             // The same file as a relative path, an absolute path, with "./" and a doubled slash,
             // and through its folder.
             return std::vector<std::string>{"in/a.wav", (dir / "in" / "a.wav").string(),
                                             "./in//a.wav", "in"};
         },
         {"in/a.flac"},
         0,
         [](const fs::path&, const std::string& output) {
             expect_contains(output, "Total files to process: 1\n");
         }},
        {"OneFileReachedThroughLinksIsConvertedOnce",
         true,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             write_sound_file(dir / "in" / "a.wav", wav16, 44100, 1, test_signal(4410, 1));
             // A folder link and a file link both lead back to in/a.wav.
             fs::create_directory_symlink("in", dir / "linked");
             fs::create_symlink("a.wav", dir / "in" / "b.wav");
             return std::vector<std::string>{"linked", "in/a.wav", "linked/b.wav"};
         },
         {"linked/a.flac"},
         0,
         [](const fs::path& dir, const std::string& output) {
             expect_contains(output, "Total files to process: 1\n");
             // The output named through linked is the real file in/a.flac.
             EXPECT_TRUE(fs::exists(dir / "in" / "a.flac"));
         }},
        {"ANanSampleIsSilence",
         false,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             std::vector<float> samples(4410, 0.25F);
             // One NaN among steady 0.25 samples, so its neighbour shows whether the rest
             // survived.
             samples[100] = std::numeric_limits<float>::quiet_NaN();
             write_floats(dir / "in" / "f.wav", samples);
             return std::vector<std::string>{"in"};
         },
         {"in/f.flac"},
         0,
         [](const fs::path& dir, const std::string& output) {
             expect_contains(output, "SUCCESS: f.flac\n");
             const std::vector<float> decoded = read_sound_file_float(dir / "in" / "f.flac");
             ASSERT_EQ(decoded.size(), 4410U);
             // Exactly zero at the NaN, while the next sample keeps its value.
             EXPECT_EQ(decoded[100], 0.0F);
             EXPECT_NEAR(decoded[101], 0.25F, 1e-6F);
         }},
        {"Latin1InfoTextKeepsItsLetters",
         false,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             // A NUL-terminated INAM whose 0xE9 is é in Latin-1; the FLAC must hold it as UTF-8 C3
             // A9.
             write_bytes(dir / "in" / "c.wav",
                         tiny_pcm_wav({info_list({{"INAM", std::string("Caf\xE9\0", 5)}})}));
             return std::vector<std::string>{"in"};
         },
         {"in/c.flac"},
         0,
         [](const fs::path& dir, const std::string&) {
             EXPECT_EQ(metaflac_tag(dir / "in" / "c.flac", "TITLE"), "title=Caf\xC3\xA9\n");
         }},
        {"ACompressedFrameBombIsDroppedWithinTheMemoryBound",
         false,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             // Half a gigabyte of title in some 500 KB of file.
             write_bytes(dir / "in" / "bomb.wav",
                         tiny_pcm_wav({id3_tag_chunk(
                             {compressed_title(512U << 20),
                              id3_frame("TPE1", concat({Bytes{0}, text_bytes("Artist")}))})}));
             return std::vector<std::string>{"in"};
         },
         {"in/bomb.flac"},
         0,
         [](const fs::path& dir, const std::string& output) {
             expect_contains(output, "SUCCESS: bomb.flac\n");
             // The oversized title is dropped while the small artist frame next to it is kept.
             EXPECT_EQ(metaflac_tag(dir / "in" / "bomb.flac", "TITLE"), "");
             EXPECT_EQ(metaflac_tag(dir / "in" / "bomb.flac", "ARTIST"), "artist=Artist\n");
         }},
        {"APictureFrameThatDoesNotParseGivesWayToTheCoverFile",
         false,
         [](const fs::path& dir) {
             fs::create_directory(dir / "in");
             // No text encoding byte: TagLib would read MIME type "mage/jpeg".
             const Bytes broken = id3_frame(
                 "APIC",
                 concat({text_bytes("image/jpeg"), Bytes{0, 3, 0}, text_bytes("embedded")}));
             write_bytes(dir / "in" / "p.wav",
                         tiny_pcm_wav({id3_tag_chunk(
                             {id3_frame("TIT2", concat({Bytes{0}, text_bytes("T")})), broken})}));
             // JPEG start markers (FF D8 FF E0) and end marker (FF D9) around text.
             write_bytes(dir / "in" / "cover.jpg",
                         concat({Bytes{0xFF, 0xD8, 0xFF, 0xE0}, text_bytes("cover file"),
                                 Bytes{0xFF, 0xD9}}));
             return std::vector<std::string>{"in"};
         },
         {"in/p.flac"},
         0,
         [](const fs::path& dir, const std::string&) {
             // The embedded picture must be the cover file exactly.
             EXPECT_EQ(flac_picture(dir / "in" / "p.flac"), read_bytes(dir / "in" / "cover.jpg"));
         }},
    };
}

class HostileFolder : public testing::TestWithParam<HostileRow> {};

TEST_P(HostileFolder, KeepsEveryPromise) {
    const HostileRow& row = GetParam();
    // Under Wine the FIFOs, devices, links and Unix paths these rows need are unavailable.
    if (row.posix_only && under_wine()) {
        GTEST_SKIP() << "needs POSIX file kinds or paths";
    }
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    const std::vector<std::string> arguments = row.prepare(work);
    // Taken after prepare, so the inputs themselves are the baseline that must survive.
    const std::map<std::string, Bytes> before = folder_snapshot(work);

    const TimedRun run = run_in(work, arguments);
    // Without a finished run, the later comparisons would mean nothing.
    ASSERT_TRUE(run.finished) << "exit " << run.result.exit_code << "\n" << run.result.output;

    std::map<std::string, Bytes> after = folder_snapshot(work);
    for (const std::string& name : row.new_files) {
        const fs::path path = work / name;
        // Either the entry itself or what a link leads to must be a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)) ||
                    fs::is_regular_file(fs::status(path)))
            << name << "\n"
            << run.result.output;
        // canonical resolves links, so an output named through "linked" is erased under its real
        // name "in/a.flac"; otherwise the real file would show up as an unexpected addition.
        after.erase(fs::relative(fs::canonical(path), fs::canonical(work)).string());
    }
    EXPECT_EQ(after, before) << run.result.output;
    if (run.peak_kib) {
        // 64 MiB plus four times the largest item in KiB; for a 10 MiB item that is 65536 + 40960
        // KiB.
        const std::uint64_t bound_kib = 64 * 1024 + 4 * row.largest_item / 1024;
        EXPECT_LE(*run.peak_kib, bound_kib);
    }
    row.check(work, run.result.output);
}

// Each row's name becomes its test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, HostileFolder, testing::ValuesIn(hostile_rows()),
                         [](const testing::TestParamInfo<HostileRow>& row) {
                             return row.param.name;
                         });

// ------------------------------------------------------------- another user in the same folder

// Runs as another user until killed, in a folder that user may write to: every new entry named
// like an output's temporary is moved away at once and a symbolic link to the victim file (or
// to the folder that holds it) put in its place, the classic swap between an exclusive create
// and a later open by name.
pid_t start_link_swapper(const fs::path& folder, const fs::path& victim, uid_t uid, gid_t gid) {
    // The parent gets the child's pid back; only the child continues below.
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // Supplementary groups, then the group, then the user: after setuid the process can no longer
    // change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        _exit(2);
    }
    const int watch = inotify_init1(0);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        _exit(3);
    }
    // Created only once the watch is in place, so when the parent sees it no later entry is
    // missed; its name lacks the watched prefix, so it is never moved.
    const int ready = open((folder / "ready").c_str(), O_WRONLY | O_CREAT, 0644);
    close(ready);
    alignas(inotify_event) char buffer[64 * 1024];
    for (unsigned moved = 0;;) {
        // A blocking read; a failed read returns -1 and the inner loop then does nothing.
        const ssize_t got = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header plus len bytes of padded name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || std::string_view(event->name).rfind(".morvanta-", 0) != 0) {
                continue;
            }
            const std::string path = (folder / event->name).string();
            // The counter gives each moved entry its own name.
            const std::string aside = (folder / ("moved-" + std::to_string(moved++))).string();
            // A link is planted only if the rename succeeded, that is, if the entry was still
            // there.
            if (rename(path.c_str(), aside.c_str()) == 0) {
                const fs::path target =
                    (event->mask & IN_ISDIR) != 0 ? victim.parent_path() : victim;
                std::ignore = symlink(target.c_str(), path.c_str());
            }
        }
    }
}

TEST(HostileUser, SwappingTheTemporaryForLinksNeverRedirectsTheOutput) {
    // Root is needed to switch to the second user.
    if (under_wine() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to act as a second local user";
    }
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user nobody to act as the second user";
    }
    TempDir dir;
    // Others may pass through the top folder but neither list nor write it.
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The runner's own file, out of the other user's reach.
    fs::create_directory(dir / "private");
    const fs::path victim = dir / "private" / "victim.txt";
    write_text(victim, "the runner's precious file");
    const std::map<std::string, Bytes> victim_before = folder_snapshot(dir / "private");
    // A folder anyone may write to, without the sticky bit.
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    // Writable by everyone and without the sticky bit, so the second user may rename the runner's
    // entries there.
    fs::permissions(shared, fs::perms::all);

    const pid_t swapper = start_link_swapper(shared, victim, nobody->pw_uid, nobody->pw_gid);
    ASSERT_GT(swapper, 0);
    // Waits up to 6000 × 10 ms, one minute, for the watcher.
    for (int wait = 0; wait < 6000 && !fs::exists(shared / "ready"); ++wait) {
        usleep(10000);
    }
    ASSERT_TRUE(fs::exists(shared / "ready")) << "the second user's watcher did not start";

    // Twenty rounds, alternating WAV and FLAC inputs, so outputs in both directions meet the
    // swapper.
    for (int round = 0; round < 20; ++round) {
        const bool from_wav = round % 2 == 0;
        const fs::path input = shared / (from_wav ? "s.wav" : "s.flac");
        write_sound_file(input, from_wav ? wav16 : SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2,
                         test_signal(44100, 2, static_cast<unsigned>(round)));
        const CommandResult run = run_command({binary(), input.string()});
        // The whole private folder is compared, so a write to the victim or a new file beside it
        // both show.
        EXPECT_TRUE(folder_snapshot(dir / "private") == victim_before)
            << "the victim was written in round " << round;
        // Whatever the run reports as written is a file of its own, never a planted link.
        for (const auto& entry : fs::directory_iterator(shared)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("s.") || name.starts_with("s_converted.")) {
                EXPECT_FALSE(entry.is_symlink()) << name << " round " << round;
            }
            // Any output found must be one the run reported as written.
            if (name.starts_with("s_converted.") || name == (from_wav ? "s.flac" : "s.wav")) {
                EXPECT_NE(run.output.find("SUCCESS: " + name), std::string::npos) << run.output;
            }
        }
        // Everything but ready goes, including moved-N entries, so each round starts from the same
        // names.
        for (const auto& entry : fs::directory_iterator(shared)) {
            if (entry.path().filename() != "ready") {
                fs::remove_all(entry.path());
            }
        }
    }
    // The swapper loops forever; it is killed and then reaped.
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
}

} // namespace
} // namespace morvanta::test
