#ifndef _WIN32

#include "platform/interrupt_posix.hpp"
#include "platform/process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

extern char** environ;

namespace morvanta {

namespace {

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

// The file that execvp would run, found before the fork: between fork and exec the child may
// only make async-signal-safe calls, and the search is none.
std::optional<std::string> find_on_search_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return is_executable_file(program) ? std::optional(program) : std::nullopt;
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
        std::string candidate = folder.empty() ? program : std::string(folder) + "/" + program;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

ProcessOutcome not_started(std::string reason) {
    ProcessOutcome outcome;
    outcome.started = false;
    outcome.start_error = std::move(reason);
    return outcome;
}

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Every signal blocked on this thread for its life: a child forked meanwhile must not run this
// program's handlers (the interrupt clean-up would delete our files from inside the child)
// before it has set them back to the defaults.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t previous_{};
};

// What the child needs between fork and exec, all prepared before the fork.
struct ChildStart {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    pid_t parent = 0;
    int null_device = -1;
    int exec_error = -1; // written the exec's errno; closes on a successful exec
};

// Runs in the child: only async-signal-safe calls until exec.
[[noreturn]] void become_child(const ChildStart& start) noexcept {
    // Killed when this program dies in any way (kill -9 included), so that no decoder is left
    // running; a parent that died before the request was made is caught by the check after it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != start.parent) {
        ::_exit(127);
    }
    // A process group of its own: an interrupt ends the child with whatever it started in turn
    // (an ffmpeg that is a wrapper script), and a Ctrl+C on the terminal reaches this program
    // alone, which then ends the child itself instead of seeing it fail and trying another way.
    ::setpgid(0, 0);
    // The console's input belongs to the final wait: a key pressed during a conversion must not
    // reach the child (ffmpeg stops on 'q').
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::dup2(start.null_device, fd) < 0) {
            ::_exit(127);
        }
    }
    // Handlers back to the defaults, and SIGPIPE too, which this program ignores, before any
    // signal is let through; then none blocked, as a parent's mask must not pass on.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 &&
            (current.sa_handler != SIG_IGN || signal_number == SIGPIPE) &&
            current.sa_handler != SIG_DFL) {
            ::sigaction(signal_number, &default_action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.path, start.argv, start.envp);
    const int error = errno;
    std::ignore = ::write(start.exec_error, &error, sizeof error);
    ::_exit(127);
}

// The exec's errno as the child reported it, or 0 when the exec succeeded (the pipe closed).
int exec_error_of(int pipe_read_end) {
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(pipe_read_end, &error, sizeof error);
    } while (got == -1 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

ProcessOutcome run_program(const std::string& program, const std::vector<std::string>& args) {
    const std::optional<std::string> path = find_on_search_path(program);
    if (!path) {
        return not_started(describe_error(ENOENT));
    }
    const Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_device.get() < 0) {
        return not_started("cannot connect the child to /dev/null");
    }
    std::array<int, 2> error_pipe{};
    if (::pipe2(error_pipe.data(), O_CLOEXEC) != 0) {
        return not_started(describe_error(errno));
    }
    const Descriptor error_read(error_pipe[0]);
    Descriptor error_write(error_pipe[1]);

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
    const ChildStart start{path->c_str(), argv.data(),       environ,
                           ::getpid(),    null_device.get(), error_write.get()};

    pid_t pid = 0;
    std::optional<KilledOnInterrupt> killed_on_interrupt;
    {
        // The child writes our temporary output; an interrupt must stop it before that file is
        // deleted, or it would write the file again after the program has gone.
        const InterruptsDeferred deferred;
        const AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) {
            become_child(start);
        }
        if (pid < 0) {
            return not_started(describe_error(errno));
        }
        // Also here, so that an interrupt that comes first finds the group already there.
        ::setpgid(pid, 0);
        killed_on_interrupt.emplace(pid);
    }
    error_write.reset();
    const int exec_error = exec_error_of(error_read.get());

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

    if (exec_error != 0) {
        return not_started(describe_error(exec_error));
    }
    ProcessOutcome outcome;
    outcome.started = true;
    // -1 stands for a child whose end could not be observed; it must not read as a success.
    outcome.exit_status = -1;
    if (waited != -1 && WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (waited != -1 && WIFSIGNALED(status)) {
        // The shell's convention, so that a killed child never looks like a success.
        outcome.exit_status = 128 + WTERMSIG(status);
    }
    return outcome;
}

} // namespace morvanta

#endif // _WIN32
