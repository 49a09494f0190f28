/*
 * Covers the batch front end: the start-up report of missing libraries, the usage banner, the
 * early exits of process_files, how collect_input_files picks and orders inputs, and two small
 * formatters. Console text is captured through googletest's standard output capture. InputScope
 * swaps standard input for a string stream, so tests can check how much of the input a prompt
 * consumed. Expected outputs are compared as whole strings, so any change of wording or of a
 * newline must be matched here.
 */
#include "app/batch.hpp"
#include "app/collect.hpp"
#include "app/report_text.hpp"
#include "platform/paths.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace morvanta {
namespace {

using test::TempDir;

// Standard input replaced by fixed text for one test.
class InputScope {
  public:
    // Saves std::cin's own buffer and points std::cin at the string stream's buffer, so reads by
    // the code under test consume the given text.
    explicit InputScope(const std::string& text) : input_(text), saved_(std::cin.rdbuf()) {
        std::cin.rdbuf(input_.rdbuf());
    }
    // The saved buffer must be restored before input_ is destroyed, or std::cin would keep using a
    // destroyed buffer. clear() drops any end-of-file or fail state a test left on std::cin.
    ~InputScope() {
        std::cin.rdbuf(saved_);
        std::cin.clear();
    }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
    // What the program left unread.
    std::string rest() {
        // Reads the position in the shared buffer, which std::cin's reads have advanced. A
        // negative position is reported as nothing left.
        const std::streampos at = input_.tellg();
        return at < 0 ? std::string() : input_.str().substr(static_cast<std::size_t>(at));
    }

  private:
    std::istringstream input_;
    std::streambuf* saved_;
};

template <typename Action> std::string console_output(Action action) {
    testing::internal::CaptureStdout();
    action();
    // Flushes std::cout before collecting, so text still in its buffer is captured too.
    std::cout.flush();
    return testing::internal::GetCapturedStdout();
}

const std::string audio_missing_line =
    "Error: Audio library libsndfile with FLAC support not found. Install it with: sudo apt-get "
    "install libsndfile1\n";
const std::string tags_missing_line =
    "Error: Tag library TagLib not found; tags and covers will not be carried. Install it with: "
    "sudo apt-get install libtag1v5\n";

TEST(StartUp, OneLinePerUnusableLibrary) {
    const auto report = [](bool audio, bool tags) {
        return console_output([&] { report_unusable_libraries(LibraryStatus{audio, tags}); });
    };
    // Each unusable library gets its own line, audio first. When both are usable nothing is
    // printed.
    EXPECT_EQ(report(false, false), audio_missing_line + tags_missing_line);
    EXPECT_EQ(report(true, false), tags_missing_line);
    EXPECT_EQ(report(false, true), audio_missing_line);
    EXPECT_EQ(report(true, true), "");
}

TEST(StartUp, UsageBannerThenWaitForOneLine) {
    InputScope input("first\nsecond\n");
    // The banner ends without a newline. The wait reads exactly one line: of the two lines given,
    // only the second stays unread.
    EXPECT_EQ(console_output(show_usage), "Morvanta\n"
                                          "==================================================\n"
                                          "\n"
                                          "Usage: Drag and drop WAV/FLAC files or folders onto "
                                          "this executable\n"
                                          "\n"
                                          "Press any key to exit...");
    EXPECT_EQ(input.rest(), "second\n");
}

TEST(Batch, WithoutTheAudioLibraryStopsAtOnceWithoutWaiting) {
    TempDir dir;
    test::write_sound_file(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                           std::vector<int>(100, 0));
    InputScope input("line\n");
    // Without libsndfile the run prints its error and returns without waiting. The supplied line
    // therefore stays unread, and no output is written.
    EXPECT_EQ(
        console_output([&] {
            process_files({(dir / "a.wav").string()}, RunSettings{LibraryStatus{false, true}, {}});
        }),
        "\n"
        "Error: libsndfile with FLAC support is required to convert audio files.\n"
        "Install it with: sudo apt-get install libsndfile1\n");
    EXPECT_EQ(input.rest(), "line\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.flac"));
}

TEST(Batch, NothingFoundEndsWithTheWait) {
    TempDir dir;
    std::filesystem::create_directory(dir / "empty");
    InputScope input("");
    // A missing file, an empty folder and an empty path together give no inputs. The run then
    // prints the error followed by the exit prompt.
    EXPECT_EQ(console_output([&] {
                  process_files({(dir / "missing.wav").string(), (dir / "empty").string(), ""},
                                RunSettings{LibraryStatus{true, true}, {}});
              }),
              "\nError: No WAV or FLAC files found\n\nPress any key to exit...");
}

TEST(Batch, CollectsFolderEntriesAndFilesWithoutDuplicatesInOrder) {
    TempDir dir;
    const std::string root = dir.path().string();
    std::filesystem::create_directories(dir / "album" / "sub");
    std::filesystem::create_directories(dir / "album" / "folder.flac");
    for (const char* name : {"track2.wav", "track10.wav", "Track3.WAV", "b.FLAC", "c.mp3", "x.Wav",
                             ".wav", "notes.wav.txt", "sub/deep.wav"}) {
        test::write_text(dir / "album" / name, "x");
    }
    test::write_text(dir / "loose.mp3", "x");

    // Results are normalised paths sorted by path, each listed once however often or however
    // spelled it was reached. Names given directly are kept whatever their extension, and
    // missing.flac is dropped. A folder adds only its direct entries with a WAV or FLAC extension,
    // so sub/deep.wav, c.mp3 and notes.wav.txt are left out.
    const std::vector<std::string> files = collect_input_files({
        root + "/album/track2.wav", // also found through its folder
        root + "/missing.flac",     // does not exist: dropped without a word
        root + "/album", root + "//album/./track10.wav",
        root + "/loose.mp3", // named directly: kept whatever its extension
    });

#ifdef _WIN32
    // On Windows the sort ignores letter case and the mixed-case x.Wav is accepted. In the other
    // branch the sort goes by bytes, so ".wav" and upper-case names come first, and x.Wav is not
    // collected.
    const std::vector<std::string> expected_names = {
        ".wav", "b.FLAC", "track10.wav", "track2.wav", "Track3.WAV", "x.Wav", "loose.mp3"};
#else
    // The subfolder folder.flac is no file: not collected.
    const std::vector<std::string> expected_names = {".wav",        "Track3.WAV", "b.FLAC",
                                                     "track10.wav", "track2.wav", "loose.mp3"};
#endif
    std::vector<std::string> expected;
    for (const std::string& name : expected_names) {
        // Only loose.mp3 sits directly in root. Expected paths go through normalised_path so they
        // match the collector's spelling.
        expected.push_back(normalised_path(root + (name == "loose.mp3" ? "/" : "/album/") + name));
    }
    EXPECT_EQ(files, expected);
}

#ifndef _WIN32
// Whatever is not a regular file would block or never end (a FIFO, a device), whether found in
// a folder or named directly; another run's unfinished output is no input either; and a file
// reached through a second spelling, a link or a linked folder is the same file.
TEST(Batch, CollectsOnlyRegularFilesOnceEachAndNoUnfinishedOutput) {
    TempDir dir;
    const std::string root = dir.path().string();
    // Creates a private folder and a file named like another run's unfinished output, a FIFO,
    // links to devices, a link to a.wav, a dangling link and a linked folder.
    std::filesystem::create_directories(dir / "album" / ".morvanta-k2j4h5g6f7d8");
    test::write_text(dir / "album" / ".morvanta-k2j4h5g6f7d8" / ".morvanta-k2j4h5g6f7d8.flac", "x");
    test::write_text(dir / "album" / ".morvanta-a1b2c3d4e5f6.flac", "x");
    test::write_text(dir / "album" / "a.wav", "x");
    ASSERT_EQ(mkfifo((dir / "album" / "pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/urandom", dir / "album" / "random.flac");
    std::filesystem::create_symlink("/dev/null", dir / "album" / "null.wav");
    std::filesystem::create_symlink("a.wav", dir / "album" / "link.wav");
    std::filesystem::create_symlink("gone.wav", dir / "album" / "dangling.wav");
    std::filesystem::create_directory_symlink(dir / "album", dir / "linked");

    const std::vector<std::string> files = collect_input_files({
        root + "/album/pipe.wav",
        root + "/album/random.flac",
        root + "/album/.morvanta-a1b2c3d4e5f6.flac",
        root + "/album/.morvanta-k2j4h5g6f7d8/.morvanta-k2j4h5g6f7d8.flac",
        root + "/linked/a.wav",
        root + "/album",
        root + "/linked",
        "/dev/zero",
    });
    // Only root/linked/a.wav survives, in the spelling reached first. a.wav through the album
    // folder, link.wav and the linked folder are the same file, and the rest are devices, a FIFO,
    // a dangling link or unfinished output.
    EXPECT_EQ(files, std::vector<std::string>{normalised_path(root + "/linked/a.wav")});
}
#endif

// One row: the three inputs to format_information_line and the exact line expected.
struct InformationRow {
    std::string extension;
    std::string encoding;
    std::uintmax_t size;
    std::string line;
};

class InformationLine : public testing::TestWithParam<InformationRow> {};

TEST_P(InformationLine, Format) {
    const InformationRow& row = GetParam();
    EXPECT_EQ(format_information_line(row.extension, row.encoding, row.size), row.line);
}

// Size is in MB of 1048576 bytes with two decimals: 5242 bytes is about 0.004999 MB and prints
// 0.00, while 5243 is about 0.005000 and prints 0.01. PCM_ encodings show their suffix, other
// encodings their name without underscores. The format is the extension upper-cased without its
// dot, and an empty extension leaves it blank.
INSTANTIATE_TEST_SUITE_P(
    Rows, InformationLine,
    testing::Values(
        InformationRow{".wav", "PCM_24", 1048576, "  Format: WAV | Bit depth: 24 | Size: 1.00 MB"},
        InformationRow{".flac", "PCM_16", 1572864,
                       "  Format: FLAC | Bit depth: 16 | Size: 1.50 MB"},
        InformationRow{".wav", "PCM_U8", 0, "  Format: WAV | Bit depth: U8 | Size: 0.00 MB"},
        InformationRow{".wav", "PCM_S8", 5242, "  Format: WAV | Bit depth: S8 | Size: 0.00 MB"},
        InformationRow{".wav", "FLOAT", 5243, "  Format: WAV | Bit depth: FLOAT | Size: 0.01 MB"},
        InformationRow{".wav", "IMA_ADPCM", 1048576000,
                       "  Format: WAV | Bit depth: IMAADPCM | Size: 1000.00 MB"},
        InformationRow{".aiff", "PCM_16", 10485760,
                       "  Format: AIFF | Bit depth: 16 | Size: 10.00 MB"},
        InformationRow{"", "ALAW", 1048576, "  Format:  | Bit depth: ALAW | Size: 1.00 MB"}));

struct JobsRow {
    std::string text;
    // Empty when the text is rejected.
    std::optional<std::size_t> workers;
};

class JobsSetting : public testing::TestWithParam<JobsRow> {};

// cmd's "set MORVANTA_JOBS=2 && morvanta …" keeps the space before "&&".
TEST_P(JobsSetting, WholeNumbersTrimmedAndCapped) {
    // Spaces and tabs around the number are trimmed. A plain decimal from 1 up is accepted and
    // capped at 64, even one beyond 64-bit range. Zero, signs, inner spaces and trailing letters
    // are rejected.
    EXPECT_EQ(requested_worker_count(GetParam().text), GetParam().workers) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Values, JobsSetting,
                         testing::Values(JobsRow{"4", 4}, JobsRow{"1 ", 1}, JobsRow{" 2\t", 2},
                                         JobsRow{"64", 64}, JobsRow{"65", 64}, JobsRow{"1000", 64},
                                         JobsRow{"99999999999999999999999", 64},
                                         JobsRow{"0", std::nullopt}, JobsRow{"", std::nullopt},
                                         JobsRow{"  ", std::nullopt}, JobsRow{"-2", std::nullopt},
                                         JobsRow{"2x", std::nullopt}, JobsRow{"1 2", std::nullopt},
                                         JobsRow{"+3", std::nullopt}));

} // namespace
} // namespace morvanta
