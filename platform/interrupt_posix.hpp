#pragma once

// The POSIX side of the interrupt clean-up, for the platform's own POSIX code.

#include "platform/interrupt.hpp"

#include <termios.h>

namespace morvanta {

// While this object lives, an interrupt kills the child process pid and its process group, and
// reaps it, before the files are deleted, so that neither the child nor anything it started can
// write one of them again afterwards. For children that lead their own group.
class KilledOnInterrupt {
  public:
    explicit KilledOnInterrupt(int pid);
    ~KilledOnInterrupt();
    KilledOnInterrupt(const KilledOnInterrupt&) = delete;
    KilledOnInterrupt& operator=(const KilledOnInterrupt&) = delete;

  private:
    void* entry_; // in the table of children, or null when it was full
};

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

} // namespace morvanta
