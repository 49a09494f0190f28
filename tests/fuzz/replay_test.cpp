// Reruns the fuzz targets' checks over every saved input (tests/fuzz/corpus) and the shared
// corpus's WAV files, so that ordinary builds and the sanitizer build cover them too.

#include "tests/fuzz/riff_info_checks.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace morvanta::test {
namespace {

std::vector<fs::path> saved_inputs() {
    std::vector<fs::path> inputs;
    for (const auto& entry :
         fs::directory_iterator(fs::path(MORVANTA_SOURCE_DIR) / "tests" / "fuzz" / "corpus")) {
        inputs.push_back(entry.path());
    }
    const fs::path shared = fs::path(MORVANTA_CORPUS_DIR) / "taglib";
    if (fs::is_directory(shared)) {
        for (const auto& entry : fs::directory_iterator(shared)) {
            if (entry.path().extension() == ".wav") {
                inputs.push_back(entry.path());
            }
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

TEST(FuzzReplay, SavedInputsAreThere) {
    EXPECT_GE(saved_inputs().size(), 30U);
}

TEST(FuzzReplay, Reader) {
    for (const auto& input : saved_inputs()) {
        TempDir dir;
        EXPECT_EQ(fuzz::check_reader(dir.path(), read_bytes(input)), "") << input;
    }
}

TEST(FuzzReplay, Remover) {
    for (const auto& input : saved_inputs()) {
        TempDir dir;
        EXPECT_EQ(fuzz::check_remover(dir.path(), read_bytes(input)), "") << input;
    }
}

} // namespace
} // namespace morvanta::test
