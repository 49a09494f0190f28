// Faults of the machine under the real binary: writes refused midway (a file size limit), an
// output folder that cannot be written, inputs that vanish or change after collection, and an
// interrupt in the middle of a conversion. Each must end in a failed line or a clean stop, with
// no temporary file left and every input and older output byte for byte as it was.

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace morvanta::test {
namespace {

using namespace std::chrono_literals;
using FolderState = std::map<std::string, Bytes>;

constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
const std::string success = "  \u2713 SUCCESS: ";
const std::string failed = "  \u2717 FAILED: Error converting ";

// Every file in folder with its bytes, so that one comparison covers inputs, older outputs and
// the absence of anything new.
FolderState folder_state(const fs::path& folder) {
    FolderState state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        state[entry.path().filename().string()] =
            entry.is_regular_file() ? read_bytes(entry.path()) : text_bytes("<folder>");
    }
    return state;
}

// The temporary files of an output (".morvanta-*", a private folder and the file inside it) and
// of libFLAC's metadata rewrite, as paths relative to folder; files first, then any folder left.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".morvanta-") && !name.ends_with(".metadata_edit")) {
            continue;
        }
        if (!entry.is_directory()) {
            files.push_back(name);
            continue;
        }
        folders.push_back(name);
        // The program may remove the folder while it is read.
        std::error_code error;
        for (fs::directory_iterator inside(entry.path(), error);
             !error && inside != fs::directory_iterator(); inside.increment(error)) {
            files.push_back(name + "/" + inside->path().filename().string());
        }
    }
    files.insert(files.end(), folders.begin(), folders.end());
    return files;
}

// The size of the first temporary file in folder, 0 while there is none.
std::uintmax_t temporary_size(const fs::path& folder) {
    const auto temporaries = temporaries_in(folder);
    std::error_code error;
    const std::uintmax_t size =
        temporaries.empty() ? 0 : fs::file_size(folder / temporaries.front(), error);
    return error ? 0 : size;
}

// The binary under a file size limit of blocks * 512 bytes. The limit's signal, SIGXFSZ, is
// left at its default, which would kill a program that did not ignore it itself.
CommandResult run_with_size_limit(int blocks, const std::vector<std::string>& files) {
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                  MORVANTA_BINARY};
    argv.insert(argv.end(), files.begin(), files.end());
    return run_command(argv);
}

// The top-level chunk ids of a RIFF/WAVE file in order.
std::vector<std::string> chunk_ids(const Bytes& wav) {
    std::vector<std::string> ids;
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = std::uint32_t{wav[at + 4]} | (std::uint32_t{wav[at + 5]} << 8U) |
                                   (std::uint32_t{wav[at + 6]} << 16U) |
                                   (std::uint32_t{wav[at + 7]} << 24U);
        ids.emplace_back(wav.begin() + static_cast<std::ptrdiff_t>(at),
                         wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
        at += 8 + std::size_t{size} + (size & 1U);
    }
    return ids;
}

void expect_line(const std::string& output, const std::string& line) {
    EXPECT_NE(output.find("\n" + line + "\n"), std::string::npos) << line << "\n---\n" << output;
}

// A white-noise-like signal: FLAC cannot shrink it much, so its size is predictable.
void write_noise(const fs::path& path, int format, std::int64_t frames, unsigned seed) {
    std::vector<int> samples(static_cast<std::size_t>(frames * 2));
    std::uint32_t state = seed;
    for (int& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int>(state & 0xFFFF0000u);
    }
    write_sound_file(path, format, 44100, 2, samples);
}

// A child started without waiting for it, standard input and output on /dev/null.
class RunningProgram {
  public:
    RunningProgram(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string line(*entry);
            if (!env.contains(line.substr(0, line.find('=')))) {
                environment.push_back(line);
            }
        }
        for (const auto& [key, value] : env) {
            environment.push_back(key + "=" + value);
        }
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& arg : args) {
            argp.push_back(arg.data());
        }
        argp.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& line : environment) {
            envp.push_back(line.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int error = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            pid_ = -1;
        }
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            std::ignore = wait_status();
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    void send(int signal_number) const { ::kill(pid_, signal_number); }
    // The raw wait status.
    int wait_status() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

// Polls until ready() holds, for at most a generous while.
template <typename Ready>
bool wait_until(Ready&& ready, std::chrono::steady_clock::duration patience = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A killed process whose parent has gone may stay a zombie until init reaps it: it runs no
// more, which is what counts.
bool has_ended(pid_t pid) {
    if (::kill(pid, 0) == -1 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t state = text.rfind(") ");
    return state != std::string::npos && state + 2 < text.size() && text[state + 2] == 'Z';
}

// No core file from the programs this test starts while it lives (SIGQUIT's default action).
class NoCoreDumps {
  public:
    NoCoreDumps() {
        ::getrlimit(RLIMIT_CORE, &previous_);
        rlimit none = previous_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &none);
    }
    ~NoCoreDumps() { ::setrlimit(RLIMIT_CORE, &previous_); }
    NoCoreDumps(const NoCoreDumps&) = delete;
    NoCoreDumps& operator=(const NoCoreDumps&) = delete;

  private:
    rlimit previous_{};
};

// Runs argv so that the binary meets the mode bits of files and folders: as root, which reads
// and writes anything, through setpriv without CAP_DAC_OVERRIDE. False when that is not possible.
bool meets_mode_bits(std::vector<std::string>& argv) {
    if (geteuid() != 0) {
        return true;
    }
    if (!have_program("setpriv")) {
        return false;
    }
    argv.insert(argv.begin(),
                {program_path("setpriv"), "--bounding-set=-dac_override,-dac_read_search"});
    return true;
}

std::string signal_name(const testing::TestParamInfo<int>& signal_number) {
    switch (signal_number.param) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "SIGKILL";
    }
}

TEST(MachineFaults, WritesRefusedMidwayFailTheFileAndTheBatchGoesOn) {
    TempDir dir;
    // Both outputs would pass the 256 KiB limit; the small one stays far below it.
    write_noise(dir / "a.wav", wav16, 100000, 1);
    write_noise(dir / "b.flac", flac16, 100000, 2);
    write_noise(dir / "c.wav", wav16, 1000, 3);
    // a.flac is taken, so a.wav's output is a_converted.flac, whose older copy it would replace.
    write_text(dir / "a.flac", "older a.flac");
    write_text(dir / "a_converted.flac", "older a_converted.flac");
    const FolderState before = folder_state(dir.path());

    const CommandResult run = run_with_size_limit(
        512, {(dir / "a.wav").string(), (dir / "b.flac").string(), (dir / "c.wav").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    for (const std::string name : {"a.wav", "b.flac"}) {
        const std::size_t at =
            run.output.find(failed + name + ": writing the output failed after ");
        ASSERT_NE(at, std::string::npos) << run.output;
        const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
        EXPECT_NE(line.find("File too large"), std::string::npos) << line;
    }
    // A full disk is no reason to try another decoder.
    EXPECT_EQ(run.output.find("Using FFmpeg"), std::string::npos) << run.output;
    expect_line(run.output, success + "c.flac");
    expect_line(run.output, "Successfully converted: 1\nFailed: 2");

    FolderState after = folder_state(dir.path());
    ASSERT_TRUE(after.contains("c.flac"));
    EXPECT_TRUE(read_sound_file(dir / "c.flac").samples == read_sound_file(dir / "c.wav").samples);
    after.erase("c.flac");
    EXPECT_EQ(after, before);
}

TEST(MachineFaults, TagsThatDoNotFitAreLeftOutAndTheAudioKept) {
    for (const char* program : {"flac", "metaflac"}) {
        if (!have_program(program)) {
            GTEST_SKIP() << program << " is not installed";
        }
    }
    TempDir dir;
    // About 180 KB of audio each way, under the 256 KiB limit; a 300 KB picture on top is not.
    std::string picture = "\xFF\xD8\xFF\xE0";
    for (std::uint32_t i = 0; i < 300000; ++i) {
        picture.push_back(static_cast<char>((i * 7919U) >> 3U));
    }
    write_text(dir / "picture.jpg", picture);
    write_noise(dir / "song.wav", wav16, 44100, 4);
    ASSERT_EQ(run_command({program_path("flac"), "-s", "-o", (dir / "song.flac").string(),
                           (dir / "song.wav").string()})
                  .exit_code,
              0);
    fs::rename(dir / "song.wav", dir / "tagged.wav");
    ASSERT_EQ(
        run_command({program_path("metaflac"), "--set-tag=TITLE=Too big",
                     "--import-picture-from=3|image/jpeg||1x1x24|" + (dir / "picture.jpg").string(),
                     (dir / "song.flac").string()})
            .exit_code,
        0);
    // The WAV's title brings in the cover.jpg beside it.
    const Bytes plain = read_bytes(dir / "tagged.wav");
    Bytes tagged = plain;
    const std::string list("LIST\x14\0\0\0INFOINAM\x08\0\0\0Too big\0", 28);
    tagged.insert(tagged.end(), list.begin(), list.end());
    const std::uint32_t riff_size = static_cast<std::uint32_t>(tagged.size() - 8);
    for (std::size_t i = 0; i < 4; ++i) {
        tagged[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
    }
    write_bytes(dir / "tagged.wav", tagged);
    fs::rename(dir / "picture.jpg", dir / "cover.jpg");
    const FolderState before = folder_state(dir.path());

    const CommandResult run =
        run_with_size_limit(512, {(dir / "song.flac").string(), (dir / "tagged.wav").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    // The WAV's tag chunk was cut short: it is taken out again, with the writer's warning.
    expect_line(run.output, "  Warning: Could not write ID3v2 tags: a write error cut the tag "
                            "short; the WAV keeps its audio without it\n" +
                                success + "song.wav");
    const Bytes wav = read_bytes(dir / "song.wav");
    ASSERT_GE(wav.size(), 12u);
    const std::uint32_t declared = std::uint32_t{wav[4]} | (std::uint32_t{wav[5]} << 8U) |
                                   (std::uint32_t{wav[6]} << 16U) | (std::uint32_t{wav[7]} << 24U);
    EXPECT_EQ(declared + 8u, wav.size()) << "the header must describe the whole file";
    EXPECT_TRUE(read_sound_file(dir / "song.wav").samples ==
                read_sound_file(dir / "tagged.wav").samples);
    EXPECT_EQ(chunk_ids(wav), (std::vector<std::string>{"fmt ", "data"}));

    // libFLAC's rewrite with the picture fails as a whole: the FLAC keeps its audio only.
    expect_line(run.output, success + "tagged.flac");
    EXPECT_EQ(
        run_command({program_path("flac"), "-t", "-s", (dir / "tagged.flac").string()}).exit_code,
        0);
    EXPECT_TRUE(read_sound_file(dir / "tagged.flac").samples ==
                read_sound_file(dir / "tagged.wav").samples);
    EXPECT_EQ(run_command({program_path("metaflac"), "--list", "--block-type=PICTURE",
                           (dir / "tagged.flac").string()})
                  .output,
              "");

    EXPECT_TRUE(temporaries_in(dir.path()).empty());
    FolderState after = folder_state(dir.path());
    after.erase("song.wav");
    after.erase("tagged.flac");
    EXPECT_EQ(after, before);
}

TEST(MachineFaults, AnOutputFolderThatCannotBeWrittenFailsEachFile) {
    TempDir dir;
    write_noise(dir / "a.wav", wav16, 1000, 5);
    write_noise(dir / "b.flac", flac16, 1000, 6);
    const FolderState before = folder_state(dir.path());
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);

    std::vector<std::string> argv{MORVANTA_BINARY, (dir / "a.wav").string(),
                                  (dir / "b.flac").string()};
    if (!meets_mode_bits(argv)) {
        GTEST_SKIP() << "running as root without setpriv to drop the override";
    }
    const CommandResult run = run_command(argv);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string reason = ": cannot create a file in the output folder: Permission denied";
    expect_line(run.output, failed + "a.wav" + reason);
    expect_line(run.output, failed + "b.flac" + reason);
    EXPECT_EQ(run.output.find("Using FFmpeg"), std::string::npos) << run.output;
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(folder_state(dir.path()), before);
}

// Inputs that this user may not read: each fails with the system's reason from the one open that
// the whole conversion reads through, in both directions, no decoder is tried and nothing is
// written.
TEST(MachineFaults, AnInputThatCannotBeOpenedFailsWithTheSystemsReason) {
    TempDir dir;
    write_noise(dir / "a.wav", wav16, 1000, 7);
    write_noise(dir / "b.flac", flac16, 1000, 8);
    const FolderState before = folder_state(dir.path());
    fs::permissions(dir / "a.wav", fs::perms::none);
    fs::permissions(dir / "b.flac", fs::perms::none);

    std::vector<std::string> argv{MORVANTA_BINARY, (dir / "a.wav").string(),
                                  (dir / "b.flac").string()};
    if (!meets_mode_bits(argv)) {
        GTEST_SKIP() << "running as root without setpriv to drop the override";
    }
    const CommandResult run = run_command(argv);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string reason = ": cannot open the file: Permission denied";
    expect_line(run.output, "[1/2] Processing: a.wav\n  Converting: WAV \u2192 FLAC\n" + failed +
                                "a.wav" + reason);
    expect_line(run.output, "[2/2] Processing: b.flac\n  Converting: FLAC \u2192 WAV\n" + failed +
                                "b.flac" + reason);
    fs::permissions(dir / "a.wav", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "b.flac", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(folder_state(dir.path()), before);
}

TEST(MachineFaults, AFolderWhereTheOutputGoesFailsAndStays) {
    TempDir dir;
    write_noise(dir / "a.wav", wav16, 1000, 7);
    write_text(dir / "a.flac", "older a.flac");
    fs::create_directory(dir / "a_converted.flac");
    write_text(dir / "a_converted.flac" / "inside.txt", "kept");
    const FolderState before = folder_state(dir.path());

    const CommandResult run = run_command({MORVANTA_BINARY, (dir / "a.wav").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expect_line(run.output,
                failed + "a.wav: cannot put the finished output in place: Is a directory");
    EXPECT_EQ(folder_state(dir.path()), before);
    EXPECT_EQ(read_bytes(dir / "a_converted.flac" / "inside.txt"), text_bytes("kept"));
}

// While the first file goes through a stand-in ffmpeg, the stand-in deletes the second file and
// overwrites the third with text: the batch must notice both when it reaches them.
TEST(MachineFaults, FilesThatVanishOrChangeAfterCollection) {
    if (!have_program("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    TempDir dir;
    fs::create_directory(dir / "bin");
    // A 32-bit FLAC, which libsndfile cannot open, so the stand-in runs.
    write_sound_file(dir / "deep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 2,
                     test_signal(4410, 2));
    ASSERT_EQ(run_command({program_path("flac"), "-s", "-o", (dir / "a.flac").string(),
                           (dir / "deep.wav").string()})
                  .exit_code,
              0);
    fs::remove(dir / "deep.wav");
    write_noise(dir / "b.wav", wav16, 1000, 8);
    write_noise(dir / "c.wav", wav16, 1000, 9);
    write_text(dir / "c.flac", "older c.flac");
    write_text(dir / "c_converted.flac", "older c_converted.flac");
    write_text(dir / "bin" / "ffmpeg",
               "#!/bin/sh\nrm \"" + (dir / "b.wav").string() + "\"\nprintf 'not audio' > \"" +
                   (dir / "c.wav").string() + "\"\nexec \"" + program_path("flac") +
                   "\" -s -d -f -o \"${10#file:}\" \"${6#file:}\"\n");
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    FolderState before = folder_state(dir.path());

    const CommandResult run = run_command(
        {MORVANTA_BINARY, (dir / "a.flac").string(), (dir / "b.wav").string(),
         (dir / "c.wav").string()},
        // One worker: b.wav and c.wav wait for their turn while a.flac converts.
        {{"PATH", (dir / "bin").string() + ":" + inherited_path()}, {"MORVANTA_JOBS", "1"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expect_line(run.output, "  Using FFmpeg for conversion...\n" + success + "a.wav");
    expect_line(run.output, "[2/3] Processing: b.wav\n  ERROR: File not found\n[3/3] "
                            "Processing: c.wav\n  Converting: WAV \u2192 FLAC");
    const std::size_t at = run.output.find(failed + "c.wav: cannot read the file: ");
    EXPECT_NE(at, std::string::npos) << run.output;
    expect_line(run.output, "Successfully converted: 1\nFailed: 2");

    FolderState after = folder_state(dir.path());
    ASSERT_TRUE(after.contains("a.wav"));
    after.erase("a.wav");
    before.erase("b.wav");
    before["c.wav"] = text_bytes("not audio");
    EXPECT_EQ(after, before);
}

// An interrupt midway through a long WAV -> FLAC conversion: the program stops at once by that
// signal, the unfinished output goes, and the older output it would have replaced stays.
class Interrupt : public testing::TestWithParam<int> {};

TEST_P(Interrupt, MidwayStopsCleanly) {
    TempDir dir;
    // Long enough to take a good part of a second to encode.
    write_noise(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100 * 120, 10);
    write_text(dir / "long.flac", "older long.flac");
    write_text(dir / "long_converted.flac", "older long_converted.flac");
    const FolderState before = folder_state(dir.path());

    const NoCoreDumps no_core_dumps; // SIGQUIT's default action would leave one
    RunningProgram program({MORVANTA_BINARY, (dir / "long.wav").string()});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] { return temporary_size(dir.path()) > 64 * 1024; }));
    program.send(GetParam());
    const int status = program.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    EXPECT_EQ(folder_state(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         signal_name);

// The private folders of unfinished outputs in folder, by name.
std::set<std::string> unfinished_folders(const fs::path& folder) {
    std::set<std::string> names;
    for (const std::string& name : temporaries_in(folder)) {
        if (name.find('/') == std::string::npos) {
            names.insert(name);
        }
    }
    return names;
}

// A run killed outright (or cut off by a power loss) leaves its unfinished output; the next run
// that converts into that folder removes it, and one left by an older version of the program
// too, but never the unfinished output of a run that is still going.
TEST(MachineFaults, ALaterRunRemovesDeadRunsLeftoversAndSparesALiveRuns) {
    TempDir dir;
    write_noise(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100 * 120, 12);
    write_noise(dir / "short.wav", wav16, 4410, 13);
    const auto growing_output = [&](const std::set<std::string>& known) {
        return wait_until([&] {
            for (const std::string& name : unfinished_folders(dir.path())) {
                if (!known.contains(name) && temporary_size(dir / name) > 64 * 1024) {
                    return true;
                }
            }
            return false;
        });
    };
    {
        RunningProgram killed({MORVANTA_BINARY, (dir / "long.wav").string()});
        ASSERT_TRUE(killed.started());
        ASSERT_TRUE(growing_output({}));
        killed.send(SIGKILL);
        std::ignore = killed.wait_status();
    }
    fs::create_directory(dir / ".morvanta-unfinished-0123456789ab");
    write_text(dir / ".morvanta-unfinished-0123456789ab" / ".morvanta-unfinished-0123456789ab.flac",
               "from an older run");
    const std::set<std::string> dead = unfinished_folders(dir.path());
    ASSERT_EQ(dead.size(), 2U);

    RunningProgram live({MORVANTA_BINARY, (dir / "long.wav").string()});
    ASSERT_TRUE(live.started());
    ASSERT_TRUE(growing_output(dead));
    std::set<std::string> live_folders = unfinished_folders(dir.path());
    for (const std::string& name : dead) {
        live_folders.erase(name);
    }

    const CommandResult later = run_morvanta({(dir / "short.wav").string()});
    EXPECT_NE(later.output.find(success + "short.flac"), std::string::npos) << later.output;
    EXPECT_EQ(unfinished_folders(dir.path()), live_folders);
    const std::uintmax_t size_then = temporary_size(dir / *live_folders.begin());
    EXPECT_TRUE(wait_until([&] { return temporary_size(dir / *live_folders.begin()) > size_then; }))
        << "the live run's output stopped growing";
    live.send(SIGINT);
    std::ignore = live.wait_status();
    EXPECT_EQ(unfinished_folders(dir.path()), std::set<std::string>{});
}

// The program killed while ffmpeg writes the output: the child ends too, so it cannot write the
// temporary file again after the program has deleted it, nor run on after SIGKILL, which the
// program cannot catch. After an interrupt nothing is left in the folder; after SIGKILL the
// unfinished output stays for a later run to remove.
class DecoderKilled : public testing::TestWithParam<int> {};

TEST_P(DecoderKilled, WithTheProgram) {
    if (!have_program("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    TempDir dir;
    fs::create_directory(dir / "bin");
    write_sound_file(dir / "source.wav", wav16, 44100, 2, test_signal(4410, 2));
    ASSERT_EQ(run_command({program_path("flac"), "-s", "--ogg", "-o", (dir / "song.flac").string(),
                           (dir / "source.wav").string()})
                  .exit_code,
              0);
    fs::remove(dir / "source.wav");
    const fs::path pid_file = dir / "bin" / "pid";
    // Keeps appending to the output, creating it again if it goes.
    write_text(dir / "bin" / "ffmpeg", "#!/bin/sh\necho $$ > \"" + pid_file.string() +
                                           "\"\nwhile :; do printf x >> \"${10#file:}\"; sleep "
                                           "0.01; done\n");
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    const FolderState before = folder_state(dir.path());

    RunningProgram program({MORVANTA_BINARY, (dir / "song.flac").string()},
                           {{"PATH", (dir / "bin").string() + ":" + inherited_path()}});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file) && temporary_size(dir.path()) > 2; }));
    const Bytes pid_text = read_bytes(pid_file);
    const pid_t child = std::atoi(std::string(pid_text.begin(), pid_text.end()).c_str());
    ASSERT_GT(child, 0);

    const NoCoreDumps no_core_dumps;
    program.send(GetParam());
    const int status = program.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    // The system delivers the child's signal when the program has gone; give it a moment.
    const bool child_gone = wait_until([&] { return has_ended(child); }, 5s);
    EXPECT_TRUE(child_gone) << "the stand-in ffmpeg still runs";
    if (!child_gone) {
        ::kill(child, SIGKILL);
    }
    // Long enough for a surviving child to have written again.
    std::this_thread::sleep_for(100ms);
    fs::remove(pid_file);
    if (GetParam() != SIGKILL) {
        EXPECT_EQ(folder_state(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, DecoderKilled, testing::Values(SIGINT, SIGQUIT, SIGKILL),
                         signal_name);

// An interrupt while four workers convert: every running ffmpeg is stopped with whatever it
// started, and every worker's temporary file goes, those of the external decoders and of a long
// encoding alike.
TEST(MachineFaults, AnInterruptStopsEveryWorkerAndItsDecoder) {
    if (!have_program("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    TempDir dir;
    fs::create_directory(dir / "bin");
    write_sound_file(dir / "source.wav", wav16, 44100, 2, test_signal(4410, 2));
    for (const char* name : {"a.flac", "b.flac", "c.flac"}) {
        ASSERT_EQ(run_command({program_path("flac"), "-s", "--ogg", "-o", (dir / name).string(),
                               (dir / "source.wav").string()})
                      .exit_code,
                  0);
    }
    fs::remove(dir / "source.wav");
    write_noise(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100 * 300, 11);
    // Each stand-in starts a child of its own, as a wrapper script does, leaves both pids and
    // keeps appending to its output.
    write_text(dir / "bin" / "ffmpeg",
               "#!/bin/sh\nsleep 300 &\necho > \"" + (dir / "bin").string() +
                   "/pid-$!\"\necho > \"" + (dir / "bin").string() +
                   "/pid-$$\"\nwhile :; do printf x >> \"${10#file:}\"; sleep 0.01; done\n");
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    const FolderState before = folder_state(dir.path());
    const auto children = [&] {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator(dir / "bin")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("pid-")) {
                pids.push_back(std::atoi(name.substr(4).c_str()));
            }
        }
        return pids;
    };

    RunningProgram program(
        {MORVANTA_BINARY, dir.path().string()},
        {{"PATH", (dir / "bin").string() + ":" + inherited_path()}, {"MORVANTA_JOBS", "4"}});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] {
        return children().size() == 6 && temporaries_in(dir.path()).size() >= 8;
    })) << "not every worker got going";

    program.send(SIGINT);
    const int status = program.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    for (const pid_t child : children()) {
        const bool gone = has_ended(child);
        EXPECT_TRUE(gone) << "a stand-in ffmpeg or its child still runs";
        if (!gone) {
            ::kill(child, SIGKILL);
        }
    }
    // Long enough for a surviving child to have written again.
    std::this_thread::sleep_for(100ms);
    for (const auto& entry : fs::directory_iterator(dir / "bin")) {
        if (entry.path().filename().string().starts_with("pid-")) {
            fs::remove(entry.path());
        }
    }
    EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(folder_state(dir.path()), before);
}

} // namespace
} // namespace morvanta::test
