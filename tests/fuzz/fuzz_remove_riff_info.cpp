// libFuzzer target: the RIFF INFO remover on arbitrary bytes, compared with the in-memory model.

#include "tests/fuzz/riff_info_checks.hpp"
#include "tests/fuzz/scratch_folder.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const morvanta::fuzz::ScratchFolder folder;
    const std::string failure = morvanta::fuzz::check_remover(folder.path(), {data, size});
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
