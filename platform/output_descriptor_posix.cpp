/*
 * Owns a POSIX descriptor for a file that a library writes into: open creates the file or empties
 * an existing one only when it holds bytes, and ownership passes by move so that one object at a
 * time closes the descriptor.
 */
#ifndef _WIN32

#include "platform/output_descriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace morvanta {

std::optional<OutputDescriptor> OutputDescriptor::open(const std::string& path,
                                                       std::string& reason) {
    // No O_TRUNC here, since truncation is decided below from the size; O_CLOEXEC keeps child
    // processes from inheriting the descriptor.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        reason = std::generic_category().message(errno);
        return std::nullopt;
    }
    // Wrapped before the checks, so a failing fstat or ftruncate still closes the descriptor when
    // output is destroyed, after errno has been read into reason.
    OutputDescriptor output(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 ||
        (status.st_size > 0 && ::ftruncate(descriptor, 0) != 0)) {
        reason = std::generic_category().message(errno);
        return std::nullopt;
    }
    return output;
}

std::optional<std::string> OutputDescriptor::close() {
    // Cleared before closing, so even after a failed close a second close or the destructor does
    // nothing.
    const int descriptor = std::exchange(descriptor_, -1);
    if (descriptor >= 0 && ::close(descriptor) != 0) {
        return std::generic_category().message(errno);
    }
    return std::nullopt;
}

OutputDescriptor::~OutputDescriptor() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

OutputDescriptor::OutputDescriptor(OutputDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

OutputDescriptor& OutputDescriptor::operator=(OutputDescriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

} // namespace morvanta

#endif
