// libFuzzer target: the FLAC metadata reader (comments, pictures, stored WAV chunks) on
// arbitrary bytes.

#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/tag_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return morvanta::fuzz::stop_on(morvanta::fuzz::check_flac_tags({data, size}));
}
