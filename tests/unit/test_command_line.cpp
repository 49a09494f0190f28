/*
 * Checks split_windows_command_line against a table of rows, each pairing a whole Windows command
 * line with the arguments expected once the program name is dropped. The rows cover a quoted
 * program path, runs of spaces and a tab as separators, and a quoted folder whose backslash just
 * before the closing quote is kept. They also cover quotes inside a word, an empty quoted
 * argument, and non-ASCII bytes that pass through unchanged.
 */
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

// One case: the full line with the program name first, and the arguments expected after that name.
struct CommandLineRow {
    std::string line;
    std::vector<std::string> arguments;
};

class WindowsCommandLine : public testing::TestWithParam<CommandLineRow> {};

TEST_P(WindowsCommandLine, SplitAsCmdUsersWriteIt) {
    // The raw line is streamed into the failure message so a failing row can be told apart from
    // the others.
    EXPECT_EQ(split_windows_command_line(GetParam().line), GetParam().arguments) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WindowsCommandLine,
    testing::Values(
        CommandLineRow{R"(morvanta.exe)", {}},
        CommandLineRow{R"("C:\Program Files\morvanta.exe"  a.wav)", {"a.wav"}},
        CommandLineRow{R"(morvanta.exe "D:\My Music\Song One.wav" b.flac)",
                       {R"(D:\My Music\Song One.wav)", "b.flac"}},
        // cmd's completion ends a folder with a backslash inside the quotes.
        CommandLineRow{R"(morvanta.exe "D:\My Music\")", {R"(D:\My Music\)"}},
        CommandLineRow{R"(morvanta.exe "D:\My Music\" "E:\Other Music\x.wav")",
                       {R"(D:\My Music\)", R"(E:\Other Music\x.wav)"}},
        CommandLineRow{R"(morvanta.exe "D:\My Music\\" E:\)", {R"(D:\My Music\\)", R"(E:\)"}},
        CommandLineRow{R"(morvanta.exe \\srv\share\x.wav	"\\?\UNC\srv\share\y z.wav")",
                       {R"(\\srv\share\x.wav)", R"(\\?\UNC\srv\share\y z.wav)"}},
        CommandLineRow{R"(morvanta.exe D:\"My Music"\a.wav "")", {R"(D:\My Music\a.wav)", ""}},
        CommandLineRow{"morvanta.exe \"D:\\\xc3\x9cn\xc3\xaf\\\"", {"D:\\\xc3\x9cn\xc3\xaf\\"}}));

} // namespace
} // namespace morvanta
