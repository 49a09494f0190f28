#ifndef _WIN32

#include "platform/input_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvanta {

std::optional<InputFile> InputFile::open(const std::string& path, std::string& reason) {
    // Non-blocking, so that a FIFO under the name does not hold the program until a writer
    // comes; it is refused below, as is anything else that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::generic_category().message(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return std::nullopt;
    }
    // By process id rather than /proc/self, so that a child reaches this descriptor; it opens
    // the same file, whatever has happened to the name since.
    const std::string through_descriptor =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    // Without /proc the name is the way in for a child, which child_path_leads_here() checks.
    const bool have_proc = ::access(through_descriptor.c_str(), R_OK) == 0;
    return InputFile(fd, path, have_proc ? through_descriptor : path);
}

InputFile::~InputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)),
      path_for_child_(std::move(other.path_for_child_)) {
    other.handle_ = -1;
}

std::uint64_t InputFile::size() const {
    struct stat status {};
    if (::fstat(static_cast<int>(handle_), &status) != 0 || status.st_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::size_t> InputFile::read_into(std::uint64_t offset,
                                                std::span<std::uint8_t> destination) const {
    std::size_t got = 0;
    while (got < destination.size()) {
        // pread leaves the descriptor's offset alone, so that readers on several threads each
        // read where they ask.
        const ssize_t n = ::pread(static_cast<int>(handle_), destination.data() + got,
                                  destination.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool InputFile::child_path_leads_here() const {
    struct stat held {};
    struct stat named {};
    return ::fstat(static_cast<int>(handle_), &held) == 0 &&
           ::stat(path_for_child_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace morvanta

#endif // _WIN32
