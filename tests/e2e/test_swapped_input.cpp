// An input that someone turns into another file while it converts: the name given is a symbolic
// link, and another process points it at another file once the conversion has begun (while the
// stand-in ffmpeg runs, or as soon as the unfinished output appears). Whatever reaches a success
// line, audio and tags alike, is the file that was there when the conversion began; the other
// file's audio and tags never are. Outputs are read with libsndfile, exiftool and metaflac.

#include "app/console_text.hpp"

#include "tests/support/riff_builder.hpp"
#include "tests/support/tag_readers.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <string_view>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace morvanta::test {
namespace {

constexpr std::int64_t long_enough = 44100 * 60; // frames: the audio takes a while to convert
constexpr std::int64_t short_frames = 22050;

// Points link at target in one step, as rename does.
void repoint(const fs::path& link, const fs::path& target) {
    const fs::path fresh = link.parent_path() / ".repointed-link";
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
}

// Watches folder from a thread of its own; the first unfinished output to appear there (the
// conversion has opened its input by then) makes it point link at target.
class RepointOnFirstOutput {
  public:
    RepointOnFirstOutput(const fs::path& folder, fs::path link, fs::path target)
        : link_(std::move(link)), target_(std::move(target)), watch_(inotify_init1(IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(watch_, folder.c_str(), IN_CREATE), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~RepointOnFirstOutput() {
        stop_ = true;
        thread_.join();
        close(watch_);
    }
    RepointOnFirstOutput(const RepointOnFirstOutput&) = delete;
    RepointOnFirstOutput& operator=(const RepointOnFirstOutput&) = delete;

    bool repointed() const { return repointed_; }

  private:
    void run() {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!stop_ && !repointed_) {
            pollfd ready{watch_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const ssize_t got = read(watch_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got && !repointed_;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len > 0 &&
                    std::string_view(event->name).starts_with(".morvanta-unfinished-")) {
                    repoint(link_, target_);
                    repointed_ = true;
                }
            }
        }
    }

    fs::path link_;
    fs::path target_;
    int watch_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> repointed_ = false;
    std::thread thread_;
};

// The folder a test works in: "work" holds only the link given to the binary and what the batch
// writes; "source" the two files the link may lead to; "bin" a stand-in ffmpeg.
class SwappedInput : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("MORVANTA_WINDOWS_EXE") != nullptr) {
            // Links repointed from Linux and shell-script stand-ins mean nothing to the Windows
            // build, which holds its input without sharing for renaming or deleting instead.
            GTEST_SKIP() << "runs the Linux binary only";
        }
        for (const char* program : {"flac", "metaflac", "exiftool"}) {
            if (!have_program(program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
        for (const char* folder : {"work", "source", "bin"}) {
            fs::create_directory(dir_ / folder);
        }
    }

    fs::path work() const { return dir_ / "work"; }
    fs::path source(const std::string& name) const { return dir_ / "source" / name; }

    // A FLAC of a test signal (seed) titled title, through the flac tool; its source WAV stays
    // beside it as <name>.wav.
    fs::path make_flac(const std::string& name, unsigned seed, const std::string& title,
                       std::int64_t frames, bool ogg) {
        const fs::path wav = source(name + ".wav");
        write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                         test_signal(frames, 2, seed));
        const fs::path flac = source(name + ".flac");
        std::vector<std::string> command{program_path("flac"), "-s", "-f", "-T", "TITLE=" + title};
        if (ogg) {
            command.push_back("--ogg");
        }
        command.insert(command.end(), {"-o", flac.string(), wav.string()});
        const CommandResult made = run_command(command, {}, true);
        EXPECT_EQ(made.exit_code, 0) << made.output;
        return flac;
    }

    // A stand-in ffmpeg that points the input's link at target, then runs then.
    std::map<std::string, std::string>
    stand_in_repointing(const fs::path& link, const fs::path& target, const std::string& then) {
        const fs::path script = dir_ / "bin" / "ffmpeg";
        write_text(script, "#!/bin/sh\nln -sfn \"" + target.string() + "\" \"" + link.string() +
                               "\"\n" + then);
        fs::permissions(script, fs::perms::owner_all);
        return {{"PATH", (dir_ / "bin").string() + ":" + inherited_path()}};
    }

    static CommandResult convert(const fs::path& input,
                                 const std::map<std::string, std::string>& env = {}) {
        CommandResult run = run_morvanta({input.string()}, env);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return run;
    }

    // The WAV made from the link holds the checked file's samples and title, and the folder holds
    // nothing else.
    void expect_wav_of_checked_file(const CommandResult& run) const {
        ASSERT_NE(run.output.find(std::string(text::success_prefix) + "song.wav\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(names_in(work()), (std::set<std::string>{"song.flac", "song.wav"}));
        EXPECT_TRUE(read_sound_file(work() / "song.wav").samples ==
                    read_sound_file(source("checked.wav")).samples);
        EXPECT_EQ(one_value(exiftool_id3_view(work() / "song.wav"), "ID3v2_3:Title"), "Checked");
    }

    TempDir dir_;
};

// libFLAC decodes what ffmpeg did not, after the link was turned to the other file.
TEST_F(SwappedInput, LibflacAfterFfmpegDecodesTheFileThatWasChecked) {
    const fs::path checked = make_flac("checked", 1, "Checked", short_frames, true);
    const fs::path other = make_flac("other", 2, "Other", short_frames, true);
    const fs::path link = work() / "song.flac";
    fs::create_symlink(checked, link);

    const CommandResult run = convert(link, stand_in_repointing(link, other, "exit 1\n"));
    expect_wav_of_checked_file(run);
}

// ffmpeg hands over the other file's audio, which matches the other file's own STREAMINFO: it
// does not count, since it is not the audio of the file that was checked.
TEST_F(SwappedInput, FfmpegOutputOfTheOtherFileDoesNotCount) {
    const fs::path checked = make_flac("checked", 1, "Checked", short_frames, true);
    const fs::path other = make_flac("other", 2, "Other", short_frames, true);
    const fs::path other_audio = source("other-as-ffmpeg-writes-it.wav");
    write_float_wav(other_audio, 44100, 2, read_sound_file(source("other.wav")).samples);
    const fs::path link = work() / "song.flac";
    fs::create_symlink(checked, link);

    const CommandResult run = convert(
        link, stand_in_repointing(link, other,
                                  "cp \"" + other_audio.string() + "\" \"${10#file:}\"\nexit 0\n"));
    expect_wav_of_checked_file(run);
}

// A FLAC that libsndfile decodes, the link turned while it does: the frame scan, the checks and
// the tag phase all read the file the audio came from.
TEST_F(SwappedInput, FlacTurnedWhileLibsndfileDecodesKeepsItsAudioAndTags) {
    const fs::path checked = make_flac("checked", 1, "Checked", long_enough, false);
    const fs::path other = make_flac("other", 2, "Other", long_enough, false);
    const fs::path link = work() / "song.flac";
    fs::create_symlink(checked, link);

    CommandResult run;
    {
        const RepointOnFirstOutput repointer(work(), link, other);
        run = convert(link);
        ASSERT_TRUE(repointer.repointed()) << run.output;
    }
    expect_wav_of_checked_file(run);
}

// A WAV whose link is turned while its audio is encoded: the INFO list, the ID3v2 tag and the
// chunk layout are read from the file the audio came from.
TEST_F(SwappedInput, WavTurnedWhileItsAudioIsEncodedKeepsItsOwnTags) {
    const auto make_wav = [&](const std::string& name, unsigned seed, const std::string& title) {
        const fs::path wav = source(name + ".wav");
        write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                         test_signal(long_enough, 2, seed));
        const Bytes plain = read_bytes(wav);
        // An ID3v2.3 tag with one Latin-1 TCOM frame, in an "id3 " chunk.
        const Bytes composer = text_bytes(std::string(1, '\0') + title + " Composer");
        const Bytes frame = concat({text_bytes("TCOM"),
                                    Bytes{0, 0, 0},
                                    {static_cast<std::uint8_t>(composer.size())},
                                    Bytes{0, 0},
                                    composer});
        const Bytes tag = concat({text_bytes("ID3"),
                                  Bytes{3, 0, 0, 0, 0, 0},
                                  {static_cast<std::uint8_t>(frame.size())},
                                  frame});
        write_bytes(
            wav,
            riff_wave({Bytes(plain.begin() + 12, plain.end()), info_list({{"INAM", title + '\0'}}),
                       riff_chunk("note", text_bytes(title)), riff_chunk("id3 ", tag)}));
        return wav;
    };
    const fs::path checked = make_wav("checked", 1, "Checked");
    const fs::path other = make_wav("other", 2, "Other");
    const fs::path link = work() / "song.wav";
    fs::create_symlink(checked, link);

    CommandResult run;
    {
        const RepointOnFirstOutput repointer(work(), link, other);
        run = convert(link);
        ASSERT_TRUE(repointer.repointed()) << run.output;
    }
    ASSERT_NE(run.output.find(std::string(text::success_prefix) + "song.flac\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work()), (std::set<std::string>{"song.wav", "song.flac"}));
    const fs::path flac = work() / "song.flac";
    EXPECT_TRUE(read_sound_file(flac).samples == read_sound_file(checked).samples);
    const std::string tags = run_command({"metaflac", "--export-tags-to=-", flac.string()}).output;
    EXPECT_NE(tags.find("title=Checked\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("composer=Checked Composer\n"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("Other"), std::string::npos) << tags;
    // The stored chunk layout is the checked file's: its "note" chunk, not the other's.
    const std::string blocks = run_command({"metaflac", "--list", "--block-type=APPLICATION",
                                            "--data-format=binary", flac.string()})
                                   .output;
    EXPECT_NE(blocks.find("Checked"), std::string::npos) << blocks;
    EXPECT_EQ(blocks.find("Other"), std::string::npos) << blocks;
}

} // namespace
} // namespace morvanta::test
