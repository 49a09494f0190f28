#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace morvanta::fuzz {

// Ends the run on a broken property, so that libFuzzer saves the input that broke it; 0 (the
// input is worth keeping) otherwise.
inline int stop_on(const std::string& problem) {
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}

} // namespace morvanta::fuzz
