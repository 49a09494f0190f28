#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// One argument quoted so that the Microsoft C runtime and CommandLineToArgvW split it back to
// exactly the same text (backslashes doubled only before a quote). Works on UTF-8 text.
std::string quote_windows_argument(std::string_view argument);

// The whole Windows command line for program and args. The program name is parsed by other rules
// (no backslash escapes), so it is only wrapped in quotes when it holds a space or a tab.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The arguments after the program name in a Windows command line (UTF-8), read as cmd users
// write them: a quote always starts or ends a quoted part and backslashes are plain characters,
// so "D:\My Music\" is the folder D:\My Music\ and not D:\My Music" run together with what
// follows. No file name holds a quote, so nothing is lost by not reading \" as one.
std::vector<std::string> split_windows_command_line(std::string_view line);

} // namespace morvanta
