#pragma once

#include <cstddef>
#include <string>

namespace morvanta {

// How many conversions may run at once: the registries below are fixed tables of that size.
inline constexpr std::size_t max_concurrent_conversions = 64;

// Makes an interrupt (Ctrl+C and its like, a closed terminal or console window, kill, logging
// off) stop the program cleanly: the registered children are ended, the registered files are
// deleted, and the program ends as an interrupted program does. A signal ignored at start is
// left alone. A file size limit fails a write the way a full disk does instead of ending the
// program half-way through a file. Where the system goes on running the program while its handler
// works (Windows), the conversions are asked to give up (stop_requested) and the program ends once
// no registered file is left. Call once at start-up.
void install_interrupt_cleanup();

// True once an interrupt has asked the program to stop while it goes on running: long loops look
// at it between blocks and give up, so that the files they hold open are let go and can be
// deleted. Where the handler ends the program itself (POSIX), it is never seen true.
bool stop_requested();

// Marks the calling thread, for its lifetime, as one that converts files beside the main thread:
// an interrupt handles it before the clean-up, so that it cannot write a file again or put an
// output in place after the clean-up has looked.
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

// Holds interrupts back for its lifetime, so that a file or a child and its registration come
// into being together: an interrupt between the two would leave one of them behind. Where the
// handler runs beside the program (Windows), the interrupt is not held back but waits for this
// object before it ends the program.
class InterruptsDeferred {
  public:
    InterruptsDeferred();
    ~InterruptsDeferred();
    InterruptsDeferred(const InterruptsDeferred&) = delete;
    InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};

} // namespace morvanta
