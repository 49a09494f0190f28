// libFuzzer target: arbitrary bytes as the cover file beside a WAV converted to FLAC.

#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/scratch_folder.hpp"
#include "tests/fuzz/tag_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const morvanta::fuzz::ScratchFolder folder;
    static const morvanta::fuzz::CoverFileCheck check(folder.path());
    return morvanta::fuzz::stop_on(check({data, size}));
}
