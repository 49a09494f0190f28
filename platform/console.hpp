#pragma once

#include <string>
#include <vector>

namespace morvanta {

// Makes std::cout write UTF-8 that shows correctly on this platform's console.
void prepare_console();
// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv);
// Prints the prompt without a line break and waits for one line of input (or end of input).
void wait_for_enter();

} // namespace morvanta
