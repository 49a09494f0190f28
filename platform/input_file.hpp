#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

namespace morvanta {

// A regular file opened for reading once, when its conversion begins, and held open until the
// conversion ends, so that every step reads the bytes of that one file whatever happens to its
// name meanwhile (a link turned to another file, another file renamed over it). The program's
// own readers read through the open file itself (read_into, read_at, InputFileStream); a child
// process is given path_for_child(), which leads to this open file where the platform has such
// a path (Linux: the /proc entry of the descriptor). On Windows the file is held without sharing
// for writing, renaming or deleting, so that it cannot be changed or replaced meanwhile, and the
// child is given its name. Reads may come from several threads at once. Move-only; the
// destructor closes it.
class InputFile {
  public:
    // Opens the file at the UTF-8 path without waiting on it (a FIFO is not waited for); nullopt
    // with reason set (the system's reason, in words for the report) when it cannot be opened or
    // is not a regular file.
    static std::optional<InputFile> open(const std::string& path, std::string& reason);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The UTF-8 path it was opened by.
    const std::string& path() const { return path_; }
    // Its length in bytes now; 0 when the system cannot say.
    std::uint64_t size() const;
    // Reads into destination from offset; the bytes read, fewer only at the end of the file;
    // nullopt when reading fails.
    std::optional<std::size_t> read_into(std::uint64_t offset,
                                         std::span<std::uint8_t> destination) const;
    // Up to count bytes from offset; fewer at the end of the file or when reading fails.
    std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t count) const;

    // A UTF-8 path by which a child process (or a stat of this one) reaches this same file.
    const std::string& path_for_child() const { return path_for_child_; }
    // Whether path_for_child() leads to this open file now: always where it names the open file
    // itself; where it is the file's name, someone may have turned that to another file since.
    // False too where the system gives no identity to compare (some network redirectors).
    bool child_path_leads_here() const;

  private:
    InputFile(std::intptr_t handle, std::string path, std::string path_for_child)
        : handle_(handle), path_(std::move(path)), path_for_child_(std::move(path_for_child)) {}

    std::intptr_t handle_; // a descriptor on POSIX, a HANDLE on Windows; -1 once moved from
    std::string path_;
    std::string path_for_child_;
};

// A std::istream over an InputFile, with a position of its own, so that several readers may read
// one file at once. Seeks may go past the end, where reads then come up short, as in a file
// stream; a read that the system fails sets badbit. The InputFile must outlive it.
class InputFileStream : public std::istream {
  public:
    explicit InputFileStream(const InputFile& file);
    InputFileStream(const InputFileStream&) = delete;
    InputFileStream& operator=(const InputFileStream&) = delete;

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(const InputFile& file);

      protected:
        int_type underflow() override;
        std::streamsize xsgetn(char* destination, std::streamsize count) override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                         std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

      private:
        std::uint64_t position() const;
        // Reads at offset into destination; throws when the system fails the read, which the
        // stream turns into badbit.
        std::size_t read_file(std::uint64_t offset, std::span<std::uint8_t> destination) const;

        const InputFile& file_;
        std::vector<char> window_;
        std::uint64_t window_offset_ = 0; // the file offset of eback()
    };

    Buffer buffer_;
};

} // namespace morvanta
