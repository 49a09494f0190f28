// The final wait on an interactive terminal: any key ends it, and the terminal gets its settings
// back afterwards, also when the wait is interrupted. The program runs on a pseudo-terminal, as
// in a terminal window; under scripts/test-windows.sh the same rows drive morvanta.exe through
// Wine's console. (Through a pipe or a file, the transcript tests show that end of input ends it.)

#include "app/console_text.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace morvanta::test {
namespace {

using namespace std::literals;

// The Linux binary, or the command that runs morvanta.exe under Wine.
std::string program() {
    const char* override_binary = std::getenv("MORVANTA_BINARY_OVERRIDE");
    return override_binary != nullptr && *override_binary != '\0' ? override_binary
                                                                  : MORVANTA_BINARY;
}

bool under_wine() {
    return program() != MORVANTA_BINARY;
}

struct TerminalRun {
    std::string output;          // everything the terminal showed
    bool prompted = false;       // the prompt appeared
    bool ended = false;          // the program ended before the deadline
    int status = 0;              // as waitpid gives it
    termios after_settings = {}; // the terminal's settings once the program had ended
    std::size_t resized_at = std::string::npos; // output received before a shrink
};

// Runs the program on a fresh pseudo-terminal with the given arguments. Once the prompt has
// appeared, types keys every half second until the program ends: keys typed before the program
// is ready for them are dropped on purpose, and Wine's console needs a moment to set itself up.
// Gives up after a minute, so a wait that never ends fails the test instead of hanging it.
// When shrink_to is given, the terminal is narrowed to that many columns as soon as a status
// line has appeared, and resized_at tells how much output had arrived by then. Types Ctrl+C once
// interrupt_on shows, when it is given.
TerminalRun run_on_terminal(const std::vector<std::string>& arguments, std::string_view keys,
                            unsigned short columns = 80, unsigned short shrink_to = 0,
                            std::string_view interrupt_on = {}) {
    TerminalRun run;
    int terminal = -1;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = columns;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return run;
    }
    if (child == 0) {
        const std::string binary = program();
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto last_keys = std::chrono::steady_clock::now() - 1s;
    bool interrupted = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            std::array<char, 4096> buffer{};
            const ssize_t got = read(terminal, buffer.data(), buffer.size());
            if (got > 0) {
                run.output.append(buffer.data(), static_cast<std::size_t>(got));
            }
        }
        if (shrink_to != 0 && run.resized_at == std::string::npos &&
            run.output.find("Progress: ") != std::string::npos) {
            winsize narrower = size;
            narrower.ws_col = shrink_to;
            ioctl(terminal, TIOCSWINSZ, &narrower);
            run.resized_at = run.output.size();
        }
        if (waitpid(child, &run.status, WNOHANG) == child) {
            run.ended = true;
            break;
        }
        if (!interrupt_on.empty() && !interrupted &&
            run.output.find(interrupt_on) != std::string::npos) {
            std::ignore = write(terminal, "\x03", 1);
            interrupted = true;
        }
        run.prompted = run.prompted || run.output.find(text::press_any_key) != std::string::npos;
        const auto now = std::chrono::steady_clock::now();
        if (run.prompted && now - last_keys > 500ms) {
            std::ignore = write(terminal, keys.data(), keys.size());
            last_keys = now;
        }
    }
    if (!run.ended) {
        kill(child, SIGKILL);
        waitpid(child, &run.status, 0);
    }
    // On Linux the master side reads and sets the terminal's own settings.
    std::ignore = tcgetattr(terminal, &run.after_settings);
    close(terminal);
    return run;
}

bool line_editing_and_echo(const termios& settings) {
    return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
}

struct KeyRow {
    std::string name;
    std::string keys;
};

class AnyKey : public testing::TestWithParam<KeyRow> {};

// The usage banner waits as the end of a batch does, and is quick to reach.
TEST_P(AnyKey, EndsTheWaitAfterTheUsageBanner) {
    const TerminalRun run = run_on_terminal({}, GetParam().keys);
    EXPECT_TRUE(run.prompted) << run.output;
    ASSERT_TRUE(run.ended) << "still waiting after the key: " << run.output;
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_NE(run.output.find(text::usage_line), std::string::npos) << run.output;
    if (!under_wine()) {
        EXPECT_TRUE(line_editing_and_echo(run.after_settings));
        // The key is not echoed: the prompt's line ends right after it.
        EXPECT_TRUE(run.output.ends_with(std::string(text::press_any_key) + "\r\n")) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, AnyKey,
                         testing::Values(KeyRow{"space", " "}, KeyRow{"letter", "q"},
                                         KeyRow{"enter", "\r"}, KeyRow{"arrow_up", "\x1b[A"}),
                         [](const testing::TestParamInfo<KeyRow>& row) { return row.param.name; });

TEST(ConsoleWait, SpaceEndsTheWaitAfterABatch) {
    TempDir dir;
    write_sound_file(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, test_signal(80, 1));
    const TerminalRun run = run_on_terminal({dir.path().string()}, " ");
    EXPECT_TRUE(run.prompted) << run.output;
    ASSERT_TRUE(run.ended) << "still waiting after the key: " << run.output;
    EXPECT_NE(run.output.find(text::summary_title), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir / "a.flac"));
    if (!under_wine()) {
        EXPECT_TRUE(line_editing_and_echo(run.after_settings));
    }
}

// Ctrl+C during the wait ends the program by the signal, and the shell gets back a terminal
// that echoes and edits lines.
TEST(ConsoleWait, InterruptRestoresTheTerminal) {
    if (under_wine()) {
        GTEST_SKIP() << "Wine does not pass an interrupt from the terminal on as a console event";
    }
    const TerminalRun run = run_on_terminal({}, "\x03");
    EXPECT_TRUE(run.prompted) << run.output;
    ASSERT_TRUE(run.ended) << run.output;
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    EXPECT_TRUE(line_editing_and_echo(run.after_settings));
}

// What a terminal columns wide shows once output has been written to it: a character past the
// last column goes on a new row, a carriage return goes back to the start of the row it is on,
// and what follows overwrites what was there; spaces at row ends do not show.
// What an xterm-like terminal shows for the output: carriage returns, line feeds, wrapping at
// the width, "ESC [ K" (erase to the end of the line) and, at resized_at, a narrowing to
// new_columns, which keeps the cursor within the new width.
std::string screen_of(const std::string& output, std::size_t columns,
                      std::size_t resized_at = std::string::npos, std::size_t new_columns = 0) {
    std::vector<std::vector<std::string>> rows(1); // each cell holds one UTF-8 character
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t at = 0; at < output.size(); ++at) {
        const char c = output[at];
        if (at == resized_at) {
            columns = new_columns;
            column = std::min(column, columns - 1);
        }
        if (output.compare(at, 3, "\x1b[K") == 0) {
            rows[row].resize(std::min(rows[row].size(), column));
            at += 2;
            continue;
        }
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            ++row;
            column = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && column > 0) {
            rows[row][column - 1].push_back(c); // the rest of the character before
        } else {
            if (column == columns) {
                ++row;
                column = 0;
            }
            rows.resize(std::max(rows.size(), row + 1));
            std::vector<std::string>& cells = rows[row];
            cells.resize(std::max(cells.size(), column + 1), " ");
            cells[column++] = std::string(1, c);
        }
        rows.resize(std::max(rows.size(), row + 1));
    }
    std::string screen;
    for (const std::vector<std::string>& cells : rows) {
        std::string line;
        for (const std::string& cell : cells) {
            line += cell;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line + '\n';
    }
    return screen;
}

// The output up to the end of the prompt, which ends the report.
std::string up_to_prompt(const std::string& text) {
    const std::size_t at = text.find(text::press_any_key);
    return at == std::string::npos ? text : text.substr(0, at + text::press_any_key.size());
}

// About a second of encoding: noise does not compress, and 96 kHz 24-bit is a lot of it.
void write_long_noise_wav(const fs::path& path) {
    std::vector<int> noise(96000 * 2 * 40);
    std::uint32_t state = 1;
    for (int& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int>(state & 0xFFFFFF00u);
    }
    write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, noise);
}

// A long file on a terminal: a status line shows how far it has got while it converts, and once
// the status line is gone the screen holds exactly the report that a pipe receives, also on a
// terminal narrower than the status line would be.
class Progress : public testing::TestWithParam<unsigned short> {};

TEST_P(Progress, OnATerminalEndsAsThePipedReport) {
    if (under_wine()) {
        GTEST_SKIP() << "Wine's console draws the Linux terminal itself";
    }
    TempDir dir;
    for (const char* folder : {"terminal", "pipe"}) {
        fs::create_directory(dir / folder);
        write_long_noise_wav(dir / folder / "long.wav");
        write_sound_file(dir / folder / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                         test_signal(80, 1));
    }
    const unsigned short columns = GetParam();
    const TerminalRun run = run_on_terminal({(dir / "terminal").string()}, " ", columns);
    ASSERT_TRUE(run.ended) << run.output;
    const CommandResult piped = run_morvanta({(dir / "pipe").string()});

    EXPECT_TRUE(std::regex_search(run.output, std::regex("\r\x1b\\[K  Progress: [0-9]+%")))
        << run.output;
    EXPECT_EQ(piped.output.find("Progress"), std::string::npos) << piped.output;
    EXPECT_EQ(screen_of(up_to_prompt(run.output), columns),
              screen_of(up_to_prompt(piped.output), columns));
}

// The terminal narrowed while the status line shows: its erase cannot wrap onto a row of its
// own, so no fragment of it stays in the report.
TEST(ConsoleWait, ShrinkingTheTerminalLeavesNoStatusFragments) {
    if (under_wine()) {
        GTEST_SKIP() << "Wine's console draws the Linux terminal itself";
    }
    TempDir dir;
    // A few seconds of encoding, so that the status line is redrawn after the shrink.
    std::vector<int> noise(96000 * 2 * 120);
    std::uint32_t state = 1;
    for (int& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int>(state & 0xFFFFFF00u);
    }
    write_sound_file(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, noise);
    const TerminalRun run = run_on_terminal({dir.path().string()}, " ", 80, 20);
    ASSERT_TRUE(run.ended) << run.output;
    ASSERT_NE(run.resized_at, std::string::npos) << run.output;
    ASSERT_GT(run.output.find("Progress: ", run.resized_at), run.resized_at)
        << "no status line after the shrink:\n"
        << run.output;
    const std::string screen = screen_of(up_to_prompt(run.output), 80, run.resized_at, 20);
    EXPECT_EQ(screen.find("Progress"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("files done"), std::string::npos) << screen;
}

// VmRSS of a running process, in kilobytes; 0 when it cannot be read.
std::size_t resident_kilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

// Through a pipe or a file the final wait reads to the end of a line, and what it reads is not
// kept: endless input without a line break (/dev/zero) leaves the memory as it was.
TEST(ConsoleWait, EndlessInputWithoutALineBreakIsNotKept) {
    if (under_wine()) {
        GTEST_SKIP() << "the memory of the Wine process is not the program's";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int zero = open("/dev/zero", O_RDONLY);
        const int null_device = open("/dev/null", O_WRONLY);
        dup2(zero, STDIN_FILENO);
        dup2(null_device, STDOUT_FILENO);
        execl(MORVANTA_BINARY, MORVANTA_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    // Long past the usage banner, in the wait: from then on the memory must stay flat.
    std::this_thread::sleep_for(1s);
    const std::size_t before = resident_kilobytes(child);
    std::this_thread::sleep_for(3s);
    const std::size_t after = resident_kilobytes(child);
    int status = 0;
    const bool still_waiting = waitpid(child, &status, WNOHANG) == 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    EXPECT_TRUE(still_waiting) << "the wait ended without a line break";
    EXPECT_GT(before, 0U);
    EXPECT_LT(after, before + 1024) << "grew from " << before << " kB to " << after << " kB";
}

INSTANTIATE_TEST_SUITE_P(Columns, Progress, testing::Values(80, 20),
                         [](const testing::TestParamInfo<unsigned short>& columns) {
                             return std::to_string(columns.param) + "_columns";
                         });

// Ctrl+C while the status line shows: the line is blanked before the program ends, so that the
// shell's prompt does not land on it.
TEST(ConsoleWait, InterruptBlanksTheStatusLine) {
    if (under_wine()) {
        GTEST_SKIP() << "Wine does not pass an interrupt from the terminal on as a console event";
    }
    TempDir dir;
    write_long_noise_wav(dir / "long.wav");
    const TerminalRun run = run_on_terminal({dir.path().string()}, "", 80, 0, "  Progress: ");
    ASSERT_TRUE(run.ended) << run.output;
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    const std::size_t last_status = run.output.rfind("  Progress: ");
    ASSERT_NE(last_status, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\r\x1b[K", last_status), std::string::npos) << run.output;
}

} // namespace
} // namespace morvanta::test
