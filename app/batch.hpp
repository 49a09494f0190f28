#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// Which libraries passed their start-up probe.
struct LibraryStatus {
    bool audio = false; // libsndfile can write and read back FLAC
    bool tags = false;  // TagLib and libFLAC's metadata interface work
};

// What a run goes by, decided once at its start.
struct RunSettings {
    LibraryStatus libraries;
    // How many files may convert at once, as MORVANTA_JOBS asks; one per usable processor when
    // it asks for nothing.
    std::optional<std::size_t> requested_workers;
};

// The whole program after argument decoding: probes, banner or batch. Returns the exit status.
int run_morvanta(const std::vector<std::string>& input_items);

// The settings of this run: the libraries' probes as given, and MORVANTA_JOBS.
RunSettings read_run_settings(const LibraryStatus& libraries);

// Collects, orders and converts every WAV and FLAC among the input items, on as many worker
// threads as the settings allow, reporting on standard output exactly as one at a time would,
// then waits for a key (no wait when libsndfile is unusable).
void process_files(const std::vector<std::string>& input_items, const RunSettings& settings);

// Prints the start-up line for each library that is unusable.
void report_unusable_libraries(const LibraryStatus& libraries);

// The usage banner for a run without input items, then the wait.
void show_usage();

// The number of workers that a MORVANTA_JOBS value asks for: a whole number from 1 up, white
// space around it ignored, numbers above the limit of conversions at once taken as that limit;
// nullopt for anything else (the default applies then).
std::optional<std::size_t> requested_worker_count(std::string_view text);

} // namespace morvanta
