#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// Makes std::cout write UTF-8 that shows correctly on this platform's console.
void prepare_console();
// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv);
// Prints the prompt without a line break and waits: for any key on an interactive console, for
// one line of input (or end of input) when standard input is a pipe, a file or missing.
void wait_for_key(std::string_view prompt);
// Whether standard output is an interactive console (a terminal on POSIX, a console window on
// Windows) rather than a pipe or a file: only there may a line be redrawn in place.
bool output_is_interactive_console();
// How many characters a line of that console holds, or 0 when standard output is no console.
std::size_t console_columns();
// Blanks the console line the cursor is on and puts the cursor at its start, whatever was
// written there and however wide the console has become since: nothing is padded, so nothing
// can wrap onto the next line. Writes to out (the console's stream) on a terminal; fills the
// line through the console itself on Windows.
void erase_console_line(std::ostream& out);
// On an interactive console: drops keys typed earlier, prints prompt, waits for one key press
// and ends the line. Returns false, having printed nothing, when standard input is no console.
bool wait_for_key_press(std::string_view prompt);

} // namespace morvanta
