#pragma once

#include <cstddef>
#include <cstdint>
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

// Collects, orders and converts every WAV and FLAC among the input items, on as many worker
// threads as MORVANTA_JOBS says (by default one per core), reporting on standard output exactly
// as one at a time would, then waits for Enter (no wait when libsndfile is unusable).
void process_files(const std::vector<std::string>& input_items, const LibraryStatus& libraries);

// The whole program after argument decoding: probes, banner or batch. Returns the exit status.
int run_morvanta(const std::vector<std::string>& input_items);

// Prints the start-up line for each library that is unusable.
void report_unusable_libraries(const LibraryStatus& libraries);

// The usage banner for a run without input items, then the wait.
void show_usage();

// The files to process: every WAV/FLAC entry of each folder item, each file item as it is,
// without duplicates, in component-wise code-point order, as normalised text.
std::vector<std::string> collect_input_files(const std::vector<std::string>& input_items);

// The number of workers that a MORVANTA_JOBS value asks for: a whole number from 1 up, white
// space around it ignored, numbers above the limit of conversions at once taken as that limit;
// nullopt for anything else (the default applies then).
std::optional<std::size_t> requested_worker_count(std::string_view text);

// The information line for a file, from its extension (".wav"), libsndfile's name for its
// sample encoding ("PCM_24") and its size in bytes.
std::string format_information_line(std::string_view extension, std::string_view encoding_name,
                                    std::uintmax_t size_bytes);

} // namespace morvanta
