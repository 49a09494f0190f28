#ifndef _WIN32

#include "platform/interrupt_posix.hpp"

#include "platform/interrupt_registry.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace morvanta {

namespace {

using interrupt_registry::claim_entry;
using interrupt_registry::live;
using interrupt_registry::Slot;
using interrupt_registry::slots;

// One running child per conversion at most; 0 marks a free entry.
std::array<std::atomic<int>, max_concurrent_conversions> children_to_kill{};

// Written only while terminal_fd is -1, so the handler never sees it half-written.
termios terminal_settings{};
std::atomic<int> terminal_fd{-1};

// A thread that creates a file and registers it holds interrupts back in its own signal mask, but
// the signal may go to another thread. So the handler raises stopping and waits until no thread
// is inside such a section, and a thread that finds stopping raised on its way in goes no
// further: the program is about to end.
std::atomic<int> deferred_sections{0};
std::atomic<bool> stopping{false};

// A thread's own nesting of InterruptsDeferred, and its signal mask from before the outermost.
thread_local int deferred_depth = 0;
thread_local sigset_t mask_before_deferring{};

// The threads that convert. They go on running while the handler cleans up on another thread, so
// it first holds each of them still with park_signal: none can then write a file again, or put an
// output in place, after the clean-up. 0 marks a free entry.
std::array<std::atomic<pthread_t>, max_concurrent_conversions> conversion_threads{};
std::atomic<int> parked_threads{0};
static_assert(std::atomic<pthread_t>::is_always_lock_free);

int park_signal() {
    return SIGRTMIN;
}

extern "C" void park_this_thread(int) {
    parked_threads.fetch_add(1);
    for (;;) {
        ::pause(); // until the program ends
    }
}

// Holds every other conversion thread still, waiting at most a couple of seconds for them.
void park_conversion_threads() {
    int signalled = 0;
    for (const std::atomic<pthread_t>& entry : conversion_threads) {
        const pthread_t thread = entry.load();
        if (thread != pthread_t{} && ::pthread_equal(thread, ::pthread_self()) == 0 &&
            ::pthread_kill(thread, park_signal()) == 0) {
            ++signalled;
        }
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    timespec now = start;
    while (parked_threads.load() < signalled && now.tv_sec - start.tv_sec < 2) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    }
}

// Ctrl+\ (SIGQUIT) too: it ends the program as surely as Ctrl+C does.
constexpr std::array<int, 4> stop_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : stop_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// Only async-signal-safe calls: pthread_kill, clock_gettime, tcsetattr, kill, waitpid, unlink,
// rmdir, sigaction, raise.
extern "C" void stop_cleanly(int signal_number) {
    stopping.store(true);
    if (interrupt_registry::status_line_shown.load()) {
        static constexpr char erase_line[] = "\r\x1b[K";
        std::ignore = ::write(STDOUT_FILENO, erase_line, sizeof(erase_line) - 1);
    }
    while (deferred_sections.load() != 0) {
        // Another thread is finishing a registration; it takes microseconds.
    }
    park_conversion_threads();
    const int terminal = terminal_fd.load();
    if (terminal >= 0) {
        ::tcsetattr(terminal, TCSANOW, &terminal_settings);
    }
    for (const std::atomic<int>& entry : children_to_kill) {
        const pid_t child = entry.load();
        if (child > 0) {
            ::kill(-child, SIGKILL); // its process group, with anything it started
            ::kill(child, SIGKILL);
            while (::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
            }
        }
    }
    for (Slot& slot : slots) {
        if (slot.state.load() == live && slot.removal == Removal::file) {
            ::unlink(slot.path.data());
        }
    }
    // Folders last, when the files in them are gone; twice, as one may hold another.
    for (int round = 0; round < 2; ++round) {
        for (Slot& slot : slots) {
            if (slot.state.load() == live && slot.removal == Removal::empty_folder) {
                ::rmdir(slot.path.data());
            }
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

} // namespace

bool stop_requested() {
    return false; // the handler ends the program itself
}

void install_interrupt_cleanup() {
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
    // A file size limit fails the write that meets it, as a full disk does.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    struct sigaction park {};
    park.sa_handler = park_this_thread;
    sigemptyset(&park.sa_mask);
    ::sigaction(park_signal(), &park, nullptr);
}

ConversionThread::ConversionThread() {
    // Interrupts go to the main thread, which only waits; its handler parks this one.
    const sigset_t stop = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    entry_ = claim_entry(conversion_threads, ::pthread_self());
}

ConversionThread::~ConversionThread() {
    if (entry_ != nullptr) {
        static_cast<std::atomic<pthread_t>*>(entry_)->store(pthread_t{});
    }
}

KilledOnInterrupt::KilledOnInterrupt(int pid) : entry_(claim_entry(children_to_kill, pid)) {}

KilledOnInterrupt::~KilledOnInterrupt() {
    if (entry_ != nullptr) {
        static_cast<std::atomic<int>*>(entry_)->store(0);
    }
}

TerminalRestoredOnInterrupt::TerminalRestoredOnInterrupt(int fd, const termios& settings) {
    terminal_fd.store(-1);
    terminal_settings = settings;
    terminal_fd.store(fd);
}

TerminalRestoredOnInterrupt::~TerminalRestoredOnInterrupt() {
    terminal_fd.store(-1);
}

InterruptsDeferred::InterruptsDeferred() {
    if (deferred_depth++ > 0) {
        return; // the outermost one holds them back already
    }
    const sigset_t stop = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &stop, &mask_before_deferring);
    deferred_sections.fetch_add(1);
    if (stopping.load()) {
        deferred_sections.fetch_sub(1);
        for (;;) {
            ::pause(); // the handler, on another thread, is ending the program
        }
    }
}

InterruptsDeferred::~InterruptsDeferred() {
    if (--deferred_depth > 0) {
        return;
    }
    deferred_sections.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &mask_before_deferring, nullptr);
}

} // namespace morvanta

#endif
