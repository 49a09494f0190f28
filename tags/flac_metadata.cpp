#include "tags/flac_metadata.hpp"

#include "platform/bytes.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "tags/tag_fields.hpp"

#include <FLAC/format.h>
#include <FLAC/metadata.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <istream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace morvanta {

namespace {

// Every metadata block's length is a 24-bit field.
constexpr std::size_t max_block_length = (std::size_t{1} << 24) - 1;
// What the flac tool leaves by default, so that later tag edits need no rewrite of the file.
constexpr unsigned padding_after_rewrite = 8192;

struct IteratorDeleter {
    void operator()(FLAC__Metadata_Iterator* iterator) const {
        FLAC__metadata_iterator_delete(iterator);
    }
};
using Iterator = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;

struct BlockDeleter {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

std::string chain_error(FLAC__Metadata_Chain* chain, std::string_view step) {
    const FLAC__Metadata_ChainStatus status = FLAC__metadata_chain_status(chain);
    return std::string(step) + ": " + FLAC__Metadata_ChainStatusString[status];
}

Iterator first_block(FLAC__Metadata_Chain* chain) {
    Iterator iterator(FLAC__metadata_iterator_new());
    if (!iterator) {
        throw std::bad_alloc();
    }
    FLAC__metadata_iterator_init(iterator.get(), chain);
    return iterator;
}

// The first block of the given type, or nullptr.
FLAC__StreamMetadata* find_block(FLAC__Metadata_Chain* chain, FLAC__MetadataType type) {
    const Iterator iterator = first_block(chain);
    do {
        if (FLAC__metadata_iterator_get_block_type(iterator.get()) == type) {
            return FLAC__metadata_iterator_get_block(iterator.get());
        }
    } while (FLAC__metadata_iterator_next(iterator.get()));
    return nullptr;
}

std::uint32_t byte_at(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

ImageGeometry png_geometry(std::string_view png) {
    // Signature (8), IHDR length (4) and type (4), then width, height, bit depth, colour type.
    if (png.size() < 26 || png.substr(12, 4) != "IHDR") {
        return {};
    }
    ImageGeometry geometry{big_endian_at(png, 16, 4), big_endian_at(png, 20, 4), 0, 0};
    const std::uint32_t bit_depth = byte_at(png, 24);
    switch (byte_at(png, 25)) {
    case 0: // grey
        geometry.depth = bit_depth;
        break;
    case 2: // RGB
        geometry.depth = bit_depth * 3;
        break;
    case 3: { // indexed: palette entries are always 8-bit RGB; count them from PLTE
        geometry.depth = 24;
        std::size_t at = 8;
        while (at + 8 <= png.size()) {
            const std::uint32_t length = big_endian_at(png, at, 4);
            const std::string_view type = png.substr(at + 4, 4);
            if (type == "PLTE") {
                geometry.colors = length / 3;
                break;
            }
            if (type == "IDAT" || type == "IEND") {
                break;
            }
            at += std::size_t{12} + length; // length, type, data, CRC
        }
        break;
    }
    case 4: // grey + alpha
        geometry.depth = bit_depth * 2;
        break;
    case 6: // RGBA
        geometry.depth = bit_depth * 4;
        break;
    default:
        return {};
    }
    return geometry;
}

ImageGeometry jpeg_geometry(std::string_view jpeg) {
    std::size_t at = 2; // past SOI
    while (at + 4 <= jpeg.size()) {
        if (byte_at(jpeg, at) != 0xFF) {
            return {};
        }
        const std::uint32_t marker = byte_at(jpeg, at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length field
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) { // end of image or start of scan: no frame header
            return {};
        }
        const std::uint32_t length = big_endian_at(jpeg, at + 2, 2);
        const bool frame_header =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame_header) {
            // Precision, height, width, component count.
            if (length < 8 || at + 10 > jpeg.size()) {
                return {};
            }
            return {big_endian_at(jpeg, at + 7, 2), big_endian_at(jpeg, at + 5, 2),
                    byte_at(jpeg, at + 4) * byte_at(jpeg, at + 9), 0};
        }
        if (length < 2) {
            return {};
        }
        at += 2 + std::size_t{length};
    }
    return {};
}

std::vector<std::string> values_named(const FLAC__StreamMetadata& block, std::string_view name) {
    std::vector<std::string> values;
    const FLAC__StreamMetadata_VorbisComment& comments = block.data.vorbis_comment;
    for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
        const std::string_view text(reinterpret_cast<const char*>(entry.entry), entry.length);
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos &&
            equal_ignoring_ascii_case(text.substr(0, equals), name)) {
            values.emplace_back(text.substr(equals + 1));
        }
    }
    return values;
}

CoverPicture picture_of(const FLAC__StreamMetadata& block) {
    const FLAC__StreamMetadata_Picture& picture = block.data.picture;
    return CoverPicture{picture.mime_type, std::string(reinterpret_cast<const char*>(picture.data),
                                                       picture.data_length)};
}

// libFLAC's I/O callbacks over a std::istream, for reading only.
std::size_t stream_read(void* destination, std::size_t size, std::size_t count,
                        FLAC__IOHandle handle) {
    auto& in = *static_cast<std::istream*>(handle);
    if (size == 0 || count == 0) {
        return 0;
    }
    in.read(static_cast<char*>(destination), static_cast<std::streamsize>(size * count));
    return static_cast<std::size_t>(in.gcount()) / size;
}

int stream_seek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    auto& in = *static_cast<std::istream*>(handle);
    in.clear();
    const std::ios::seekdir direction = whence == SEEK_CUR   ? std::ios::cur
                                        : whence == SEEK_END ? std::ios::end
                                                             : std::ios::beg;
    return in.seekg(static_cast<std::streamoff>(offset), direction) ? 0 : -1;
}

FLAC__int64 stream_tell(FLAC__IOHandle handle) {
    auto& in = *static_cast<std::istream*>(handle);
    // A read that reached the end leaves the stream failed, which tellg would not look past.
    const bool at_end = in.eof() && !in.bad();
    if (at_end) {
        in.clear();
    }
    const FLAC__int64 position = in.tellg();
    if (at_end) {
        in.setstate(std::ios::eofbit);
    }
    return position;
}

int stream_at_end(FLAC__IOHandle handle) {
    return static_cast<std::istream*>(handle)->eof() ? 1 : 0;
}

constexpr FLAC__IOCallbacks stream_callbacks{stream_read, nullptr,       stream_seek,
                                             stream_tell, stream_at_end, nullptr};

// Passes over an ID3v2 tag that some taggers put before the "fLaC" marker; returns whether the
// marker follows.
bool read_to_first_block(std::istream& in) {
    std::array<char, 10> id3{};
    if (!in.read(id3.data(), id3.size())) {
        return false;
    }
    std::streamoff start = 0;
    if (std::string_view(id3.data(), 3) == "ID3") {
        std::streamoff size = 0;
        for (std::size_t i = 6; i < 10; ++i) {
            size = size << 7 | (id3[i] & 0x7F);
        }
        start = 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
    }
    std::array<char, 4> marker{};
    return in.seekg(start) && in.read(marker.data(), marker.size()) &&
           std::string_view(marker.data(), marker.size()) == "fLaC";
}

// A native FLAC stream of its own, in memory: the "fLaC" marker, STREAMINFO and the first
// VORBIS_COMMENT and PICTURE blocks of the stream that in reads, so that no later picture, nor
// any other block, is ever loaded; the others are passed over by their headers. Nullopt when in
// reads no native FLAC stream (Ogg FLAC). Throws std::runtime_error when a block that is taken
// cannot be read whole.
std::optional<std::string> native_blocks_carried(std::istream& in) {
    in.clear();
    if (!in.seekg(0) || !read_to_first_block(in)) {
        return std::nullopt;
    }
    std::vector<std::string> taken;
    bool comments_taken = false;
    bool picture_taken = false;
    for (bool first = true, last = false; !last && (!comments_taken || !picture_taken);
         first = false) {
        std::array<char, 4> header{};
        if (!in.read(header.data(), header.size())) {
            break; // the end, as libFLAC's iterator finds it
        }
        last = (header[0] & 0x80) != 0;
        const auto type = static_cast<FLAC__MetadataType>(header[0] & 0x7F);
        const std::uint32_t length =
            big_endian_at(std::string_view(header.data(), 4), 0, 4) & 0xFFFFFFU;
        const bool wanted = (type == FLAC__METADATA_TYPE_STREAMINFO && first) ||
                            (type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !comments_taken) ||
                            (type == FLAC__METADATA_TYPE_PICTURE && !picture_taken);
        if (!wanted) {
            in.seekg(length, std::ios::cur);
            continue;
        }
        std::string block(4 + std::size_t{length}, '\0');
        std::copy(header.begin(), header.end(), block.begin());
        if (!in.read(block.data() + 4, length)) {
            throw std::runtime_error("reading a FLAC metadata block");
        }
        comments_taken = comments_taken || type == FLAC__METADATA_TYPE_VORBIS_COMMENT;
        picture_taken = picture_taken || type == FLAC__METADATA_TYPE_PICTURE;
        taken.push_back(std::move(block));
    }
    std::string stream = "fLaC";
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const char last_flag = i + 1 == taken.size() ? '\x80' : '\0';
        taken[i][0] = static_cast<char>((taken[i][0] & 0x7F) | last_flag);
        stream += taken[i];
    }
    return stream;
}

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
// Start of image and the first marker's lead byte.
constexpr std::string_view jpeg_signature = "\xFF\xD8\xFF";

} // namespace

std::string_view image_mime_type(std::string_view image) {
    if (image.starts_with(png_signature)) {
        return "image/png";
    }
    if (image.starts_with(jpeg_signature)) {
        return "image/jpeg";
    }
    return {};
}

ImageGeometry read_image_geometry(std::string_view image) {
    if (image.starts_with(png_signature)) {
        return png_geometry(image);
    }
    if (image.starts_with("\xFF\xD8")) {
        return jpeg_geometry(image);
    }
    return {};
}

void FlacMetadata::ChainDeleter::operator()(FLAC__Metadata_Chain* chain) const {
    FLAC__metadata_chain_delete(chain);
}

FlacMetadata::FlacMetadata(std::istream& flac) : chain_(FLAC__metadata_chain_new()) {
    if (!chain_) {
        throw std::bad_alloc();
    }
    flac.clear();
    FourCC magic{};
    const bool ogg = flac.seekg(0) && flac.read(magic.data(), magic.size()) && is_ogg_page(magic);
    flac.clear();
    if (!flac.seekg(0)) {
        throw std::runtime_error("reading FLAC metadata: the stream cannot be read");
    }
    const bool read =
        ogg ? FLAC__metadata_chain_read_ogg_with_callbacks(chain_.get(), &flac, stream_callbacks)
            : FLAC__metadata_chain_read_with_callbacks(chain_.get(), &flac, stream_callbacks);
    if (!read) {
        throw std::runtime_error(chain_error(chain_.get(), "reading FLAC metadata"));
    }
}

FlacMetadata::FlacMetadata(const std::string& flac_path)
    : path_(flac_path), chain_(FLAC__metadata_chain_new()) {
    if (!chain_) {
        throw std::bad_alloc();
    }
    // Ogg FLAC carries the same metadata blocks; libFLAC reads them but cannot write them back.
    // libFLAC takes UTF-8 names; on Windows a long one needs its "\\?\" form.
    const std::string file_system_path = file_system_utf8(flac_path);
    const bool read = is_ogg_file(flac_path)
                          ? FLAC__metadata_chain_read_ogg(chain_.get(), file_system_path.c_str())
                          : FLAC__metadata_chain_read(chain_.get(), file_system_path.c_str());
    if (!read) {
        throw std::runtime_error(chain_error(chain_.get(), "reading FLAC metadata"));
    }
}

std::vector<std::string> FlacMetadata::comment_values(std::string_view name) const {
    const FLAC__StreamMetadata* block =
        find_block(chain_.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
    return block == nullptr ? std::vector<std::string>() : values_named(*block, name);
}

FlacTags FlacMetadata::tags() const {
    FlacTags tags;
    tags.first_picture = first_picture();
    if (const FLAC__StreamMetadata* block =
            find_block(chain_.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT)) {
        const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < comments.num_comments; ++i) {
            tags.comments.emplace_back(reinterpret_cast<const char*>(comments.comments[i].entry),
                                       comments.comments[i].length);
        }
    }
    return tags;
}

std::optional<CoverPicture> FlacMetadata::first_picture() const {
    const FLAC__StreamMetadata* block = find_block(chain_.get(), FLAC__METADATA_TYPE_PICTURE);
    if (block == nullptr) {
        return std::nullopt;
    }
    return picture_of(*block);
}

void FlacMetadata::set_comment(std::string_view name, std::string_view value) {
    FLAC__StreamMetadata* block = find_block(chain_.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr) {
        Block owned(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
        if (!owned) {
            throw std::bad_alloc();
        }
        // Right after STREAMINFO, where the flac tool puts it.
        const Iterator iterator = first_block(chain_.get());
        if (!FLAC__metadata_iterator_insert_block_after(iterator.get(), owned.get())) {
            throw std::runtime_error("adding a comment block");
        }
        block = owned.release();
    }
    std::string text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append("=").append(value);
    if (text.size() > max_block_length) {
        throw std::runtime_error("comment too long for a FLAC block");
    }
    const FLAC__StreamMetadata_VorbisComment_Entry entry{
        static_cast<FLAC__uint32>(text.size()), reinterpret_cast<FLAC__byte*>(text.data())};
    // all = true drops the field's later values; copy = true leaves text ours.
    if (!FLAC__metadata_object_vorbiscomment_replace_comment(block, entry, true, true)) {
        throw std::runtime_error("libFLAC refused the comment " + std::string(name));
    }
}

bool FlacMetadata::add_front_cover(const CoverPicture& picture) {
    if (picture.data.size() > max_block_length) {
        return false;
    }
    Block block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    if (!block) {
        throw std::bad_alloc();
    }
    FLAC__StreamMetadata_Picture& fields = block->data.picture;
    fields.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    std::string mime_type = picture.mime_type;
    // With copy = true libFLAC only reads the buffers passed to it.
    if (!FLAC__metadata_object_picture_set_mime_type(block.get(), mime_type.data(), true) ||
        !FLAC__metadata_object_picture_set_data(
            block.get(),
            const_cast<FLAC__byte*>(reinterpret_cast<const FLAC__byte*>(picture.data.data())),
            static_cast<FLAC__uint32>(picture.data.size()), true)) {
        throw std::bad_alloc();
    }
    const ImageGeometry geometry = read_image_geometry(picture.data);
    fields.width = geometry.width;
    fields.height = geometry.height;
    fields.depth = geometry.depth;
    fields.colors = geometry.colors;
    const char* violation = nullptr;
    if (!FLAC__format_picture_is_legal(&fields, &violation) || block->length > max_block_length) {
        return false;
    }
    const Iterator iterator = first_block(chain_.get());
    while (FLAC__metadata_iterator_next(iterator.get())) {
    }
    if (!FLAC__metadata_iterator_insert_block_after(iterator.get(), block.get())) {
        return false;
    }
    std::ignore = block.release(); // the chain owns it now
    return true;
}

void FlacMetadata::add_application_blocks(std::string_view id,
                                          const std::vector<std::string>& blocks) {
    const Iterator iterator = first_block(chain_.get());
    while (FLAC__metadata_iterator_next(iterator.get())) {
    }
    for (const std::string& data : blocks) {
        Block block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION));
        if (!block || id.size() != sizeof block->data.application.id) {
            throw std::runtime_error("making an application block");
        }
        std::copy(id.begin(), id.end(), block->data.application.id);
        // With copy = true libFLAC only reads the buffer passed to it.
        if (!FLAC__metadata_object_application_set_data(
                block.get(),
                const_cast<FLAC__byte*>(reinterpret_cast<const FLAC__byte*>(data.data())),
                static_cast<unsigned>(data.size()), true) ||
            block->length > max_block_length) {
            throw std::runtime_error("an application block too large");
        }
        // The iterator moves onto the new block, so the next one goes after it.
        if (!FLAC__metadata_iterator_insert_block_after(iterator.get(), block.get())) {
            throw std::runtime_error("adding an application block");
        }
        std::ignore = block.release(); // the chain owns it now
    }
}

void FlacMetadata::save() {
    if (path_.empty()) {
        throw std::runtime_error("FLAC metadata read from a stream cannot be saved");
    }
    // One padding block at the end, so that the new blocks can take their room from it.
    FLAC__metadata_chain_sort_padding(chain_.get());
    if (FLAC__metadata_chain_check_if_tempfile_needed(chain_.get(), true)) {
        Block padding(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
        if (!padding) {
            throw std::bad_alloc();
        }
        padding->length = padding_after_rewrite;
        const Iterator iterator = first_block(chain_.get());
        while (FLAC__metadata_iterator_next(iterator.get())) {
        }
        if (FLAC__metadata_iterator_get_block_type(iterator.get()) == FLAC__METADATA_TYPE_PADDING) {
            FLAC__metadata_iterator_get_block(iterator.get())->length += padding_after_rewrite;
        } else if (FLAC__metadata_iterator_insert_block_after(iterator.get(), padding.get())) {
            std::ignore = padding.release();
        }
    }
    const Iterator iterator = first_block(chain_.get());
    do {
        if (FLAC__metadata_iterator_get_block(iterator.get())->length > max_block_length) {
            throw std::runtime_error("FLAC metadata block too large");
        }
    } while (FLAC__metadata_iterator_next(iterator.get()));
    // When the blocks outgrow the padding, libFLAC rewrites the whole file into this copy and
    // renames it over the original.
    const RemovedOnInterrupt rewrite_copy(path_ + ".metadata_edit");
    // Padding in use, file permissions kept: only the metadata of the file is rewritten.
    if (!FLAC__metadata_chain_write(chain_.get(), true, true)) {
        throw std::runtime_error(chain_error(chain_.get(), "writing FLAC metadata"));
    }
}

std::optional<std::string_view> FlacTags::first_value(std::string_view name) const {
    for (const std::string& comment : comments) {
        const std::string_view text(comment);
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos &&
            equal_ignoring_ascii_case(text.substr(0, equals), name)) {
            return text.substr(equals + 1);
        }
    }
    return std::nullopt;
}

FlacTags read_flac_tags(std::istream& flac) {
    if (std::optional<std::string> carried = native_blocks_carried(flac)) {
        std::istringstream blocks(std::move(*carried));
        return FlacMetadata(blocks).tags();
    }
    // Ogg FLAC: libFLAC reads its blocks only as a whole chain.
    return FlacMetadata(flac).tags();
}

FlacTags read_flac_tags(const std::string& flac_path) {
    std::ifstream flac(path_from_utf8(flac_path), std::ios::binary);
    return read_flac_tags(flac);
}

} // namespace morvanta
