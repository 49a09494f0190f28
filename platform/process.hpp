#pragma once

#include <string>
#include <vector>

namespace morvanta {

struct ProcessOutcome {
    bool started = false;    // false: the program could not be started at all
    int exit_status = 0;     // meaningful when started
    std::string start_error; // the system's reason when not started
};

// Runs program, looked up by bare name on the search path, with args as a vector (never a shell).
// Its standard input, output and error are the null device (the console's input is kept for the
// program's own wait). Waits for it without a time limit.
ProcessOutcome run_program(const std::string& program, const std::vector<std::string>& args);

} // namespace morvanta
