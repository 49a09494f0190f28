/*
 * Provides the helpers the tests share: a self-deleting temporary folder, whole-file reads and
 * writes, a way to run a program and capture its output and exit code, a fixed test signal, and
 * libsndfile writers and readers of interleaved samples. run_command underlies run_morvanta,
 * have_program and program_path. Each sound helper opens, uses and closes its file within one
 * call.
 */
#include "tests/support/test_support.hpp"

#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvanta::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "morvanta-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Gives the owner full rights on every folder first, so remove_all can also delete inside
    // folders a test made unreadable or unwritable. Errors are collected and ignored, so the
    // destructor does not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        if (entry.is_directory(ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // Lists names only, not full paths, and looks at one level without entering subfolders.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so a failed open and a failed write both end up
    // here.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_text(const fs::path& path, const std::string& text) {
    write_bytes(path, Bytes(text.begin(), text.end()));
}

CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, bool merge_stderr) {
    // The child's environment is this process's environment with env laid over it, so a key in env
    // replaces the inherited value.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string line(*entry);
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            environment[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : env) {
        environment[key] = value;
    }
    // envp and argp point into env_lines and args, so those vectors must outlive the spawn call.
    std::vector<std::string> env_lines;
    for (const auto& [key, value] : environment) {
        env_lines.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& line : env_lines) {
        envp.push_back(line.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);

    std::array<int, 2> pipe_fds{};
    if (pipe(pipe_fds.data()) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads stdin from /dev/null, so it cannot wait for input. stdout, and stderr when
    // merge_stderr is set, go into the pipe, and both original pipe ends are closed in the child.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (merge_stderr) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    }
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading; otherwise read would never see end of file.
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    CommandResult result;
    std::array<char, 65536> buffer{};
    ssize_t got = 0;
    // All output is drained before waitpid, so a child that writes more than the pipe holds cannot
    // block forever.
    while ((got = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) {
        result.output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

CommandResult run_morvanta(const std::vector<std::string>& paths,
                           const std::map<std::string, std::string>& env) {
    // scripts/test-windows.sh points this at a command that runs morvanta.exe under Wine.
    const char* override_binary = std::getenv("MORVANTA_BINARY_OVERRIDE");
    // A set, non-empty MORVANTA_BINARY_OVERRIDE takes the place of the built binary; the paths
    // follow as its arguments.
    std::vector<std::string> argv{
        override_binary != nullptr && *override_binary != '\0' ? override_binary : MORVANTA_BINARY};
    argv.insert(argv.end(), paths.begin(), paths.end());
    return run_command(argv, env);
}

fs::path test_data(const std::string& name) {
    return fs::path(MORVANTA_SOURCE_DIR) / "tests" / "data" / name;
}

fs::path corpus_folder() {
    const char* folder = std::getenv("MORVANTA_CORPUS");
    return folder != nullptr ? fs::path(folder) : fs::path();
}

std::string no_corpus_message() {
    return "the real-world corpus part is left out: MORVANTA_CORPUS names no folder";
}

bool have_program(const std::string& name) {
    // The name is passed as $0 rather than spliced into the script, so spaces or quotes in it
    // reach command -v unchanged.
    return run_command({"/bin/sh", "-c", "command -v \"$0\" >/dev/null", name}).exit_code == 0;
}

std::string program_path(const std::string& name) {
    std::string found = run_command({"/bin/sh", "-c", "command -v \"$0\"", name}).output;
    // command -v ends its output with a newline, and the newline is stripped off; a program that
    // cannot be found gives an empty string.
    while (!found.empty() && found.back() == '\n') {
        found.pop_back();
    }
    return found;
}

std::string inherited_path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

std::vector<int> test_signal(std::int64_t frames, int channels, unsigned seed) {
    // The same seed always gives the same samples. Each channel gets its own tone of 220 + 110 ×
    // channel Hz, plus a shared 1234.5 Hz tone and noise, with time taken at 44100 frames per
    // second.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    std::vector<int> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            const double t = static_cast<double>(frame) / 44100.0;
            const double value =
                0.4 * std::sin(2 * std::numbers::pi * (220.0 + 110.0 * channel) * t) +
                0.3 * std::sin(2 * std::numbers::pi * 1234.5 * t) + noise(rng);
            // The peak is at most 0.4 + 0.3 + 0.05 = 0.75 of full scale, so the scaled value stays
            // within int.
            samples[static_cast<std::size_t>(frame * channels + channel)] =
                static_cast<int>(value * 2147483647.0);
        }
    }
    return samples;
}

namespace {
struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;
} // namespace

void write_sound_file(const fs::path& path, int format, int sample_rate, int channels,
                      const std::vector<int>& interleaved) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = format;
    SndFilePtr file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        throw std::runtime_error("cannot create " + path.string() + ": " + sf_strerror(nullptr));
    }
    // The frame count is the sample count divided by channels, so any trailing partial frame is
    // dropped.
    const auto frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    if (sf_writef_int(file.get(), interleaved.data(), frames) != frames) {
        throw std::runtime_error("short write to " + path.string());
    }
}

void write_float_wav(const fs::path& path, int sample_rate, int channels,
                     const std::vector<int>& interleaved) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SndFilePtr file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        throw std::runtime_error("cannot create " + path.string() + ": " + sf_strerror(nullptr));
    }
    std::vector<double> values(interleaved.begin(), interleaved.end());
    for (double& value : values) {
        // Scales by 2^-31, so 1073741824 becomes 0.5 and the full int range maps into [-1, 1).
        value = std::ldexp(value, -31);
    }
    const auto frames = static_cast<sf_count_t>(values.size()) / channels;
    if (sf_writef_double(file.get(), values.data(), frames) != frames) {
        throw std::runtime_error("short write to " + path.string());
    }
}

SoundData read_sound_file(const fs::path& path) {
    SF_INFO info{};
    SndFilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw std::runtime_error("cannot open " + path.string() + ": " + sf_strerror(nullptr));
    }
    SoundData data;
    data.format = info.format;
    data.sample_rate = info.samplerate;
    data.channels = info.channels;
    // The buffer is sized for the frames the header reports, then shrunk to the frames actually
    // read.
    data.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    data.frames = sf_readf_int(file.get(), data.samples.data(), info.frames);
    data.samples.resize(static_cast<std::size_t>(data.frames * info.channels));
    return data;
}

std::vector<float> read_sound_file_float(const fs::path& path) {
    SF_INFO info{};
    SndFilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw std::runtime_error("cannot open " + path.string());
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    const auto got = sf_readf_float(file.get(), samples.data(), info.frames);
    // The buffer is shrunk to what sf_readf_float really returned, as in read_sound_file.
    samples.resize(static_cast<std::size_t>(got * info.channels));
    return samples;
}

} // namespace morvanta::test
