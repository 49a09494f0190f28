// libFuzzer target: one file's whole conversion, FLAC (native or Ogg) -> WAV, on arbitrary bytes,
// as the batch runs it; aborts when the conversion breaks its promise for what it leaves in the
// folder.

#include "tests/fuzz/conversion_checks.hpp"
#include "tests/fuzz/fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const morvanta::fuzz::ConversionConditions conditions;
    static const morvanta::fuzz::ScratchFolder folder;
    return morvanta::fuzz::stop_on(morvanta::fuzz::check_flac_to_wav(folder.path(), {data, size}));
}
