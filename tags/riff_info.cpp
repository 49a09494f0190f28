#include "tags/riff_info.hpp"

#include "platform/atomic_output.hpp"
#include "platform/bytes.hpp"
#include "platform/paths.hpp"
#include "tags/tag_fields.hpp"
#include "tags/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace morvanta {

namespace {

// A file read the way a stream is: a signed 64-bit offset that seeks may carry past the end,
// reads that come up short there. Small reads are served from a window of the file, so a walk
// over many small chunks costs one system call per window, not one per chunk; large reads go
// straight to the file. It reads a file it opens by name, or one that a stream reads already.
class FileWalker {
  public:
    explicit FileWalker(const std::string& path) {
        own_file_.pubsetbuf(nullptr, 0); // the window is the buffer
        if (own_file_.open(path_from_utf8(path), std::ios::in | std::ios::binary) == nullptr) {
            return;
        }
        start(&own_file_);
    }
    explicit FileWalker(std::istream& stream) {
        if (stream.rdbuf() != nullptr) {
            start(stream.rdbuf());
        }
    }

    bool is_open() const { return file_ != nullptr; }
    std::int64_t size() const { return size_; }
    std::int64_t offset() const { return offset_; }
    std::int64_t remaining() const { return std::max<std::int64_t>(0, size_ - offset_); }

    // Reads up to out.size() bytes at the offset and moves past them; returns how many arrived
    // (fewer at the end of the file or on a read error).
    std::size_t read(std::span<char> out) {
        std::size_t done = 0;
        while (done < out.size() && offset_ < size_) {
            const std::int64_t window_end =
                window_start_ + static_cast<std::int64_t>(window_.size());
            if (offset_ >= window_start_ && offset_ < window_end) {
                const auto from = static_cast<std::size_t>(offset_ - window_start_);
                const std::size_t count = std::min(out.size() - done, window_.size() - from);
                std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(from), count,
                            out.begin() + static_cast<std::ptrdiff_t>(done));
                done += count;
                offset_ += static_cast<std::int64_t>(count);
            } else if (out.size() - done >= window_size) {
                const std::size_t count = read_file(out.subspan(done));
                done += count;
                offset_ += static_cast<std::int64_t>(count);
                return done;
            } else {
                window_.resize(window_size);
                window_start_ = offset_;
                window_.resize(read_file(window_));
                if (window_.empty()) {
                    return done;
                }
            }
        }
        return done;
    }

    bool read_exact(std::span<char> out) { return read(out) == out.size(); }

    std::optional<std::uint32_t> read_u32() {
        FourCC bytes{};
        if (!read_exact(bytes)) {
            return std::nullopt;
        }
        return le32(bytes);
    }

    // Moves the offset by delta; refuses (and stays) where the result would precede the start.
    bool seek(std::int64_t delta) {
        if (delta < -offset_) {
            return false;
        }
        offset_ += delta;
        return true;
    }

    bool seek_to(std::int64_t offset) { return seek(offset - offset_); }

  private:
    static constexpr std::size_t window_size = std::size_t{1} << 14U;

    void start(std::streambuf* file) {
        const auto end = file->pubseekoff(0, std::ios::end, std::ios::in);
        if (end == std::streampos(-1)) {
            return;
        }
        file_ = file;
        size_ = static_cast<std::int64_t>(end);
        file_offset_ = size_;
    }

    // Reads from the file at offset_ into out; returns how many bytes arrived.
    std::size_t read_file(std::span<char> out) {
        if (file_offset_ != offset_) {
            if (file_->pubseekpos(offset_, std::ios::in) != std::streampos(offset_)) {
                file_offset_ = -1;
                return 0;
            }
            file_offset_ = offset_;
        }
        const auto got = file_->sgetn(out.data(), static_cast<std::streamsize>(out.size()));
        const auto count = got > 0 ? got : 0;
        file_offset_ += count;
        return static_cast<std::size_t>(count);
    }

    std::filebuf own_file_;
    std::streambuf* file_ = nullptr; // own_file_ or a stream's, once it is known to be seekable
    std::int64_t size_ = 0;
    std::int64_t offset_ = 0;
    std::int64_t file_offset_ = 0; // where the file itself stands, -1 when unknown
    std::vector<char> window_;     // bytes of the file from window_start_
    std::int64_t window_start_ = 0;
};

// Windows-1252's characters for the bytes 0x80 to 0x9F. The five bytes it leaves undefined
// stand for the C1 controls of the same value, as Windows itself decodes them, so that every
// byte remains a character.
constexpr std::array<char32_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Trailing NULs removed; then the text as it is when it is well-formed UTF-8, and otherwise
// read as Windows-1252, which is what older Windows software wrote there (a "Café" in
// Latin-1 keeps its é).
std::string info_value_text(std::span<const char> raw) {
    std::size_t length = raw.size();
    while (length > 0 && raw[length - 1] == '\0') {
        --length;
    }
    const std::span bytes(reinterpret_cast<const unsigned char*>(raw.data()), length);
    if (is_well_formed_utf8(std::string_view(raw.data(), length))) {
        return std::string(raw.data(), length);
    }
    std::string text;
    text.reserve(length * 2);
    for (const unsigned char byte : bytes) {
        append_utf8(text, byte >= 0x80 && byte <= 0x9F ? windows_1252_high[byte - 0x80U]
                                                       : char32_t{byte});
    }
    return text;
}

// The subchunks of an INFO list whose payload (after the list type) ends at list_end.
void read_info_subchunks(FileWalker& file, std::int64_t list_end, Metadata& record) {
    while (file.offset() < list_end) {
        FourCC id{};
        if (!file.read_exact(id)) {
            return;
        }
        const auto size = file.read_u32();
        if (!size) {
            return;
        }
        // Only a carried field is read, and only when it can be carried at all: the others are
        // passed over by their sizes, however large. A forged size cannot make us allocate
        // more than the file still holds.
        const TagField* field = field_by_info_id(std::string_view(id.data(), id.size()));
        const auto wanted = std::min<std::int64_t>(*size, file.remaining());
        if (field == nullptr || static_cast<std::uint64_t>(wanted) > max_carried_text_bytes) {
            if (!file.seek(wanted)) {
                return;
            }
        } else {
            std::vector<char> value(static_cast<std::size_t>(wanted));
            value.resize(file.read(value));
            record.set(field->key, info_value_text(value));
        }
        // The value was read short only at the end of the file; the offset is then at the end,
        // where the next subchunk id cannot be read, so no seek is needed for the rest.
        if (*size % 2 == 1 && !file.seek(1)) {
            return;
        }
    }
}

void read_info_fields(FileWalker& file, Metadata& record) {
    std::array<char, riff_wave_header_size> header{};
    if (!file.read_exact(header) || !is_riff_wave_header(header)) {
        return;
    }
    const std::int64_t walk_end = std::int64_t{le32(std::span(header).subspan<4, 4>())} + 8;
    FourCC id{};
    while (file.offset() < walk_end) {
        const std::int64_t chunk_start = file.offset();
        if (!file.read_exact(id)) {
            return;
        }
        const auto size = file.read_u32();
        if (!size) {
            return;
        }
        if (is_fourcc(id, "LIST")) {
            FourCC list_type{};
            const bool whole_type = file.read_exact(list_type);
            if (whole_type && is_fourcc(list_type, "INFO")) {
                read_info_subchunks(file, file.offset() + std::int64_t{*size} - 4, record);
                return;
            }
            // The rest of the list; below a size of 4 this moves back into the list's own
            // header, yet never before chunk_start + 4.
            if (!file.seek(std::int64_t{*size} - 4)) {
                return;
            }
        } else if (!file.seek(*size)) {
            return;
        }
        if (*size % 2 == 1 && !file.seek(1)) {
            return;
        }
        // Each chunk moves the walk forward by at least four bytes, so with the walk bounded
        // by walk_end it ends. Kept as a guard should that ever stop holding.
        if (file.offset() <= chunk_start) {
            return;
        }
    }
}

constexpr auto header_size = static_cast<std::int64_t>(riff_wave_header_size);

// Calls keep(offset, length) for each run of bytes the rewrite retains, in file order, and
// returns false when a read fails or keep does. The walk is bounded by the real file length.
template <typename Keep> bool walk_retained_chunks(FileWalker& file, Keep&& keep) {
    const std::int64_t length = file.size();
    std::int64_t position = header_size;
    while (position < length) {
        if (position + 8 > length) {
            return true; // a trailing fragment shorter than a chunk header
        }
        std::array<char, 12> header{};
        const std::size_t wanted = position + 12 <= length ? 12 : 8;
        if (!file.seek_to(position) || !file.read_exact(std::span(header).first(wanted))) {
            return false;
        }
        const std::uint32_t size = le32(std::span<const char, 12>(header).subspan<4, 4>());
        const std::int64_t end = position + 8 + std::int64_t{size} + (size % 2);
        const std::string_view id(header.data(), 4);
        const std::string_view list_type(header.data() + 8, wanted == 12 ? 4 : 0);
        if (!(id == "LIST" && list_type == "INFO") && end <= length &&
            !keep(position, end - position)) {
            return false;
        }
        position = end; // past the file's end when the chunk claims more than it holds
    }
    return true;
}

bool copy_range(FileWalker& in, std::filebuf& out, std::int64_t offset, std::int64_t length,
                std::vector<char>& block) {
    if (!in.seek_to(offset)) {
        return false;
    }
    while (length > 0) {
        const auto step = static_cast<std::size_t>(
            std::min<std::int64_t>(length, static_cast<std::int64_t>(block.size())));
        const auto piece = std::span(block).first(step);
        if (!in.read_exact(piece) || out.sputn(piece.data(), static_cast<std::streamsize>(step)) !=
                                         static_cast<std::streamsize>(step)) {
            return false;
        }
        length -= static_cast<std::int64_t>(step);
    }
    return true;
}

void remove_info_lists(const std::string& wav_file_path) {
    FileWalker in(wav_file_path);
    std::array<char, riff_wave_header_size> header{};
    if (!in.is_open() || !in.read_exact(header) || !is_riff_wave_header(header)) {
        return;
    }

    // First pass: the retained length, so that a size the 32-bit field cannot hold leaves the
    // file untouched before anything is written.
    std::int64_t retained = 0;
    if (!walk_retained_chunks(in, [&](std::int64_t, std::int64_t length) {
            retained += length;
            return true;
        })) {
        return;
    }
    if (retained + 4 > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return;
    }

    AtomicOutput output(wav_file_path, extension_of(wav_file_path));
    std::filebuf out;
    if (out.open(path_from_utf8(output.temp_path()),
                 std::ios::out | std::ios::binary | std::ios::trunc) == nullptr) {
        return;
    }
    const auto riff_size = static_cast<std::uint32_t>(retained + 4);
    const std::array<char, riff_wave_header_size> new_header{
        'R',
        'I',
        'F',
        'F',
        static_cast<char>(riff_size & 0xFFU),
        static_cast<char>((riff_size >> 8U) & 0xFFU),
        static_cast<char>((riff_size >> 16U) & 0xFFU),
        static_cast<char>(riff_size >> 24U),
        'W',
        'A',
        'V',
        'E'};
    if (out.sputn(new_header.data(), header_size) != header_size) {
        return;
    }
    std::vector<char> block(std::size_t{1} << 16U);
    std::int64_t written = 0;
    if (!walk_retained_chunks(in, [&](std::int64_t offset, std::int64_t length) {
            written += length;
            return copy_range(in, out, offset, length, block);
        })) {
        return;
    }
    if (out.close() == nullptr || written != retained) {
        return;
    }
    // The rewrite replaces the file, so it takes over the original's permissions.
    std::error_code ignored;
    const auto original = std::filesystem::status(path_from_utf8(wav_file_path), ignored);
    if (!ignored) {
        std::filesystem::permissions(path_from_utf8(output.temp_path()), original.permissions(),
                                     ignored);
    }
    output.commit();
}

} // namespace

namespace {

template <typename Source> Metadata read_info_fields_of(Source& source) {
    Metadata record;
    try {
        FileWalker file(source);
        if (file.is_open()) {
            read_info_fields(file, record);
        }
    } catch (const std::exception&) {
        // Only allocation, or a stream whose reading the system failed, can throw here; what was
        // gathered so far is the answer.
    }
    return record;
}

} // namespace

Metadata read_riff_info(const std::string& wav_file_path) {
    return read_info_fields_of(wav_file_path);
}

Metadata read_riff_info(std::istream& wav) {
    return read_info_fields_of(wav);
}

void remove_riff_info_lists(const std::string& wav_file_path) {
    try {
        remove_info_lists(wav_file_path);
    } catch (const std::exception&) {
        // Silent by contract: an uncommitted temporary file is removed by AtomicOutput and the
        // original stays as it was.
    }
}

} // namespace morvanta
