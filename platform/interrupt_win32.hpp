#pragma once

// The Windows side of the interrupt clean-up, for the platform's own Windows code.

#include "platform/interrupt.hpp"

namespace morvanta {

// The job object (a HANDLE) that every child process is to be put in, or null when there is none.
// It ends its processes when its last handle closes, which happens when this program ends in any
// way.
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

} // namespace morvanta
