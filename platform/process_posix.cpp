#ifndef _WIN32

#include "platform/interrupt.hpp"
#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace morvanta {

namespace {

class SpawnFileActions {
  public:
    SpawnFileActions() { initialised_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (initialised_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    bool initialised() const { return initialised_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool initialised_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { initialised_ = posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (initialised_) {
            posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool initialised() const { return initialised_; }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool initialised_ = false;
};

std::string describe_error(int error) {
    if (error == ENOENT) {
        return "not found on the search path";
    }
    return std::generic_category().message(error);
}

bool is_executable_file(const std::string& candidate) {
    struct stat info {};
    return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(candidate.c_str(), X_OK) == 0;
}

// The same search that posix_spawnp does, used only to tell "not found" from a real status 127.
bool found_on_search_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return is_executable_file(program);
    }
    const char* search_path = std::getenv("PATH");
    const std::string_view folders = search_path != nullptr ? search_path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos) {
            end = folders.size();
        }
        const std::string_view folder = folders.substr(start, end - start);
        const std::string candidate =
            folder.empty() ? program : std::string(folder) + "/" + program;
        if (is_executable_file(candidate)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

ProcessOutcome not_started(std::string reason) {
    ProcessOutcome outcome;
    outcome.started = false;
    outcome.start_error = std::move(reason);
    return outcome;
}

} // namespace

ProcessOutcome run_program(const std::string& program, const std::vector<std::string>& args) {
    SpawnFileActions actions;
    SpawnAttributes attributes;
    if (!actions.initialised() || !attributes.initialised()) {
        return not_started("cannot prepare the child process");
    }
    // The console's input belongs to the final wait: a key pressed during a conversion must not
    // reach the child (ffmpeg stops on 'q').
    if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
            0 ||
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) !=
            0) {
        return not_started("cannot connect the child to /dev/null");
    }

    // A parent that ignores SIGPIPE or blocks signals must not pass that on to the child.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
    // A process group of its own: an interrupt ends the child with whatever it started in turn
    // (an ffmpeg that is a wrapper script), and a Ctrl+C on the terminal reaches this program
    // alone, which then ends the child itself instead of seeing it fail and trying another way.
    posix_spawnattr_setpgroup(attributes.get(), 0);
    posix_spawnattr_setflags(
        attributes.get(),
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    std::optional<KilledOnInterrupt> killed_on_interrupt;
    {
        // The child writes our temporary output; an interrupt must stop it before that file is
        // deleted, or it would write the file again after the program has gone.
        const InterruptsDeferred deferred;
        const int spawn_error = posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(),
                                             argv.data(), environ);
        if (spawn_error != 0) {
            return not_started(describe_error(spawn_error));
        }
        killed_on_interrupt.emplace(pid);
    }

    // Waits for the end without reaping first: until waitpid below, the pid stays the child's
    // and cannot pass to another process that an interrupt would then kill.
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) == -1 &&
           errno == EINTR) {
    }
    killed_on_interrupt.reset();
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);

    ProcessOutcome outcome;
    outcome.started = true;
    // -1 stands for a child whose end could not be observed; it must not read as a success.
    outcome.exit_status = -1;
    if (waited != -1 && WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
        // Some posix_spawnp implementations report a failed exec only as the child's status 127.
        if (outcome.exit_status == 127 && !found_on_search_path(program)) {
            return not_started(describe_error(ENOENT));
        }
    } else if (waited != -1 && WIFSIGNALED(status)) {
        // The shell's convention, so that a killed child never looks like a success.
        outcome.exit_status = 128 + WTERMSIG(status);
    }
    return outcome;
}

} // namespace morvanta

#endif // _WIN32
