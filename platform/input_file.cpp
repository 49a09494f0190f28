/*
 * Gives InputFile a whole-vector read, and gives InputFileStream a streambuf that reads through a
 * window of read-ahead bytes. window_offset_ is the file offset of eback(), so the stream's
 * position is that plus how far gptr() has moved. underflow refills the window from that position,
 * and xsgetn copies what the window holds and sends long remainders straight into the caller's
 * memory. The seeks move gptr() inside the window or empty it at the new offset.
 */
#include "platform/input_file.hpp"

#include <algorithm>
#include <cstring>
#include <ios>
#include <limits>

namespace morvanta {

namespace {

// Bytes read ahead for small reads: a RIFF walk over many small chunks costs one read each
// window, not one per chunk; larger reads go straight to the file.
constexpr std::size_t window_bytes = std::size_t{1} << 16U;

} // namespace

std::vector<std::uint8_t> InputFile::read_at(std::uint64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    // A failed read gives an empty vector and a short one keeps only what was read: 100 bytes
    // asked at 10 bytes before the end gives 10.
    bytes.resize(read_into(offset, bytes).value_or(0));
    return bytes;
}

InputFileStream::InputFileStream(const InputFile& file) : std::istream(nullptr), buffer_(file) {
    // Base classes are built before members, so the istream starts without a buffer and buffer_ is
    // attached once it exists.
    rdbuf(&buffer_);
}

InputFileStream::Buffer::Buffer(const InputFile& file) : file_(file), window_(window_bytes) {
    // An empty get area at offset 0, so the first read goes through underflow.
    setg(window_.data(), window_.data(), window_.data());
}

std::uint64_t InputFileStream::Buffer::position() const {
    return window_offset_ + static_cast<std::uint64_t>(gptr() - eback());
}

std::size_t InputFileStream::Buffer::read_file(std::uint64_t offset,
                                               std::span<std::uint8_t> destination) const {
    const std::optional<std::size_t> got = file_.read_into(offset, destination);
    if (!got) {
        throw std::ios_base::failure("reading the file failed");
    }
    return *got;
}

InputFileStream::Buffer::int_type InputFileStream::Buffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const std::uint64_t at = position();
    // The window is emptied at the new offset before reading, so if read_file throws, position()
    // still gives at.
    window_offset_ = at;
    setg(window_.data(), window_.data(), window_.data());
    const std::size_t got =
        read_file(at, {reinterpret_cast<std::uint8_t*>(window_.data()), window_.size()});
    setg(window_.data(), window_.data(), window_.data() + got);
    // Zero bytes means the end of the file, or a seek past it.
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize InputFileStream::Buffer::xsgetn(char* destination, std::streamsize count) {
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    std::memcpy(destination, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
    while (done < count) {
        const auto left = static_cast<std::size_t>(count - done);
        // A remainder of a whole window or more, say 100000 bytes against 65536, is read straight
        // into destination, and the empty window is left at the offset after those bytes.
        if (left >= window_.size()) {
            const std::uint64_t at = position();
            const std::size_t got =
                read_file(at, {reinterpret_cast<std::uint8_t*>(destination + done), left});
            window_offset_ = at + got;
            setg(window_.data(), window_.data(), window_.data());
            done += static_cast<std::streamsize>(got);
            break;
        }
        // Smaller remainders refill the window and copy from it; end of file stops with a short
        // count.
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
            break;
        }
        const std::streamsize step = std::min<std::streamsize>(count - done, egptr() - gptr());
        std::memcpy(destination + done, gptr(), static_cast<std::size_t>(step));
        gbump(static_cast<int>(step));
        done += step;
    }
    return done;
}

InputFileStream::Buffer::pos_type InputFileStream::Buffer::seekoff(off_type offset,
                                                                   std::ios_base::seekdir direction,
                                                                   std::ios_base::openmode which) {
    std::uint64_t base = 0;
    if (direction == std::ios_base::cur) {
        base = position();
    } else if (direction == std::ios_base::end) {
        base = file_.size();
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_type>::max());
    // Refuses a base or result that off_type cannot hold, or one before offset 0: cur at 10 with
    // offset -20 fails.
    if (base > largest || (offset < 0 && static_cast<std::uint64_t>(-offset) > base) ||
        (offset > 0 && static_cast<std::uint64_t>(offset) > largest - base)) {
        return pos_type(off_type(-1));
    }
    return seekpos(pos_type(static_cast<off_type>(base) + offset), which);
}

InputFileStream::Buffer::pos_type InputFileStream::Buffer::seekpos(pos_type position,
                                                                   std::ios_base::openmode which) {
    const auto target = static_cast<off_type>(position);
    // Only input positions are served.
    if ((which & std::ios_base::in) == 0 || target < 0) {
        return pos_type(off_type(-1));
    }
    const auto at = static_cast<std::uint64_t>(target);
    // A seek inside what was read ahead keeps it.
    if (at >= window_offset_ &&
        at <= window_offset_ + static_cast<std::uint64_t>(egptr() - eback())) {
        // A target equal to the end of the buffered bytes is kept too; the next read then refills
        // from there.
        setg(eback(), eback() + static_cast<std::ptrdiff_t>(at - window_offset_), egptr());
    } else {
        // Elsewhere the window is dropped; position() gives at until underflow reads.
        window_offset_ = at;
        setg(window_.data(), window_.data(), window_.data());
    }
    return position;
}

} // namespace morvanta
