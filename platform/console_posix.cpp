#ifndef _WIN32

#include "platform/console.hpp"

#include <csignal>
#include <tuple>

namespace morvanta {

void prepare_console() {
    // A reader that goes away (`morvanta dir | head`) must not kill the batch half-way through a
    // file: writes to the closed pipe then simply fail and the conversions go on.
    std::ignore = std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // POSIX arguments are bytes; file names on these systems are taken to be UTF-8 already.
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
    return arguments;
}

} // namespace morvanta

#endif
