#include "tags/wav_id3_chunk.hpp"

#include "platform/bytes.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#ifdef MORVANTA_HAVE_ZLIB
#include <zlib.h>
#endif

namespace morvanta {

namespace {

constexpr auto riff_header_size = static_cast<std::streamoff>(riff_wave_header_size);
constexpr std::streamoff chunk_header_size = 8;
constexpr std::streamoff id3_header_size = 10;
constexpr std::string_view upper_case_id3 = "ID3 ";
constexpr std::string_view lower_case_id3 = "id3 ";

// TagLib stops its chunk list at an id with a byte outside 32..127; so do we, so that both walks
// see the same chunks.
bool is_chunk_id(std::string_view id) {
    return std::ranges::all_of(id, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 32 && byte <= 127;
    });
}

// Calls visit(position, id, size) for each top-level chunk in the order TagLib 1.13 walks them:
// bounded by the real file length, stopping at an invalid id or a chunk that runs past the end,
// and skipping a pad byte the way TagLib does. visit returns false to stop. Returns where the
// walk ended (the end of the last chunk it took), or nullopt on an I/O failure.
template <typename Visit>
std::optional<std::streamoff> walk_chunks_like_taglib(std::istream& file, std::streamoff length,
                                                      Visit&& visit) {
    std::streamoff position = riff_header_size;
    while (position + chunk_header_size <= length) {
        std::array<char, chunk_header_size> header{};
        if (!file.seekg(position) || !file.read(header.data(), header.size())) {
            return std::nullopt;
        }
        const std::string_view id(header.data(), 4);
        const std::streamoff size =
            le32(std::span<const char, chunk_header_size>(header).subspan<4, 4>());
        if (!is_chunk_id(id) || position + chunk_header_size + size > length) {
            return position;
        }
        if (!visit(position, id, size)) {
            return position;
        }
        position += chunk_header_size + size;
        if (position % 2 == 1 && position < length) {
            // TagLib skips the pad byte after an odd size when it is zero, or when a valid
            // chunk id follows it (some writers put junk there); otherwise it takes the next
            // chunk to start right away, as written by tools that leave the pad out.
            std::array<char, 5> after{};
            if (!file.seekg(position)) {
                return std::nullopt;
            }
            file.read(after.data(), after.size());
            const std::streamsize got = file.gcount();
            if (file.bad()) {
                return std::nullopt;
            }
            file.clear();
            if (after[0] == 0 || (got == 5 && is_chunk_id(std::string_view(after.data() + 1, 4)))) {
                ++position;
            }
        }
    }
    return position;
}

// Where the ID3v2 tag that TagLib reads begins (in the first "ID3 " or "id3 " chunk); the
// stream is left ready to seek there.
std::optional<std::streamoff> taglib_id3_tag_start(std::istream& file, std::streamoff length) {
    std::optional<std::streamoff> tag_start;
    walk_chunks_like_taglib(
        file, length, [&](std::streamoff position, std::string_view id, std::streamoff /*size*/) {
            if (id == upper_case_id3 || id == lower_case_id3) {
                tag_start = position + chunk_header_size;
                return false; // the first one is TagLib's
            }
            return true;
        });
    file.clear();
    return tag_start;
}

} // namespace

std::optional<WavChunkView> view_chunks_like_taglib(std::istream& file, std::streamoff length) {
    WavChunkView view;
    const std::optional<std::streamoff> end = walk_chunks_like_taglib(
        file, length, [&](std::streamoff /*position*/, std::string_view id, std::streamoff) {
            view.id3_chunk_found =
                view.id3_chunk_found || id == upper_case_id3 || id == lower_case_id3;
            return true;
        });
    file.clear();
    if (!end) {
        return std::nullopt;
    }
    view.walk_end = *end;
    return view;
}

namespace {

constexpr std::size_t frame_header_size = 10;
constexpr std::size_t inflate_block = std::size_t{64} * 1024;

std::uint32_t synchsafe_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 7U) | (static_cast<unsigned char>(bytes[at + i]) & 0x7FU);
    }
    return value;
}

// ID3v2 unsynchronisation undone: the zero inserted after every 0xFF taken out again.
std::string resynchronised(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && i + 1 < bytes.size() &&
            bytes[i + 1] == 0) {
            ++i;
        }
    }
    return out;
}

bool is_frame_id(std::string_view id) {
    return id.size() == 4 && std::ranges::all_of(id, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// How many bytes the zlib stream would inflate to, counted in a fixed buffer up to just past
// limit. TagLib keeps what it inflated until the stream ends or breaks, so a broken stream
// counts as far as it goes.
std::uint64_t inflated_size(std::string_view compressed, std::uint64_t limit) {
#ifdef MORVANTA_HAVE_ZLIB
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return 0;
    }
    std::vector<unsigned char> out(inflate_block);
    std::uint64_t total = 0;
    std::size_t offered = 0;
    int status = Z_OK;
    do {
        if (stream.avail_in == 0 && offered < compressed.size()) {
            const std::size_t piece = std::min<std::size_t>(compressed.size() - offered, 1U << 30U);
            stream.next_in =
                reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offered));
            stream.avail_in = static_cast<uInt>(piece);
            offered += piece;
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        total += out.size() - stream.avail_out;
    } while (status == Z_OK && total <= limit);
    inflateEnd(&stream);
    return total;
#else
    std::ignore = compressed;
    std::ignore = limit;
    return 0;
#endif
}

// The frames of a tag body as TagLib 1.13 walks them (ID3v2::Tag::parse), with the patches for
// the compressed ones that must not be inflated. body_offset is where body starts in the file.
std::vector<BytePatch> compressed_frame_patches(std::string_view body, unsigned version,
                                                bool extended_header, std::int64_t body_offset,
                                                const std::vector<std::string_view>& kept_ids) {
    std::vector<BytePatch> patches;
    std::size_t position = 0;
    if (extended_header && body.size() >= 4) {
        // TagLib reads this size as synchsafe and as covering the whole extended header.
        const std::size_t extended_size = synchsafe_u32(body, 0);
        if (extended_size > body.size()) {
            return patches;
        }
        position = extended_size;
    }
    std::uint64_t inflated_total = 0;
    while (position + frame_header_size < body.size()) {
        if (body[position] == 0) {
            break; // padding
        }
        const std::string_view id = body.substr(position, 4);
        std::size_t size =
            version == 4 ? synchsafe_u32(body, position + 4) : big_endian_at(body, position + 4, 4);
        if (version == 4 && size > 127 &&
            !is_frame_id(body.substr(std::min(body.size(), position + size + 10), 4))) {
            // TagLib's allowance for writers that put 2.3 sizes into 2.4 tags.
            const std::size_t plain = big_endian_at(body, position + 4, 4);
            if (is_frame_id(body.substr(std::min(body.size(), position + plain + 10), 4))) {
                size = plain;
            }
        }
        if (!is_frame_id(id) || size == 0 || size > body.size() - position - frame_header_size) {
            break;
        }
        const auto flags = static_cast<unsigned char>(body[position + 9]);
        const bool compressed = version == 4 ? (flags & 0x08U) != 0 : (flags & 0x80U) != 0;
        const bool encrypted = version == 4 ? (flags & 0x04U) != 0 : (flags & 0x40U) != 0;
        if (compressed && !encrypted) {
            std::string_view data = body.substr(position + frame_header_size, size);
            std::string decoded;
            if (version == 4 && (flags & 0x02U) != 0) {
                decoded = resynchronised(data);
                data = decoded;
            }
            // The inflated length that the frame declares comes first; TagLib does not trust it
            // and neither can we.
            const std::string_view stream = data.size() > 4 ? data.substr(4) : std::string_view();
            const std::uint64_t room = max_inflated_frame_bytes - inflated_total;
            const bool kept = std::ranges::find(kept_ids, id) != kept_ids.end();
            const std::uint64_t inflated = kept ? inflated_size(stream, room) : room + 1;
            if (inflated > room) {
                std::string header(body.substr(position, frame_header_size));
                header.replace(0, 4, "ZZZZ"); // no frame of that id means anything to a reader
                header[8] = 0;
                header[9] = 0;
                patches.push_back({body_offset + static_cast<std::int64_t>(position), header});
            } else {
                inflated_total += inflated;
            }
        }
        position += frame_header_size + size;
    }
    return patches;
}

} // namespace

std::vector<BytePatch> oversized_compressed_frames(const std::string& wav_file_path,
                                                   const std::vector<std::string_view>& kept_ids) {
    try {
        std::ifstream file(path_from_utf8(wav_file_path), std::ios::binary);
        if (!file || !file.seekg(0, std::ios::end)) {
            return {};
        }
        const std::streamoff length = file.tellg();
        const std::optional<std::streamoff> tag_start = taglib_id3_tag_start(file, length);
        std::array<char, id3_header_size> header{};
        if (!tag_start || !file.seekg(*tag_start) || !file.read(header.data(), header.size())) {
            return {};
        }
        const std::string_view head(header.data(), header.size());
        const auto version = static_cast<unsigned char>(head[3]);
        const auto flags = static_cast<unsigned char>(head[5]);
        if (head.substr(0, 3) != "ID3" || (version != 3 && version != 4)) {
            return {};
        }
        // TagLib reads the size the header gives, within what the file holds.
        const std::streamoff body_start = *tag_start + id3_header_size;
        const std::streamoff body_size =
            std::min<std::streamoff>(synchsafe_u32(head, 6), length - body_start);
        std::string body(static_cast<std::size_t>(std::max<std::streamoff>(body_size, 0)), '\0');
        if (!file.read(body.data(), static_cast<std::streamsize>(body.size()))) {
            return {};
        }
        if (version == 3 && (flags & 0x80U) != 0) {
            // The frames of a wholly unsynchronised tag do not lie where the file has them;
            // rather than map them back, the whole tag is hidden when one of them must go.
            const std::string decoded = resynchronised(body);
            if (compressed_frame_patches(decoded, version, (flags & 0x40U) != 0, 0, kept_ids)
                    .empty()) {
                return {};
            }
            return {{*tag_start, "XXX"}};
        }
        return compressed_frame_patches(body, version, (flags & 0x40U) != 0, body_start, kept_ids);
    } catch (const std::exception&) {
        // Only allocation or a failed read can throw, and the reading that follows meets the same
        // failure: nothing to hide is the answer.
        return {};
    }
}

namespace {

// The tag's body as TagLib sees it, read piece by piece: a 2.2 or 2.3 tag unsynchronised as a
// whole is resynchronised on the way, so that frame sizes and positions mean what they say.
class TagBodyReader {
  public:
    TagBodyReader(std::istream& file, std::streamoff start, std::uint64_t raw_length,
                  bool resynchronise)
        : file_(file), start_(start), raw_length_(raw_length), resynchronise_(resynchronise) {
        length_ = resynchronise_ ? count_decoded() : raw_length_;
        rewind();
    }

    std::uint64_t length() const { return length_; }
    std::uint64_t position() const { return position_; }

    // Appends the next count bytes to out; false when they cannot all be read.
    bool read(std::size_t count, std::string& out) {
        if (count > length_ - std::min(position_, length_)) {
            return false;
        }
        if (!resynchronise_) {
            const std::size_t at = out.size();
            out.resize(at + count);
            if (!file_.seekg(start_ + static_cast<std::streamoff>(position_)) ||
                !file_.read(out.data() + at, static_cast<std::streamsize>(count))) {
                return false;
            }
            position_ += count;
            return true;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<char> byte = next_decoded();
            if (!byte) {
                return false;
            }
            out.push_back(*byte);
        }
        return true;
    }

    // Moves count bytes on without keeping them.
    bool skip(std::uint64_t count) {
        if (count > length_ - std::min(position_, length_)) {
            return false;
        }
        if (!resynchronise_) {
            position_ += count;
            return true;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!next_decoded()) {
                return false;
            }
        }
        return true;
    }

    // The count bytes that lie ahead bytes on, without moving (fewer at the end).
    std::string peek_at(std::uint64_t ahead, std::size_t count) {
        std::string bytes;
        const std::uint64_t left = length_ - std::min(position_, length_);
        if (ahead >= left) {
            return bytes;
        }
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, left - ahead));
        if (!resynchronise_) {
            bytes.resize(count);
            file_.clear();
            if (!file_.seekg(start_ + static_cast<std::streamoff>(position_ + ahead)) ||
                !file_.read(bytes.data(), static_cast<std::streamsize>(count))) {
                bytes.clear();
            }
            return bytes;
        }
        const std::uint64_t at = position_;
        const std::uint64_t raw_at = raw_position_;
        const bool after_ff = after_ff_;
        if (skip(ahead)) {
            std::ignore = read(count, bytes);
        }
        position_ = at;
        raw_position_ = raw_at;
        after_ff_ = after_ff;
        return bytes;
    }

  private:
    static constexpr std::size_t block = std::size_t{1} << 16U;

    void rewind() {
        position_ = 0;
        raw_position_ = 0;
        after_ff_ = false;
        buffer_.clear();
        buffered_from_ = 0;
    }

    std::optional<char> next_raw() {
        if (raw_position_ >= raw_length_) {
            return std::nullopt;
        }
        if (raw_position_ < buffered_from_ || raw_position_ >= buffered_from_ + buffer_.size()) {
            buffer_.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(block, raw_length_ - raw_position_)));
            file_.clear();
            if (!file_.seekg(start_ + static_cast<std::streamoff>(raw_position_)) ||
                !file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()))) {
                buffer_.clear();
                return std::nullopt;
            }
            buffered_from_ = raw_position_;
        }
        return buffer_[static_cast<std::size_t>(raw_position_++ - buffered_from_)];
    }

    // The zero that unsynchronisation put after a 0xFF is taken out again.
    std::optional<char> next_decoded() {
        std::optional<char> byte = next_raw();
        if (byte && after_ff_ && *byte == 0) {
            after_ff_ = false;
            byte = next_raw();
        }
        if (byte) {
            after_ff_ = static_cast<unsigned char>(*byte) == 0xFF;
            ++position_;
        }
        return byte;
    }

    std::uint64_t count_decoded() {
        std::uint64_t count = 0;
        while (next_decoded()) {
            ++count;
        }
        return count;
    }

    std::istream& file_;
    std::streamoff start_;
    std::uint64_t raw_length_;
    bool resynchronise_;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t raw_position_ = 0;
    bool after_ff_ = false;
    std::string buffer_;
    std::uint64_t buffered_from_ = 0;
};

// TagLib's new names for the 2.2 frames that matter here.
std::string_view id_as_taglib_reads(std::string_view id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> renamed{{
        {"TT2", "TIT2"},
        {"TP1", "TPE1"},
        {"TP2", "TPE2"},
        {"TAL", "TALB"},
        {"TYE", "TYER"},
        {"TCO", "TCON"},
        {"TRK", "TRCK"},
        {"TCM", "TCOM"},
        {"COM", "COMM"},
        {"PIC", "APIC"},
    }};
    for (const auto& [old_id, new_id] : renamed) {
        if (id == old_id) {
            return new_id;
        }
    }
    return id;
}

bool is_frame_id_of(std::string_view id, unsigned version) {
    return id.size() == (version == 2 ? 3U : 4U) && std::ranges::all_of(id, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// The frames that choose takes, header and data, in tag order; walked as TagLib 1.13 walks
// them (ID3v2::Tag::parse).
std::string chosen_frames(TagBodyReader& body, unsigned version, bool extended_header,
                          const FrameChoice& choose, std::vector<std::string>& taken_ids) {
    const std::size_t header_size = version == 2 ? 6 : frame_header_size;
    std::string frames;
    if (extended_header && version > 2) {
        const std::string size_bytes = body.peek_at(0, 4);
        // TagLib reads this size as synchsafe and as covering the whole extended header.
        if (size_bytes.size() < 4 || !body.skip(synchsafe_u32(size_bytes, 0))) {
            return frames;
        }
    }
    while (body.position() + header_size < body.length()) {
        std::string header;
        if (!body.read(header_size, header) || header[0] == 0) {
            break; // padding, or the end
        }
        const std::string_view id(header.data(), version == 2 ? 3 : 4);
        std::uint64_t size = version == 2   ? big_endian_at(header, 3, 3)
                             : version == 4 ? synchsafe_u32(header, 4)
                                            : big_endian_at(header, 4, 4);
        if (version == 4 && size > 127 && !is_frame_id(body.peek_at(size, 4))) {
            // TagLib's allowance for writers that put 2.3 sizes into 2.4 tags.
            const std::uint64_t plain = big_endian_at(header, 4, 4);
            if (is_frame_id(body.peek_at(plain, 4))) {
                size = plain;
            }
        }
        if (!is_frame_id_of(id, version) || size == 0 || size > body.length() - body.position()) {
            break;
        }
        const bool taken = choose(id_as_taglib_reads(id), size);
        if (taken) {
            taken_ids.emplace_back(id);
            frames += header;
            if (!body.read(static_cast<std::size_t>(size), frames)) {
                break;
            }
        } else if (!body.skip(size)) {
            break;
        }
    }
    return frames;
}

std::string synchsafe_bytes(std::uint32_t value) {
    return {static_cast<char>((value >> 21U) & 0x7FU), static_cast<char>((value >> 14U) & 0x7FU),
            static_cast<char>((value >> 7U) & 0x7FU), static_cast<char>(value & 0x7FU)};
}

std::string le32_bytes(std::uint32_t value) {
    return {static_cast<char>(value & 0xFFU), static_cast<char>((value >> 8U) & 0xFFU),
            static_cast<char>((value >> 16U) & 0xFFU), static_cast<char>(value >> 24U)};
}

} // namespace

std::optional<std::string> wav_with_chosen_frames(const std::string& wav_file_path,
                                                  const FrameChoice& choose) {
    std::ifstream file(path_from_utf8(wav_file_path), std::ios::binary);
    return wav_with_chosen_frames(file, choose);
}

std::optional<std::string> wav_with_chosen_frames(std::istream& file, const FrameChoice& choose) {
    try {
        file.clear();
        if (!file || !file.seekg(0, std::ios::end)) {
            return std::nullopt;
        }
        const std::streamoff length = file.tellg();
        const std::optional<std::streamoff> tag_start = taglib_id3_tag_start(file, length);
        std::array<char, id3_header_size> header{};
        if (!tag_start || !file.seekg(*tag_start) || !file.read(header.data(), header.size())) {
            return std::nullopt;
        }
        const std::string_view head(header.data(), header.size());
        const auto version = static_cast<unsigned char>(head[3]);
        const auto flags = static_cast<unsigned char>(head[5]);
        if (head.substr(0, 3) != "ID3" || version < 2 || version > 4) {
            return std::nullopt;
        }
        // TagLib reads the size the header gives, within what the file holds.
        const std::streamoff body_start = *tag_start + id3_header_size;
        const std::streamoff body_size =
            std::min<std::streamoff>(synchsafe_u32(head, 6), length - body_start);
        if (body_size <= 0) {
            return std::nullopt;
        }
        TagBodyReader body(file, body_start, static_cast<std::uint64_t>(body_size),
                           version <= 3 && (flags & 0x80U) != 0);
        std::vector<std::string> taken_ids;
        std::string frames = chosen_frames(body, version, (flags & 0x40U) != 0, choose, taken_ids);
        constexpr std::size_t largest_synchsafe = 0x0FFFFFFF;
        if (frames.empty() || frames.size() > largest_synchsafe) {
            return std::nullopt;
        }
        if (version > 2) {
            const std::vector<std::string_view> kept(taken_ids.begin(), taken_ids.end());
            for (const BytePatch& patch :
                 compressed_frame_patches(frames, version, false, 0, kept)) {
                frames.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(),
                               patch.bytes);
            }
        }
        const auto tag_size = static_cast<std::uint32_t>(id3_header_size + frames.size());
        // Sized once: the frames may be megabytes, and TagLib is yet to read them.
        std::string wav;
        wav.reserve(riff_wave_header_size + chunk_header_size + tag_size + 1);
        wav += "RIFF" + le32_bytes(tag_size + (tag_size & 1U) + 12) + "WAVE" + "id3 " +
               le32_bytes(tag_size);
        wav += std::string("ID3") + static_cast<char>(version) + '\0' + '\0' +
               synchsafe_bytes(static_cast<std::uint32_t>(frames.size()));
        wav += frames;
        if ((tag_size & 1U) != 0) {
            wav += '\0';
        }
        return wav;
    } catch (const std::exception&) {
        // Only allocation or a failed read can throw: a tag that cannot be gathered is no tag,
        // and the reader goes on with the INFO fields and the cover files.
        return std::nullopt;
    }
}

} // namespace morvanta
