#pragma once

#include <optional>
#include <string>

namespace morvanta {

// A C runtime descriptor open for writing a file, for a library that writes through one
// (libsndfile's sf_open_fd). Move-only; the destructor closes it.
class OutputDescriptor {
  public:
    // Opens the file at the UTF-8 path for writing from its start, creating it when absent.
    // An existing file is emptied only when it holds bytes: ext4 writes back a file that was
    // truncated on its last close and makes the program wait for the disk, so the fresh
    // temporary file of an output must not be truncated again. Nullopt with the system's reason
    // when it cannot be opened.
    static std::optional<OutputDescriptor> open(const std::string& path, std::string& reason);
    ~OutputDescriptor();
    OutputDescriptor(OutputDescriptor&& other) noexcept;
    OutputDescriptor& operator=(OutputDescriptor&& other) noexcept;
    OutputDescriptor(const OutputDescriptor&) = delete;
    OutputDescriptor& operator=(const OutputDescriptor&) = delete;

    int get() const { return descriptor_; }
    // Closes the descriptor; nullopt on success, otherwise the system's reason (a file system
    // may report a failed write only here).
    [[nodiscard]] std::optional<std::string> close();

  private:
    explicit OutputDescriptor(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

} // namespace morvanta
