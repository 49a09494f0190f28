/*
 * Checks how child programs are started. The Windows quoting rules are tested against a table on
 * every platform and, on Windows, against the system's own CommandLineToArgvW with random
 * arguments. Elsewhere, run_program drives sh to check exit statuses, deaths by signal, the search
 * of PATH, arguments passed without a shell, and standard streams bound to the null device.
 * SearchPathOverride and StandardInputOverride change process-wide state for one test and restore
 * it in their destructors.
 */
#include "platform/command_line.hpp"
#include "platform/process.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvanta {
namespace {

using test::TempDir;

struct QuoteCase {
    std::string argument;
    std::string quoted;
};

class QuoteWindowsArgument : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgument, MatchesTheRuntimeRules) {
    EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted);
}

// An argument is quoted only when it is empty or holds a space, tab or newline. Backslashes are
// doubled only before a quote or before the closing quote: a folder path ending in one backslash
// ends in two once quoted, while an unquoted argument keeps its backslashes as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, QuoteWindowsArgument,
    testing::Values(
        QuoteCase{"plain", "plain"}, QuoteCase{"", R"("")"},
        QuoteCase{"two words", R"("two words")"}, QuoteCase{"tab\there", "\"tab\there\""},
        QuoteCase{"new\nline", "\"new\nline\""}, QuoteCase{R"(C:\dir\f.flac)", R"(C:\dir\f.flac)"},
        QuoteCase{R"(C:\My Music\)", R"("C:\My Music\\")"},
        QuoteCase{R"(say "hi")", R"("say \"hi\"")"}, QuoteCase{R"(a\"b)", R"("a\\\"b")"},
        QuoteCase{R"(a\\)", R"(a\\)"}, QuoteCase{R"(a\\ b\\)", R"("a\\ b\\\\")"},
        QuoteCase{"file:-y.flac", "file:-y.flac"},
        QuoteCase{"file:concat:a b.flac", R"("file:concat:a b.flac")"},
        QuoteCase{"Caf\xc3\xa9 \xe2\x86\x92.flac", "\"Caf\xc3\xa9 \xe2\x86\x92.flac\""}));

TEST(WindowsCommandLine, QuotesTheProgramOnlyWhenItHasBlanks) {
    EXPECT_EQ(windows_command_line("ffmpeg", {"-i", "file:a b.flac", "-y"}),
              R"(ffmpeg -i "file:a b.flac" -y)");
    EXPECT_EQ(windows_command_line(R"(C:\Program Files\ff\ffmpeg.exe)", {}),
              R"("C:\Program Files\ff\ffmpeg.exe")");
}

#ifdef _WIN32

std::wstring widen(const std::string& utf8) {
    // The first call only measures the wide length; the second fills a buffer of that size.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// The system's own parser is the oracle: random arguments must come back unchanged.
TEST(WindowsCommandLine, CommandLineToArgvWSplitsItBack) {
    std::mt19937 rng(7);
    // Backslashes and quotes appear several times in the alphabet, so runs of backslashes before
    // quotes come up often.
    const std::string alphabet = "ab \t\\\"\\\"\\:-";
    for (int round = 0; round < 2000; ++round) {
        // One to four arguments of zero to seven characters each, so empty arguments occur too.
        std::vector<std::string> args(1 + rng() % 4);
        for (auto& argument : args) {
            const std::size_t length = rng() % 8;
            for (std::size_t i = 0; i < length; ++i) {
                argument += alphabet[rng() % alphabet.size()];
            }
        }
        const std::wstring line = widen(windows_command_line("ffmpeg", args));
        int count = 0;
        wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(parsed, nullptr);
        // One more than the arguments, for the program name in the first slot.
        ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
        for (std::size_t i = 0; i < args.size(); ++i) {
            EXPECT_EQ(std::wstring(parsed[i + 1]), widen(args[i]))
                << windows_command_line("ffmpeg", args);
        }
        LocalFree(parsed);
    }
}

#else

std::string read_text(const test::fs::path& path) {
    const test::Bytes bytes = test::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Puts folder first on PATH for the lifetime of the object.
class SearchPathOverride {
  public:
    explicit SearchPathOverride(const std::string& path) {
        if (const char* old = std::getenv("PATH")) {
            old_ = old;
        }
        // The given value replaces PATH entirely for the object's lifetime.
        setenv("PATH", path.c_str(), 1);
    }
    ~SearchPathOverride() {
        // Restores the saved value, or removes PATH when it was not set before.
        if (old_) {
            setenv("PATH", old_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    SearchPathOverride(const SearchPathOverride&) = delete;
    SearchPathOverride& operator=(const SearchPathOverride&) = delete;

  private:
    std::optional<std::string> old_;
};

TEST(RunProgram, ReportsTheExitStatus) {
    const ProcessOutcome zero = run_program("sh", {"-c", "exit 0"});
    EXPECT_TRUE(zero.started);
    EXPECT_EQ(zero.exit_status, 0);
    const ProcessOutcome three = run_program("sh", {"-c", "exit 3"});
    EXPECT_TRUE(three.started);
    EXPECT_EQ(three.exit_status, 3);
}

// Here sh itself starts and exits with 127, so started stays true and 127 counts only as a status.
TEST(RunProgram, AStatusOf127FromAFoundProgramIsAStatus) {
    const ProcessOutcome outcome = run_program("sh", {"-c", "exit 127"});
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_status, 127);
}

TEST(RunProgram, AChildKilledByASignalIsNotASuccess) {
    // The shell kills itself with signal 9, and the outcome reports 128 + 9 = 137, a non-zero
    // status.
    const ProcessOutcome outcome = run_program("sh", {"-c", "kill -KILL $$"});
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_status, 128 + 9);
}

TEST(RunProgram, AProgramMissingFromThePathIsNotStarted) {
    const ProcessOutcome outcome = run_program("morvanta-no-such-program", {});
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.start_error, "not found on the search path");
}

TEST(RunProgram, SearchesOnlyThePath) {
    TempDir bin;
    test::write_text(bin / "stand-in", "#!/bin/sh\nexit 5\n");
    test::fs::permissions(bin / "stand-in", test::fs::perms::owner_all);
    {
        SearchPathOverride path(bin.path().string());
        const ProcessOutcome found = run_program("stand-in", {});
        EXPECT_TRUE(found.started);
        EXPECT_EQ(found.exit_status, 5);
    }
    // Without the execute bit the file is still on PATH, yet it must not start and a reason must
    // be given.
    test::fs::permissions(bin / "stand-in", test::fs::perms::owner_read);
    {
        SearchPathOverride path(bin.path().string());
        const ProcessOutcome not_executable = run_program("stand-in", {});
        EXPECT_FALSE(not_executable.started);
        EXPECT_FALSE(not_executable.start_error.empty());
    }
}

TEST(RunProgram, PassesEveryArgumentVerbatimWithoutAShell) {
    TempDir dir;
    const std::vector<std::string> args{
        "-y", "concat:a b.flac", "$(touch pwned)", "*", "it's \"q\"", "", "line\nbreak", "\\"};
    // With sh -c, the word after the script becomes $0, here the output file, and the rest become
    // "$@"; printf writes each one followed by '|'.
    std::vector<std::string> command{"-c", "printf '%s|' \"$@\" > \"$0\"", (dir / "args").string()};
    command.insert(command.end(), args.begin(), args.end());
    const ProcessOutcome outcome = run_program("sh", command);
    ASSERT_TRUE(outcome.started);
    ASSERT_EQ(outcome.exit_status, 0);
    std::string expected;
    for (const auto& argument : args) {
        expected += argument + "|";
    }
    EXPECT_EQ(read_text(dir / "args"), expected);
    // The substitution in one argument must arrive as plain text, so no file by that name appears.
    EXPECT_FALSE(test::fs::exists(test::fs::current_path() / "pwned"));
}

// Standard input is swapped for a file of its own for the test, so that a child that inherited
// it could be told apart from one connected to the null device.
class StandardInputOverride {
  public:
    // dup keeps a copy of the original standard input; the file is then placed on descriptor 0,
    // and its own descriptor is closed.
    explicit StandardInputOverride(const test::fs::path& file) : saved_(dup(STDIN_FILENO)) {
        const int fd = open(file.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    ~StandardInputOverride() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StandardInputOverride(const StandardInputOverride&) = delete;
    StandardInputOverride& operator=(const StandardInputOverride&) = delete;

  private:
    int saved_;
};

TEST(RunProgram, InputAndOutputAreTheNullDevice) {
    TempDir dir;
    // An empty file as standard input, so a child that inherited it would report this file's path
    // instead of /dev/null.
    test::write_text(dir / "input", "");
    StandardInputOverride input(dir / "input");
    const ProcessOutcome outcome =
        run_program("sh", {"-c",
                           "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); "
                           "err=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$in\" \"$out\" "
                           "\"$err\" > \"$0\"; echo noise; echo noise >&2",
                           (dir / "fds").string()});
    ASSERT_TRUE(outcome.started);
    ASSERT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(read_text(dir / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

#endif

} // namespace
} // namespace morvanta
