#include "tags/id3v2_writer.hpp"

#include "platform/bytes.hpp"
#include "platform/paths.hpp"
#include "tags/id3_frame_ids.hpp"
#include "tags/tag_fields.hpp"
#include "tags/utf8.hpp"
#include "tags/wav_id3_chunk.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvanta {

namespace {

constexpr std::string_view comment_language = "eng";
constexpr std::string_view cover_description = "Cover";
constexpr char latin1_encoding = 0;
constexpr char utf16_encoding = 1; // little-endian, after a byte order mark
constexpr char front_cover = 3;
constexpr std::uint64_t frame_header_size = 10;
constexpr std::uint64_t tag_header_size = 10;
// Left free after the frames, as taggers leave it, so that a later edit fits in place.
constexpr std::uint64_t padding_size = 1024;
constexpr std::uint64_t largest_tag_size = 0x0FFFFFFF; // what a synchsafe size can say
constexpr std::uint64_t largest_riff_size = 0xFFFFFFFF;

constexpr std::string_view cut_short = "a write error cut the tag short; the WAV keeps its audio "
                                       "without it";
constexpr std::string_view cut_short_and_kept =
    "a write error cut the tag short, and it could not be taken out";

bool is_latin1(std::string_view utf8) {
    Utf8CodePoints points(utf8);
    while (const std::optional<char32_t> point = points.next()) {
        if (*point > 0xFF) {
            return false;
        }
    }
    return true;
}

std::string utf8_of(std::u32string_view points) {
    std::string text;
    for (const char32_t point : points) {
        append_utf8(text, point);
    }
    return text;
}

// Counts what a frame body takes, so that its header can give the size before the body.
class ByteCounter {
  public:
    void put(char /*byte*/) { ++count_; }
    void put(std::string_view bytes) { count_ += bytes.size(); }
    std::uint64_t count() const { return count_; }

  private:
    std::uint64_t count_ = 0;
};

// Writes through a buffer of fixed size; large pieces go straight through.
class BufferedWriter {
  public:
    explicit BufferedWriter(std::ostream& out) : out_(out) { buffer_.reserve(capacity); }

    void put(char byte) {
        if (buffer_.size() == capacity) {
            flush();
        }
        buffer_ += byte;
    }
    void put(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > capacity) {
            flush();
        }
        if (bytes.size() >= capacity) {
            out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        } else {
            buffer_ += bytes;
        }
    }
    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

  private:
    static constexpr std::size_t capacity = std::size_t{1} << 16U;
    std::ostream& out_;
    std::string buffer_;
};

template <typename Sink> void put_utf16_unit(Sink& sink, std::uint32_t unit) {
    sink.put(static_cast<char>(unit & 0xFFU));
    sink.put(static_cast<char>(unit >> 8U));
}

// A byte order mark, then the text as little-endian UTF-16.
template <typename Sink> void put_utf16(Sink& sink, std::string_view utf8) {
    sink.put(std::string_view("\xFF\xFE", 2));
    Utf8CodePoints points(utf8);
    while (const std::optional<char32_t> point = points.next()) {
        if (*point >= 0x10000) {
            const std::uint32_t offset = *point - 0x10000;
            put_utf16_unit(sink, 0xD800U + (offset >> 10U));
            put_utf16_unit(sink, 0xDC00U + (offset & 0x3FFU));
        } else {
            put_utf16_unit(sink, *point);
        }
    }
}

// One byte a character; '?' for one beyond Latin-1, as a MIME type never holds.
template <typename Sink> void put_latin1(Sink& sink, std::string_view utf8) {
    Utf8CodePoints points(utf8);
    while (const std::optional<char32_t> point = points.next()) {
        sink.put(*point <= 0xFF ? static_cast<char>(*point) : '?');
    }
}

enum class FrameKind { text, comment, picture };

// One frame of the tag, still to be written: its text is the field's value (the MIME type of a
// picture), viewed where it lies.
struct PlannedFrame {
    std::string_view id;
    FrameKind kind = FrameKind::text;
    std::string_view text;
    bool latin1 = false;   // a text frame in Latin-1 rather than UTF-16
    std::string_view data; // a picture's bytes
};

template <typename Sink> void put_frame_body(Sink& sink, const PlannedFrame& frame) {
    switch (frame.kind) {
    case FrameKind::text:
        if (frame.latin1) {
            sink.put(latin1_encoding);
            put_latin1(sink, frame.text);
        } else {
            sink.put(utf16_encoding);
            put_utf16(sink, frame.text);
        }
        break;
    case FrameKind::comment:
        sink.put(utf16_encoding);
        sink.put(comment_language);
        put_utf16(sink, ""); // no description: the comment that players show
        sink.put(std::string_view("\0\0", 2));
        put_utf16(sink, frame.text);
        break;
    case FrameKind::picture:
        sink.put(utf16_encoding);
        put_latin1(sink, frame.text);
        sink.put('\0');
        sink.put(front_cover);
        put_utf16(sink, cover_description);
        sink.put(std::string_view("\0\0", 2));
        sink.put(frame.data);
        break;
    }
}

std::uint64_t body_size(const PlannedFrame& frame) {
    ByteCounter counter;
    put_frame_body(counter, frame);
    return counter.count();
}

// What ID3v2.3 keeps of a date, which it splits in three: "2024-05-01T10:30" gives the year
// 2024, the day 0105 and the time 1030 (TagLib's reading of the same frames joins them again).
// A date too short to hold a year is kept whole as the year, since that is all the version has.
struct DateFrames {
    std::string year;
    std::string day;
    std::string time;
};

DateFrames date_frames(std::string_view date) {
    std::u32string points; // the first sixteen are all that count
    Utf8CodePoints reader(date);
    while (points.size() < 16) {
        const std::optional<char32_t> point = reader.next();
        if (!point) {
            break;
        }
        points.push_back(*point);
    }
    DateFrames frames;
    if (points.size() < 4) {
        frames.year = std::string(date);
        return frames;
    }
    const std::u32string_view all(points);
    frames.year = utf8_of(all.substr(0, 4));
    if (points.size() >= 10 && points[4] == '-' && points[7] == '-') {
        frames.day = utf8_of(std::u32string(all.substr(8, 2)) + std::u32string(all.substr(5, 2)));
        if (points.size() >= 16 && points[10] == 'T' && points[13] == ':') {
            frames.time =
                utf8_of(std::u32string(all.substr(11, 2)) + std::u32string(all.substr(14, 2)));
        }
    }
    return frames;
}

// The frames for the record, in field-table order, then the picture. The date's frames view
// date, which holds what the version keeps of it.
std::vector<PlannedFrame> plan_frames(const Metadata& metadata, const CoverPicture* picture,
                                      DateFrames& date) {
    std::vector<PlannedFrame> frames;
    for (const TagField& field : TAG_FIELDS) {
        const std::string* value = metadata.find(field.key);
        if (value == nullptr) {
            continue;
        }
        if (field.frame_id == id3_frame_ids::date) {
            date = date_frames(*value);
            for (const auto& [id, text] : {std::pair{id3_frame_ids::year, &date.year},
                                           std::pair{id3_frame_ids::day, &date.day},
                                           std::pair{id3_frame_ids::time, &date.time}}) {
                if (!text->empty()) {
                    frames.push_back({id, FrameKind::text, *text, is_latin1(*text), {}});
                }
            }
        } else {
            const FrameKind kind =
                field.frame_id == id3_frame_ids::comment ? FrameKind::comment : FrameKind::text;
            frames.push_back({field.frame_id, kind, *value, false, {}});
        }
    }
    if (picture != nullptr) {
        frames.push_back(
            {id3_frame_ids::picture, FrameKind::picture, picture->mime_type, false, picture->data});
    }
    return frames;
}

std::string le32_bytes(std::uint64_t value) {
    return {static_cast<char>(value & 0xFFU), static_cast<char>((value >> 8U) & 0xFFU),
            static_cast<char>((value >> 16U) & 0xFFU), static_cast<char>((value >> 24U) & 0xFFU)};
}

std::string be32_bytes(std::uint64_t value) {
    return {static_cast<char>((value >> 24U) & 0xFFU), static_cast<char>((value >> 16U) & 0xFFU),
            static_cast<char>((value >> 8U) & 0xFFU), static_cast<char>(value & 0xFFU)};
}

std::string synchsafe_bytes(std::uint64_t value) {
    return {static_cast<char>((value >> 21U) & 0x7FU), static_cast<char>((value >> 14U) & 0x7FU),
            static_cast<char>((value >> 7U) & 0x7FU), static_cast<char>(value & 0x7FU)};
}

// Takes the file back to its length and header before the tag, after a write that fell short.
// Cutting back needs no room on the disk, so it works where the writing did not.
bool undo_append(const std::string& wav_file_path, std::uintmax_t length,
                 const std::array<char, riff_wave_header_size>& header) {
    std::error_code error;
    std::filesystem::resize_file(path_from_utf8(wav_file_path), length, error);
    if (error) {
        return false;
    }
    std::fstream file(path_from_utf8(wav_file_path),
                      std::ios::binary | std::ios::in | std::ios::out);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.close();
    return !file.fail();
}

} // namespace

void append_id3v2_tag(const std::string& wav_file_path, const Metadata& metadata,
                      const CoverPicture* picture) {
    // The messages name no file: the conversion writes into a temporary file whose name means
    // nothing to the user, and the warning stands in the file's own report anyway.
    std::fstream file(path_from_utf8(wav_file_path),
                      std::ios::binary | std::ios::in | std::ios::out);
    if (!file) {
        throw Id3WriteFailure("the file cannot be opened");
    }
    std::array<char, riff_wave_header_size> header{};
    file.read(header.data(), static_cast<std::streamsize>(header.size()));
    if (file.bad()) {
        throw Id3WriteFailure("the file cannot be read");
    }
    if (file.gcount() != static_cast<std::streamsize>(header.size()) ||
        !is_riff_wave_header(header)) {
        throw Id3WriteFailure("the file is not a WAV file");
    }
    file.clear();
    if (!file.seekg(0, std::ios::end)) {
        throw Id3WriteFailure("the file cannot be read");
    }
    const auto length = static_cast<std::uint64_t>(file.tellg());
    const std::optional<WavChunkView> chunks =
        view_chunks_like_taglib(file, static_cast<std::streamoff>(length));
    if (!chunks) {
        throw Id3WriteFailure("the file cannot be read");
    }
    if (chunks->id3_chunk_found) {
        throw Id3WriteFailure("the file already has an ID3v2 tag");
    }
    // A tag after bytes that are no chunk would stand where no reader looks.
    if (static_cast<std::uint64_t>(chunks->walk_end) != length) {
        throw Id3WriteFailure("the file's chunks do not run to its end");
    }

    DateFrames date;
    const std::vector<PlannedFrame> frames = plan_frames(metadata, picture, date);
    std::vector<std::uint64_t> sizes;
    std::uint64_t tag_size = padding_size;
    for (const PlannedFrame& frame : frames) {
        sizes.push_back(body_size(frame));
        tag_size += frame_header_size + sizes.back();
    }
    if (tag_size > largest_tag_size) {
        throw Id3WriteFailure("the tag would be larger than ID3v2 allows");
    }
    // A file that ends on an odd byte lacks the last chunk's pad byte: it comes first.
    const std::uint64_t pad_before = length % 2;
    const std::uint64_t chunk_size = tag_header_size + tag_size;
    const std::uint64_t new_length = length + pad_before + 8 + chunk_size + chunk_size % 2;
    if (new_length - 8 > largest_riff_size) {
        throw Id3WriteFailure("the WAV would grow past the 4 GiB a RIFF file can hold");
    }

    file.clear();
    if (!file.seekp(static_cast<std::streamoff>(length))) {
        throw Id3WriteFailure("the file cannot be written");
    }
    BufferedWriter out(file);
    if (pad_before != 0) {
        out.put('\0');
    }
    out.put("id3 ");
    out.put(le32_bytes(chunk_size));
    out.put(std::string_view("ID3\x03\x00\x00", 6));
    out.put(synchsafe_bytes(tag_size));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        out.put(frames[i].id);
        out.put(be32_bytes(sizes[i]));
        out.put(std::string_view("\0\0", 2));
        put_frame_body(out, frames[i]);
    }
    out.put(std::string(padding_size + chunk_size % 2, '\0'));
    out.flush();
    // The header last: until it counts the new chunk, a reader sees the file as it was.
    if (file) {
        file.seekp(4);
        file.write(le32_bytes(new_length - 8).data(), 4);
    }
    file.close();
    if (file.fail()) {
        throw Id3WriteFailure(std::string(
            undo_append(wav_file_path, length, header) ? cut_short : cut_short_and_kept));
    }
}

} // namespace morvanta
