#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvanta::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / fs::u8path(name); }

  private:
    fs::path path_;
};

Bytes read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const Bytes& bytes);
void write_text(const fs::path& path, const std::string& text);
// The names of the entries directly in folder.
std::set<std::string> names_in(const fs::path& folder);

struct CommandResult {
    int exit_code = -1; // -1 when killed by a signal
    std::string output; // standard output (and standard error when merged)
};

// Runs argv (no shell) with standard input from /dev/null, capturing standard output; standard
// error is merged into it when merge_stderr. Extra environment entries override the inherited ones.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          bool merge_stderr = false);

// Runs the built morvanta binary on the given paths.
CommandResult run_morvanta(const std::vector<std::string>& paths,
                           const std::map<std::string, std::string>& env = {});

// A file of tests/data: the small real files from other software that tests need by name.
fs::path test_data(const std::string& name);

// The folder of real-world files for the whole-corpus run, named by the MORVANTA_CORPUS
// environment variable; empty when it is not set.
fs::path corpus_folder();
// The text a test skips with when corpus_folder() is empty, so the run says what it left out.
std::string no_corpus_message();

// Whether a program is found on PATH.
bool have_program(const std::string& name);
// The absolute path of a program on PATH, or empty.
std::string program_path(const std::string& name);
// This process's PATH, for building a child's PATH around it.
std::string inherited_path();

// Interleaved int samples of a deterministic test signal (a few sines plus noise), full scale
// 32-bit.
std::vector<int> test_signal(std::int64_t frames, int channels, unsigned seed = 1);

// Writes a sound file through libsndfile (format is SF_FORMAT_* major | subtype).
void write_sound_file(const fs::path& path, int format, int sample_rate, int channels,
                      const std::vector<int>& interleaved);

// Writes a 32-bit float WAV whose full scale is 1.0, as ffmpeg writes one, of full-scale 32-bit
// samples (libsndfile itself would store integers written to a float file unscaled).
void write_float_wav(const fs::path& path, int sample_rate, int channels,
                     const std::vector<int>& interleaved);

struct SoundData {
    int format = 0;
    int sample_rate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    std::vector<int> samples; // read as full-scale ints
};
// Reads a sound file through libsndfile; throws when it cannot be opened.
SoundData read_sound_file(const fs::path& path);
std::vector<float> read_sound_file_float(const fs::path& path);

} // namespace morvanta::test
