#pragma once

#include <cstddef>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <termios.h>
#endif

namespace morvanta {

// How many conversions may run at once: the registries below are fixed tables of that size.
inline constexpr std::size_t max_concurrent_conversions = 64;

// Makes an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT; each one left alone when it was ignored at
// start) stop the program cleanly: a child registered below is killed and reaped, the registered
// files are deleted, a registered terminal gets its settings back, and then the signal's default
// action ends the program. Also ignores SIGXFSZ, so that a file size limit fails a write the way a
// full disk does instead of killing the program half-way through a file. Call once at start-up. On
// Windows the same holds for Ctrl+C, Ctrl+Break, a closed console window, logging off and shutting
// down: the running child is ended, the conversion is asked to stop (interrupt_requested), and the
// program ends with STATUS_CONTROL_C_EXIT once no registered file is left. Every child is also put
// in a job object that ends it when this program ends in any way (child_process_job).
void install_interrupt_cleanup();

// True once an interrupt has asked the program to stop. Only on Windows, where the handler runs
// beside the program instead of in its place: long loops look at it and give up, so that the
// files they hold open are closed and can be deleted. Always false on POSIX.
bool interrupt_requested();

#ifdef _WIN32
// The job object (a HANDLE) that every child process is to be put in, or null when there is none.
// It ends its processes when its last handle closes, which happens when this program ends.
void* child_process_job();

// While this object lives, an interrupt terminates the child process (a HANDLE) first.
class TerminatedOnInterrupt {
  public:
    explicit TerminatedOnInterrupt(void* process);
    ~TerminatedOnInterrupt();
    TerminatedOnInterrupt(const TerminatedOnInterrupt&) = delete;
    TerminatedOnInterrupt& operator=(const TerminatedOnInterrupt&) = delete;

  private:
    void* entry_; // in the table of children, or null when it was full
};
#endif

// Marks the calling thread, for its lifetime, as one that converts files beside the main thread.
// On POSIX the stop signals are kept off it (the main thread takes them), and an interrupt holds
// it still before the clean-up, so that it cannot write a file again or put an output in place
// after the clean-up has looked. On Windows conversions look at interrupt_requested instead.
class ConversionThread {
  public:
    ConversionThread();
    ~ConversionThread();
    ConversionThread(const ConversionThread&) = delete;
    ConversionThread& operator=(const ConversionThread&) = delete;

  private:
    void* entry_ = nullptr; // in the table of threads, or null
};

// What an interrupt removes: a file, or a folder once it is empty (after every file).
enum class Removal { file, empty_folder };

// While this object lives, an interrupt deletes path. It never deletes anything itself. The path
// is copied into storage that the signal handler can read safely; a path too long for it, or
// more paths at once than it holds, is simply not covered.
class RemovedOnInterrupt {
  public:
    explicit RemovedOnInterrupt(const std::string& path, Removal removal = Removal::file);
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

  private:
    int slot_ = -1;
};

// While this object lives, an interrupt kills the child process pid and its process group, and
// reaps it, before the files are deleted, so that neither the child nor anything it started can
// write one of them again afterwards. POSIX process ids of children that lead their own group.
class KilledOnInterrupt {
  public:
    explicit KilledOnInterrupt(int pid);
    ~KilledOnInterrupt();
    KilledOnInterrupt(const KilledOnInterrupt&) = delete;
    KilledOnInterrupt& operator=(const KilledOnInterrupt&) = delete;

  private:
    void* entry_; // in the table of children, or null when it was full
};

#ifndef _WIN32
// While this object lives, an interrupt puts settings back on the terminal fd before the program
// ends, so that a shell is not left without echo or line editing. Create it before changing the
// terminal. One terminal at a time.
class TerminalRestoredOnInterrupt {
  public:
    TerminalRestoredOnInterrupt(int fd, const termios& settings);
    ~TerminalRestoredOnInterrupt();
    TerminalRestoredOnInterrupt(const TerminalRestoredOnInterrupt&) = delete;
    TerminalRestoredOnInterrupt& operator=(const TerminalRestoredOnInterrupt&) = delete;
};
#endif

// While this object lives, an interrupt first blanks the console line under the cursor, where a
// status line is drawn, so that what the shell prints next does not land on it. For an
// interactive console only.
class StatusLineErasedOnInterrupt {
  public:
    StatusLineErasedOnInterrupt();
    ~StatusLineErasedOnInterrupt();
    StatusLineErasedOnInterrupt(const StatusLineErasedOnInterrupt&) = delete;
    StatusLineErasedOnInterrupt& operator=(const StatusLineErasedOnInterrupt&) = delete;
};

// Holds interrupts back for its lifetime, so that a file or a child and its registration above
// come into being together: an interrupt between the two would leave one of them behind. (On
// Windows the interrupt is not held back but waits for this object before it ends the program.)
class InterruptsDeferred {
  public:
    InterruptsDeferred();
    ~InterruptsDeferred();
    InterruptsDeferred(const InterruptsDeferred&) = delete;
    InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

#ifndef _WIN32
  private:
    sigset_t previous_mask_{};
#endif
};

} // namespace morvanta
