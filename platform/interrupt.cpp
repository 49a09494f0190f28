#include "platform/interrupt.hpp"

#include <array>
#include <atomic>
#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace morvanta {

namespace {

// The signal handler may only touch lock-free atomics and memory that nothing reallocates, so
// the registry is a fixed table of paths. A conversion holds at most three at once (its output,
// a rewrite of it, libFLAC's metadata copy); the rest is headroom.
enum SlotState : int { free_slot, filling, live };

constexpr std::size_t path_capacity = 4096; // PATH_MAX on Linux, with its terminating zero

struct Slot {
    std::atomic<int> state{free_slot};
    std::array<char, path_capacity> path{};
};

std::array<Slot, 8> slots;
std::atomic<int> child_to_kill{0};

static_assert(std::atomic<int>::is_always_lock_free);

#ifndef _WIN32
// Written only while terminal_fd is -1, so the handler never sees it half-written.
termios terminal_settings{};
std::atomic<int> terminal_fd{-1};
#endif

#ifndef _WIN32
constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// Only async-signal-safe calls: tcsetattr, kill, waitpid, unlink, sigaction, raise.
extern "C" void stop_cleanly(int signal_number) {
    const int terminal = terminal_fd.load();
    if (terminal >= 0) {
        ::tcsetattr(terminal, TCSANOW, &terminal_settings);
    }
    const pid_t child = child_to_kill.load();
    if (child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
    for (Slot& slot : slots) {
        if (slot.state.load() == live) {
            ::unlink(slot.path.data());
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    // Still blocked inside this handler: delivered on return, with the default action, so the
    // program ends the way an interrupted program is expected to.
    ::raise(signal_number);
}
#endif

} // namespace

void install_interrupt_cleanup() {
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = stop_cleanly;
    action.sa_mask = stop_signal_set(); // one cleanup at a time
    for (const int signal_number : stop_signals) {
        struct sigaction previous {};
        // A shell starts background jobs with SIGINT ignored, nohup does so with SIGHUP.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signal_number, &action, nullptr);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
#endif
}

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& path) {
    if (path.empty() || path.size() >= path_capacity) {
        return;
    }
    for (std::size_t index = 0; index < slots.size(); ++index) {
        Slot& slot = slots[index];
        int expected = free_slot;
        if (slot.state.compare_exchange_strong(expected, filling)) {
            std::memcpy(slot.path.data(), path.c_str(), path.size() + 1);
            slot.state.store(live);
            slot_ = static_cast<int>(index);
            return;
        }
    }
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    if (slot_ >= 0) {
        slots[static_cast<std::size_t>(slot_)].state.store(free_slot);
    }
}

KilledOnInterrupt::KilledOnInterrupt(int pid) {
    child_to_kill.store(pid);
}

KilledOnInterrupt::~KilledOnInterrupt() {
    child_to_kill.store(0);
}

#ifndef _WIN32
TerminalRestoredOnInterrupt::TerminalRestoredOnInterrupt(int fd, const termios& settings) {
    terminal_fd.store(-1);
    terminal_settings = settings;
    terminal_fd.store(fd);
}

TerminalRestoredOnInterrupt::~TerminalRestoredOnInterrupt() {
    terminal_fd.store(-1);
}
#endif

InterruptsDeferred::InterruptsDeferred() {
#ifndef _WIN32
    const sigset_t stop = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous_mask_);
#endif
}

InterruptsDeferred::~InterruptsDeferred() {
#ifndef _WIN32
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
#endif
}

} // namespace morvanta
