#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanta {

// A regular file opened for reading and held open, so that the bytes checked in it are the
// bytes another program is then given: path_for_child() leads to this open file itself where the
// platform has such a path (Linux: the /proc entry of the descriptor). On Windows the file is
// held without sharing for writing or deleting, so it cannot be changed or replaced meanwhile,
// and the child is given its path. Move-only; the destructor closes it.
class InputFile {
  public:
    // Opens the file at the UTF-8 path without waiting on it (a FIFO is not waited for); nullopt
    // with reason set when it cannot be opened or is not a regular file.
    static std::optional<InputFile> open(const std::string& path, std::string& reason);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to count bytes from offset; fewer at the end of the file or when reading fails.
    std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t count) const;
    // A UTF-8 path by which a child process opens this same file for reading.
    const std::string& path_for_child() const { return path_for_child_; }

  private:
    InputFile(std::intptr_t handle, std::string path_for_child)
        : handle_(handle), path_for_child_(std::move(path_for_child)) {}

    std::intptr_t handle_; // a descriptor on POSIX, a HANDLE on Windows; -1 once moved from
    std::string path_for_child_;
};

} // namespace morvanta
