// libFuzzer target: the RIFF INFO remover on arbitrary bytes, compared with the in-memory model.

#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/riff_info_checks.hpp"
#include "tests/fuzz/scratch_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const morvanta::fuzz::ScratchFolder folder;
    return morvanta::fuzz::stop_on(morvanta::fuzz::check_remover(folder.path(), {data, size}));
}
