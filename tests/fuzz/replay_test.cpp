// Reruns the fuzz targets' checks over every saved input (tests/fuzz/corpus), the WAVs of
// tests/data and, when MORVANTA_CORPUS names one, the real-world corpus's WAVs, so that ordinary
// builds and the sanitizer build cover them too.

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
    std::vector<fs::path> wav_folders{test_data("")};
    if (!corpus_folder().empty()) {
        wav_folders.push_back(corpus_folder() / "taglib");
    }
    for (const auto& folder : wav_folders) {
        for (const auto& entry : fs::directory_iterator(folder)) {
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

TEST(FuzzReplay, CorpusWavsWhenNamed) {
    if (corpus_folder().empty()) {
        GTEST_SKIP() << no_corpus_message();
    }
    EXPECT_TRUE(fs::is_directory(corpus_folder() / "taglib")) << corpus_folder();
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
