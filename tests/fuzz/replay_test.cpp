// Reruns the fuzz targets' checks over every saved input (tests/fuzz/corpus), the files of
// tests/data, the seeds made in code and, when MORVANTA_CORPUS names one, the real-world corpus's
// WAVs and FLACs, so that ordinary builds and the sanitizer build cover them too. Every check
// holds for any bytes, so every input goes through every check.

#include "app/file_conversion.hpp"
#include "tests/fuzz/conversion_checks.hpp"
#include "tests/fuzz/riff_info_checks.hpp"
#include "tests/fuzz/seed_files.hpp"
#include "tests/fuzz/tag_checks.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace morvanta::test {
namespace {

// Matches on the extension alone, case-sensitively, so a .wav or .flac of any content is taken and
// .WAV is not.
bool is_audio_file(const fs::path& path) {
    return path.extension() == ".wav" || path.extension() == ".flac";
}

// Lists every regular file under folder, at any depth, that wanted accepts; sorting makes the
// input order, and so the order of failures, independent of the order the directory iterator
// yields.
std::vector<fs::path> files_in(const fs::path& folder,
                               const std::function<bool(const fs::path&)>& wanted) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && wanted(entry.path())) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Takes every file of the saved fuzz corpus whatever its extension, then the WAVs and FLACs of the
// test data folder and, when a corpus folder is named, of its taglib subfolder.
std::vector<fs::path> saved_inputs() {
    std::vector<fs::path> inputs =
        files_in(fs::path(MORVANTA_SOURCE_DIR) / "tests" / "fuzz" / "corpus",
                 [](const fs::path&) { return true; });
    std::vector<fs::path> audio_folders{test_data("")};
    if (!corpus_folder().empty()) {
        audio_folders.push_back(corpus_folder() / "taglib");
    }
    for (const auto& folder : audio_folders) {
        for (const fs::path& file : files_in(folder, is_audio_file)) {
            inputs.push_back(file);
        }
    }
    return inputs;
}

// What one fuzz target checks, run in a folder of its own.
struct Check {
    // Becomes the suffix of each instantiated test's name, so it must hold only letters, digits or
    // underscores.
    std::string name;
    // Gets an empty folder of its own and the input bytes; returns an empty string when every
    // property holds, else a description of what broke.
    std::function<std::string(const fs::path& folder, fuzz::ByteView input)> run;
};

// Lets GoogleTest print a parameter by its name rather than as raw bytes.
void PrintTo(const Check& check, std::ostream* out) {
    *out << check.name;
}

// The two tag checks ignore the folder; the cover check builds a new CoverFileCheck in each run's
// folder, where the fuzz target keeps one for its whole process.
const std::vector<Check>& checks() {
    static const std::vector<Check> all{
        {"ReadRiffInfo", fuzz::check_reader},
        {"RemoveRiffInfo", fuzz::check_remover},
        {"WavToFlac", fuzz::check_wav_to_flac},
        {"FlacToWav", fuzz::check_flac_to_wav},
        {"WavTags",
         [](const fs::path&, fuzz::ByteView input) { return fuzz::check_wav_tags(input); }},
        {"FlacTags",
         [](const fs::path&, fuzz::ByteView input) { return fuzz::check_flac_tags(input); }},
        {"CoverFile", [](const fs::path& folder,
                         fuzz::ByteView input) { return fuzz::CoverFileCheck(folder)(input); }},
    };
    return all;
}

TEST(FuzzReplay, SavedInputsAreThere) {
    // A floor on the count, so that a moved or emptied corpus folder fails instead of leaving the
    // replay with nothing to run.
    EXPECT_GE(saved_inputs().size(), 50U);
}

TEST(FuzzReplay, CorpusWavsWhenNamed) {
    if (corpus_folder().empty()) {
        GTEST_SKIP() << no_corpus_message();
    }
    // A named corpus without a taglib folder would otherwise add no inputs and pass unnoticed.
    EXPECT_TRUE(fs::is_directory(corpus_folder() / "taglib")) << corpus_folder();
}

bool converts(const fs::path& input) {
    // The conversion runs on a copy in a fresh folder, so the seed folder stays as written and the
    // outputs land apart from it.
    TempDir dir;
    const fs::path copy = dir / input.filename().string();
    fs::copy_file(input, copy);
    const ConversionSettings settings;
    // Any extension other than .wav is taken as FLAC; the output gets the other format's
    // extension.
    const bool from_wav = input.extension() == ".wav";
    const std::string output = (dir / (from_wav ? "output.flac" : "output.wav")).string();
    return (from_wav ? convert_wav_to_flac(copy.string(), output, settings)
                     : convert_flac_to_wav(copy.string(), output, settings))
        .success;
}

// The seeds are worth starting from only as valid inputs: each converts, and each image is
// carried as a cover.
TEST(FuzzReplay, EverySeedIsValid) {
    // Held for the test's length, as each fuzz target holds one for its process.
    const fuzz::ConversionConditions conditions;
    TempDir seeds;
    fuzz::write_seeds(seeds.path());
    const std::vector<fs::path> audio = files_in(seeds.path(), is_audio_file);
    // write_seeds makes 20 WAVs and up to 9 FLACs, so this floor catches a seed group that stops
    // being written.
    EXPECT_GE(audio.size(), 25U);
    for (const fs::path& input : audio) {
        EXPECT_TRUE(converts(input)) << input;
    }
    const std::vector<fs::path> images =
        files_in(seeds / "image", [](const fs::path&) { return true; });
    // Exactly the three images write_images makes.
    EXPECT_EQ(images.size(), 3U);
    for (const fs::path& image : images) {
        TempDir dir;
        EXPECT_EQ(fuzz::CoverFileCheck(dir.path())(read_bytes(image)), "") << image;
    }
}

class FuzzChecks : public testing::TestWithParam<Check> {};

TEST_P(FuzzChecks, HoldForSavedInputsAndSeeds) {
    const fuzz::ConversionConditions conditions;
    TempDir seeds;
    // Each parameterised test writes its own copy of the seeds.
    fuzz::write_seeds(seeds.path());
    std::vector<fs::path> inputs = saved_inputs();
    for (const fs::path& seed : files_in(seeds.path(), [](const fs::path&) { return true; })) {
        inputs.push_back(seed);
    }
    // Every input runs in its own TempDir, so files left by one run cannot reach the next; the
    // remover check counts its folder's entries and needs it to start empty.
    for (const fs::path& input : inputs) {
        TempDir dir;
        EXPECT_EQ(GetParam().run(dir.path(), read_bytes(input)), "") << input;
    }
}

// Names each test after its check, as in EachTarget/FuzzChecks.HoldForSavedInputsAndSeeds/WavTags.
INSTANTIATE_TEST_SUITE_P(EachTarget, FuzzChecks, testing::ValuesIn(checks()),
                         [](const testing::TestParamInfo<Check>& row) { return row.param.name; });

} // namespace
} // namespace morvanta::test
