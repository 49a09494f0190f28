#pragma once

#include <string>
#include <vector>

namespace morvanta {

// Collects, orders and converts every WAV and FLAC among the input items, reporting on
// standard output, then waits for Enter (no wait when libsndfile is unusable).
void process_files(const std::vector<std::string>& input_items);

// The whole program after argument decoding: probes, banner or batch. Returns the exit status.
int run_morvanta(const std::vector<std::string>& input_items);

} // namespace morvanta
