/*
 * The Windows counterpart, on the C runtime's descriptors: the same open, close and move rules,
 * with the name converted from UTF-8 to the wide form and long paths.
 */
#ifdef _WIN32

#include "platform/output_descriptor.hpp"

#include "platform/paths.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace morvanta {

// _O_BINARY keeps the runtime from turning each '\n' byte of the audio into "\r\n", _O_NOINHERIT
// keeps child processes from inheriting the descriptor, and _S_IWRITE keeps a newly created file
// from being read-only.
std::optional<OutputDescriptor> OutputDescriptor::open(const std::string& path,
                                                       std::string& reason) {
    // The wide-character open: a narrow one reads the name in the ANSI code page.
    const int descriptor = ::_wopen(path_from_utf8(path).c_str(),
                                    _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IWRITE);
    if (descriptor < 0) {
        reason = std::generic_category().message(errno);
        return std::nullopt;
    }
    OutputDescriptor output(descriptor);
    // _filelengthi64 returns -1 on error, which is not above 0, so an unreadable length leaves the
    // file as it is and open still succeeds.
    if (::_filelengthi64(descriptor) > 0 && ::_chsize_s(descriptor, 0) != 0) {
        reason = std::generic_category().message(errno);
        return std::nullopt;
    }
    return output;
}

// The descriptor is given up before _close runs, so a failed close is reported once and never
// retried by the destructor.
std::optional<std::string> OutputDescriptor::close() {
    const int descriptor = std::exchange(descriptor_, -1);
    if (descriptor >= 0 && ::_close(descriptor) != 0) {
        return std::generic_category().message(errno);
    }
    return std::nullopt;
}

OutputDescriptor::~OutputDescriptor() {
    if (descriptor_ >= 0) {
        ::_close(descriptor_);
    }
}

OutputDescriptor::OutputDescriptor(OutputDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

// The self-move check keeps an object from closing the descriptor it is about to take from itself.
OutputDescriptor& OutputDescriptor::operator=(OutputDescriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::_close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

} // namespace morvanta

#endif
