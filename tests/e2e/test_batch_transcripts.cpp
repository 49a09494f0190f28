// The real binary on prepared folders: whole console transcripts, then the files it left.

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace morvanta::test {
namespace {

// Seventy equals signs frame both the header and the summary; the usage banner uses its own rule
// of fifty, built in place in NoArgumentsShowsTheUsageBanner.
const std::string rule(70, '=');
const std::string prompt = "Press any key to exit...";
// These libsndfile codes pair a container with 16-bit PCM, and expect_same_audio compares them
// with the format that read_sound_file reports for a result.
constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

// For example, header(2) gives a blank line, the rule, "Morvanta", the rule, a blank line, "Total
// files to process: 2" and two line breaks, so the first block follows a blank line.
std::string header(int total) {
    return "\n" + rule + "\nMorvanta\n" + rule +
           "\n\nTotal files to process: " + std::to_string(total) + "\n\n";
}

// The Failed and Skipped lines appear only when their counts are above zero, so summary(2, 2, 0,
// 0) has just the two count lines. The text ends with the prompt and no line break, as the
// transcript does.
std::string summary(int total, int succeeded, int failed, int skipped) {
    std::string text = rule + "\nCONVERSION SUMMARY\n" + rule +
                       "\nTotal files processed: " + std::to_string(total) +
                       "\nSuccessfully converted: " + std::to_string(succeeded) + "\n";
    if (failed > 0) {
        text += "Failed: " + std::to_string(failed) + "\n";
    }
    if (skipped > 0) {
        text += "Skipped: " + std::to_string(skipped) + "\n";
    }
    return text + rule + "\n\n" + prompt;
}

// Size as the information line shows it, from the file system's own count.
std::string megabytes(const fs::path& path) {
    // 1048576 bytes make one MB here, so a file of 17684 bytes gives 0.01686, printed as "0.02".
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f",
                  static_cast<double>(fs::file_size(path)) / 1048576.0);
    return text.data();
}

// One file's block of the report: its "Processing" line, then its own lines, then the blank line
// that ends it.
std::string block(int index, int total, const std::string& name,
                  const std::vector<std::string>& lines) {
    // The index is 1-based and counts up to total, so the third of three files gives "[3/3]
    // Processing: ".
    std::string text =
        "[" + std::to_string(index) + "/" + std::to_string(total) + "] Processing: " + name + "\n";
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text + "\n";
}

// The information line of a file of this format and depth, sized as the file is.
std::string format_line(const std::string& format, const std::string& depth, const fs::path& file) {
    return "  Format: " + format + " | Bit depth: " + depth + " | Size: " + megabytes(file) + " MB";
}

// The arrow is U+2192 and the tick and cross below are U+2713 and U+2717; they are compared as
// UTF-8 bytes.
const std::string to_flac = "  Converting: WAV \u2192 FLAC";
const std::string to_wav = "  Converting: FLAC \u2192 WAV";
const std::string skipped = "  SKIPPED: Unsupported file format";

std::string success(const std::string& name) {
    return "  \u2713 SUCCESS: " + name;
}

// The default reason is the same text that mask_failure_reasons writes in, so a block built
// without a reason compares equal to a masked transcript.
std::string failure(const std::string& name, const std::string& reason = "<reason>") {
    return "  \u2717 FAILED: Error converting " + name + ": " + reason;
}

// The reason after "Error converting NAME: " belongs to the conversion, not to the batch: it is
// checked to be there and then masked so the rest of the transcript can be compared whole.
std::string mask_failure_reasons(const std::string& output) {
    const std::string prefix = "  \u2717 FAILED: Error converting ";
    std::string masked;
    // The output is walked one line at a time, and each line is copied, changed only when it is a
    // failure line.
    std::size_t line_start = 0;
    while (line_start < output.size()) {
        std::size_t line_end = output.find('\n', line_start);
        line_end = line_end == std::string::npos ? output.size() : line_end;
        std::string line = output.substr(line_start, line_end - line_start);
        // The search starts after the prefix, so the ": " inside "FAILED: " is not taken; the
        // first ": " after the file name is. For "  ✗ FAILED: Error converting bad.wav: cannot
        // open", the line becomes "…bad.wav: <reason>".
        const std::size_t reason = line.find(": ", prefix.size());
        // A reason must follow the separator: a line ending right after ": " stays as it is, so an
        // empty reason makes the comparison fail.
        if (line.starts_with(prefix) && reason != std::string::npos && reason + 2 < line.size()) {
            line = line.substr(0, reason + 2) + "<reason>";
        }
        masked += line;
        // A line break is put back only where one was found, so an output that ends on the prompt
        // without a line break keeps that ending.
        if (line_end < output.size()) {
            masked += '\n';
        }
        // After the last line this moves past the end and ends the loop; a final line break leaves
        // no empty line behind.
        line_start = line_end + 1;
    }
    return masked;
}

void write_wav(const fs::path& path, unsigned seed = 1) {
    // This writes 4410 stereo frames at 44100 Hz, a tenth of a second. The seed changes the
    // samples, so two files written with different seeds can be told apart.
    write_sound_file(path, wav16, 44100, 2, test_signal(4410, 2, seed));
}

// The samples must match exactly, since both WAV to FLAC and FLAC to WAV must be lossless; each
// message names the result file.
void expect_same_audio(const fs::path& source, const fs::path& result, int result_format) {
    const SoundData in = read_sound_file(source);
    const SoundData out = read_sound_file(result);
    EXPECT_EQ(out.format, result_format) << result;
    EXPECT_EQ(out.sample_rate, in.sample_rate) << result;
    EXPECT_EQ(out.channels, in.channels) << result;
    EXPECT_EQ(out.frames, in.frames) << result;
    EXPECT_TRUE(out.samples == in.samples) << result;
}

TEST(BatchTranscript, NoArgumentsShowsTheUsageBanner) {
    // The banner ends on the prompt, and the exit code is 0 even though nothing was converted.
    const CommandResult run = run_morvanta({});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "Morvanta\n" + std::string(50, '=') +
                              "\n\nUsage: Drag and drop WAV/FLAC files or folders onto this "
                              "executable\n\n" +
                              prompt);
}

TEST(BatchTranscript, NothingFound) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "other");
    write_text(dir / "other" / "x.Wav", "x");
    write_text(dir / "other" / "c.mp3", "x");
    // A path that does not exist, an empty folder and a folder holding only x.Wav and c.mp3 give
    // no file at all. In that case the error line replaces the header and the summary.
    const CommandResult run = run_morvanta(
        {(dir / "missing.wav").string(), (dir / "empty").string(), (dir / "other").string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "\nError: No WAV or FLAC files found\n\n" + prompt);
}

// The batch transcripts, one worker and several alike: the report and the files it leaves must
// be the same bytes either way.
class Transcript : public testing::TestWithParam<const char*> {
  protected:
    CommandResult run_morvanta(const std::vector<std::string>& paths) {
        // This hides the free run_morvanta inside the fixture, so every TEST_P run gets
        // MORVANTA_JOBS set to the parameter.
        return test::run_morvanta(paths, {{"MORVANTA_JOBS", GetParam()}});
    }
};

INSTANTIATE_TEST_SUITE_P(Workers, Transcript, testing::Values("1", "4"),
                         [](const testing::TestParamInfo<const char*>& jobs) {
                             // The instances are named "one" and "four" after the worker count.
                             return std::string(jobs.param) == "1" ? "one" : "four";
                         });

TEST_P(Transcript, FolderWithWavFlacAndMp3) {
    TempDir dir;
    write_wav(dir / "a.wav", 1);
    write_sound_file(dir / "b.FLAC", flac16, 48000, 1, test_signal(4800, 1, 2));
    // From a folder, only WAV and FLAC files are collected, so c.mp3 counts neither in the total
    // nor as skipped. b.FLAC, with its all-capital extension, is collected.
    write_text(dir / "c.mp3", "not collected from a folder");
    // The information lines are built from the sources before the run; the sizes come from the
    // file system.
    const std::string a_info = format_line("WAV", "16", dir / "a.wav");
    const std::string b_info = format_line("FLAC", "16", dir / "b.FLAC");

    const CommandResult run = run_morvanta({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, header(2) + block(1, 2, "a.wav", {a_info, to_flac, success("a.flac")}) +
                              block(2, 2, "b.FLAC", {b_info, to_wav, success("b.wav")}) +
                              summary(2, 2, 0, 0));
    // Conversion only adds files: the sources and c.mp3 stay.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"a.wav", "a.flac", "b.FLAC", "b.wav", "c.mp3"}));
    expect_same_audio(dir / "a.wav", dir / "a.flac", flac16);
    expect_same_audio(dir / "b.FLAC", dir / "b.wav", wav16);
}

TEST_P(Transcript, FilesNamedDirectlyWithOtherExtensionsAreSkipped) {
    TempDir dir;
    write_text(dir / "c.mp3", "not audio at all");
    write_sound_file(dir / "d.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1,
                     test_signal(441, 1));
    const std::string d_info = format_line("AIFF", "16", dir / "d.aiff");

    // Files named directly are collected whatever their extension and reported as skipped. Blocks
    // follow name order, not argument order. c.mp3 gets no information line, while d.aiff, which
    // libsndfile reads, does.
    const CommandResult run = run_morvanta({(dir / "d.aiff").string(), (dir / "c.mp3").string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, header(2) + block(1, 2, "c.mp3", {skipped}) +
                              block(2, 2, "d.aiff", {d_info, skipped}) + summary(2, 0, 0, 2));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"c.mp3", "d.aiff"}));
}

TEST_P(Transcript, TheSameFileNamedSeveralWaysIsProcessedOnce) {
    TempDir dir;
    write_wav(dir / "a.wav");
    const std::string folder = dir.path().string();
    // These are five spellings of one file (plain, through its folder, a double slash, "./" and a
    // trailing slash); together they give a total of 1 and one block.
    const CommandResult run = run_morvanta(
        {folder + "/a.wav", folder, folder + "//a.wav", folder + "/./a.wav", folder + "/"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              header(1) +
                  block(1, 1, "a.wav",
                        {format_line("WAV", "16", dir / "a.wav"), to_flac, success("a.flac")}) +
                  summary(1, 1, 0, 0));
}

TEST_P(Transcript, OrderIsByCodePointNotByNumber) {
    TempDir dir;
    // The files are not audio, so each one fails without an information line, yet the exit code
    // stays 0.
    for (const char* name : {"track2.wav", "track10.wav", "Track3.wav"}) {
        write_text(dir / name, "not audio");
    }
    const CommandResult run = run_morvanta({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0);
    std::string expected = header(3);
    int index = 0;
    // 'T' (0x54) comes before 't' (0x74), and "track10" before "track2" because '1' comes before
    // '2'.
    for (const char* name : {"Track3.wav", "track10.wav", "track2.wav"}) {
        expected += block(++index, 3, name, {to_flac, failure(name)});
    }
    EXPECT_EQ(mask_failure_reasons(run.output), expected + summary(3, 0, 3, 0));
}

TEST_P(Transcript, TakenOutputNameGetsConvertedSuffixWhichIsOverwritten) {
    TempDir dir;
    write_wav(dir / "x.wav");
    // x.flac is taken, so the result goes to x_converted.flac, and that file is overwritten even
    // though it was already there.
    write_text(dir / "x.flac", "someone else's file");
    write_text(dir / "x_converted.flac", "an earlier result");
    const CommandResult run = run_morvanta({(dir / "x.wav").string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, header(1) +
                              block(1, 1, "x.wav",
                                    {format_line("WAV", "16", dir / "x.wav"), to_flac,
                                     success("x_converted.flac")}) +
                              summary(1, 1, 0, 0));
    const Bytes untouched = read_bytes(dir / "x.flac");
    EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "someone else's file");
    expect_same_audio(dir / "x.wav", dir / "x_converted.flac", flac16);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"x.wav", "x.flac", "x_converted.flac"}));
}

// Two inputs whose names differ only in case both go for x_converted.flac where x.flac is taken:
// the second must not replace what the first has just written.
TEST_P(Transcript, AnOutputOfThisRunIsNeverReplaced) {
    TempDir dir;
    // Seeds 1 and 2 give different audio, so the check after the run shows which input
    // x_converted.flac holds. The two names can only both exist on a case-sensitive file system.
    write_wav(dir / "x.WAV", 1);
    write_wav(dir / "x.wav", 2);
    write_text(dir / "x.flac", "someone else's file");
    const CommandResult run = run_morvanta({(dir / "x.WAV").string(), (dir / "x.wav").string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(
        run.output,
        header(2) +
            block(1, 2, "x.WAV",
                  {format_line("WAV", "16", dir / "x.WAV"), to_flac, success("x_converted.flac")}) +
            block(2, 2, "x.wav",
                  {format_line("WAV", "16", dir / "x.wav"), to_flac,
                   failure("x.wav", "x_converted.flac was written earlier in this run, so "
                                    "it is not replaced")}) +
            summary(2, 1, 1, 0));
    // The file holds the audio of x.WAV, which came first in name order, so the second conversion
    // did not overwrite it.
    expect_same_audio(dir / "x.WAV", dir / "x_converted.flac", flac16);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"x.WAV", "x.wav", "x.flac", "x_converted.flac"}));
}

TEST_P(Transcript, WavAndFlacOfOneNameEachGetTheConvertedSuffix) {
    TempDir dir;
    write_wav(dir / "y.wav", 1);
    // Each input's plain output name is the other input, so both take the _converted suffix.
    // y.flac comes first because 'f' comes before 'w'.
    write_sound_file(dir / "y.flac", flac16, 44100, 2, test_signal(2205, 2, 3));
    const std::string wav_info = format_line("WAV", "16", dir / "y.wav");
    const std::string flac_info = format_line("FLAC", "16", dir / "y.flac");
    const CommandResult run = run_morvanta({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              header(2) + block(1, 2, "y.flac", {flac_info, to_wav, success("y_converted.wav")}) +
                  block(2, 2, "y.wav", {wav_info, to_flac, success("y_converted.flac")}) +
                  summary(2, 2, 0, 0));
    expect_same_audio(dir / "y.flac", dir / "y_converted.wav", wav16);
    expect_same_audio(dir / "y.wav", dir / "y_converted.flac", flac16);
}

TEST_P(Transcript, UpperCaseWavGivesLowerCaseFlac) {
    TempDir dir;
    // The stem keeps its case, and the new extension is always lower case.
    write_wav(dir / "X.WAV");
    const CommandResult run = run_morvanta({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              header(1) +
                  block(1, 1, "X.WAV",
                        {format_line("WAV", "16", dir / "X.WAV"), to_flac, success("X.flac")}) +
                  summary(1, 1, 0, 0));
    expect_same_audio(dir / "X.WAV", dir / "X.flac", flac16);
}

TEST_P(Transcript, FileTheAudioLibraryCannotOpenHasNoInformationLine) {
    TempDir dir;
    write_text(dir / "bad.wav", "RIFF but not really a wave file");
    write_wav(dir / "good.wav");
    const CommandResult run = run_morvanta({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("  \u2717 FAILED: Error converting bad.wav: "), std::string::npos);
    EXPECT_EQ(
        mask_failure_reasons(run.output),
        header(2) + block(1, 2, "bad.wav", {to_flac, failure("bad.wav")}) +
            block(2, 2, "good.wav",
                  {format_line("WAV", "16", dir / "good.wav"), to_flac, success("good.flac")}) +
            summary(2, 1, 1, 0));
    // The failed conversion leaves no bad.flac behind.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"bad.wav", "good.wav", "good.flac"}));
}

TEST_P(Transcript, OddFolderEntries) {
    TempDir dir;
    // A file named only ".wav" is collected and then skipped. The subfolder is not searched, since
    // deep.wav is not counted, and x.Wav is not collected.
    write_text(dir / ".wav", "a name that is all extension");
    fs::create_directory(dir / "d.flac");
    fs::create_directory(dir / "sub");
    write_wav(dir / "sub" / "deep.wav");
    write_text(dir / "x.Wav", "not matched outside Windows");
    const CommandResult run = run_morvanta({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0);
    // The folder d.flac is no file, so it is not collected.
    EXPECT_EQ(run.output, header(1) + block(1, 1, ".wav", {skipped}) + summary(1, 0, 0, 1));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".wav", "d.flac", "sub", "x.Wav"}));
}

// Every file of a folder and its bytes.
std::map<std::string, Bytes> folder_contents(const fs::path& folder) {
    std::map<std::string, Bytes> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Entries that are not regular files are kept with empty bytes, so folders are still
        // compared by their names.
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? read_bytes(entry.path()) : Bytes{};
    }
    return contents;
}

// Files whose names touch, converted by several workers: each must find the names that a
// one-at-a-time run leaves it, with failures in between and through the fallbacks (a.flac is an
// Ogg FLAC, which goes through a slow stand-in ffmpeg that fails, then libFLAC).
TEST(BatchTranscript, SeveralWorkersLeaveWhatOneWorkerLeaves) {
    // The test needs the flac command-line tool to build an Ogg FLAC input.
    if (!have_program("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source);
    fs::create_directories(dir / "bin");
    // The script sleeps half a second and exits with 1; owner_all makes it executable. The PATH
    // given to the runs puts its folder first, so it is found before any real ffmpeg.
    write_text(dir / "bin" / "ffmpeg", "#!/bin/sh\nsleep 0.5\nexit 1\n");
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    write_wav(dir / "ogg-source.wav", 7);
    // With --ogg, a.flac holds an Ogg FLAC stream even though its extension is plain FLAC.
    ASSERT_EQ(run_command({program_path("flac"), "-s", "--ogg", "-o", (source / "a.flac").string(),
                           (dir / "ogg-source.wav").string()})
                  .exit_code,
              0);
    write_wav(source / "a.wav", 1);
    write_sound_file(source / "b.flac", flac16, 44100, 2, test_signal(2205, 2, 2));
    // The first of each pair of touching names is long, so that without the order the second
    // would finish first and take the name.
    write_sound_file(source / "b.wav", wav16, 44100, 2, test_signal(44100 * 20, 2, 3));
    // b.flac's own name b.wav is an input, and b_converted.wav is an input too, so b.flac fails.
    // b_converted.wav then finds b_converted.flac taken by b.wav's result and gets
    // b_converted_converted.flac.
    write_wav(source / "b_converted.wav", 4);
    write_text(source / "bad.wav", "not audio");
    write_text(source / "c2.flac", "not audio either");
    // c2.flac is an input, so c2.wav is written to c2_converted.flac, and c2.flac itself fails.
    for (const char* name : {"c1.wav", "c2.wav", "c3.wav", "c4.wav"}) {
        write_sound_file(source / name, wav16, 44100, 2, test_signal(44100, 2, 5));
    }
    write_sound_file(source / "x.WAV", wav16, 44100, 2, test_signal(44100 * 20, 2, 5));
    // No x.flac exists beforehand, so the long x.WAV takes x.flac and x.wav gets x_converted.flac.
    write_wav(source / "x.wav", 6);

    std::map<std::string, std::string> outputs;
    std::map<std::string, std::map<std::string, Bytes>> results;
    for (const char* jobs : {"1", "4"}) {
        const fs::path copy = dir / (std::string("jobs-") + jobs);
        // Each worker count gets a fresh copy of the same folder, so both runs start from
        // identical files.
        fs::copy(source, copy);
        const CommandResult run = test::run_morvanta(
            {copy.string()},
            {{"MORVANTA_JOBS", jobs}, {"PATH", (dir / "bin").string() + ":" + inherited_path()}});
        EXPECT_EQ(run.exit_code, 0);
        outputs[jobs] = run.output;
        results[jobs] = folder_contents(copy);
    }
    // The whole transcript and every byte left in the folder must be the same for four workers as
    // for one.
    EXPECT_EQ(outputs["4"], outputs["1"]);
    EXPECT_TRUE(results["4"] == results["1"]);

    const std::string& output = outputs["1"];
    // In code-point order b.wav is the fourth of the 13 inputs ('.' comes before '_', and "b_"
    // before "ba").
    for (const std::string& line :
         {"  Using libFLAC for conversion...\n" + success("a_converted.wav") + "\n",
          success("a_converted.flac") + "\n",
          failure("b.flac", "b_converted.wav is one of the files being converted, so it is not "
                            "replaced") +
              "\n",
          std::string("[4/13] Processing: b.wav\n"), success("b_converted.flac") + "\n",
          success("b_converted_converted.flac") + "\n", success("c2_converted.flac") + "\n",
          success("x.flac") + "\n", success("x_converted.flac") + "\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\nin:\n" << output;
    }
    // There are 13 inputs: 10 succeed, and the 3 failures are b.flac, bad.wav and c2.flac.
    EXPECT_NE(output.find(summary(13, 10, 3, 0)), std::string::npos) << output;
}

// a.flac is no FLAC behind its "fLaC", so its conversion goes to a stand-in ffmpeg, which waits
// after the batch has collected b.wav. The test then removes b.wav and lets the stand-in fail.
// One worker, so that b.wav waits for its turn.
TEST(BatchTranscript, FileRemovedAfterCollection) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    fs::create_directory(dir / "in");
    // The file starts with the FLAC marker but holds no FLAC stream after it.
    write_text(dir / "in" / "a.flac", "fLaC, and then not a FLAC stream");
    write_wav(dir / "in" / "b.wav");
    // The script creates "started" when it runs and then waits until "go" exists. These two files
    // let the test act while the conversion is held.
    const fs::path started = dir / "started";
    const fs::path go_on = dir / "go";
    write_text(dir / "bin" / "ffmpeg", "#!/bin/sh\ntouch \"" + started.string() +
                                           "\"\nwhile [ ! -e \"" + go_on.string() +
                                           "\" ]; do sleep 0.01; done\nexit 1\n");
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);

    // The run goes on another thread, so this thread can watch for "started" in the meantime.
    auto run = std::async(std::launch::async, [&] {
        return run_morvanta(
            {(dir / "in").string()},
            {{"PATH", (dir / "bin").string() + ":" + inherited_path()}, {"MORVANTA_JOBS", "1"}});
    });
    // A deadline of sixty seconds keeps a run that never reaches the script from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(started)) << "the conversion never reached the stand-in ffmpeg";
    // b.wav was collected before this point but is removed before its turn; writing "go" then lets
    // the script fail.
    fs::remove(dir / "in" / "b.wav");
    write_text(go_on, "");

    // get waits until the program has ended and returns its result.
    const CommandResult result = run.get();
    EXPECT_EQ(result.exit_code, 0);
    // A file that has gone gets no blank line after its block.
    EXPECT_EQ(mask_failure_reasons(result.output),
              header(2) +
                  block(1, 2, "a.flac",
                        {to_wav, "  Using FFmpeg for conversion...",
                         "  Using libFLAC for conversion...", failure("a.flac")}) +
                  "[2/2] Processing: b.wav\n  ERROR: File not found\n" + summary(2, 0, 2, 0));
    // Neither the failed conversion nor the removed file leaves any output behind.
    EXPECT_EQ(names_in(dir / "in"), std::set<std::string>{"a.flac"});
}

} // namespace
} // namespace morvanta::test
