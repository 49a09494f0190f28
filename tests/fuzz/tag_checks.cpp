/*
 * Checks that the tag readers keep their rules for any input bytes; each check returns an empty
 * string when all holds, or else the first broken rule as text. WAV input is read several times
 * over separate streams and the reads are compared. FLAC input is read block by block and, when
 * its blocks fill their declared lengths, compared against the whole-chain read; then its stored
 * WAV chunks are bounds-checked. CoverFileCheck runs the real WAV-to-FLAC tag transfer in its own
 * folder and reads the result back with libFLAC, so that check does not rest on this program's
 * FLAC reader.
 */
#include "tests/fuzz/tag_checks.hpp"

#include "tags/flac_metadata.hpp"
#include "tags/riff_info.hpp"
#include "tags/riff_layout.hpp"
#include "tags/tag_fields.hpp"
#include "tags/tag_transfer.hpp"
#include "tags/wav_tags.hpp"
#include "tests/support/riff_builder.hpp"

#include <FLAC/metadata.h>
#include <sndfile.h>

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta::fuzz {

namespace {

namespace fs = std::filesystem;

// expected_mime_type matches a cover's first bytes against these starts, and only these two kinds
// of image earn a MIME type.
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view jpeg_signature = "\xFF\xD8\xFF";

// Copies the fuzz input into a string so that each reader can get its own istringstream over the
// same bytes.
std::string as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// True only when keep_valid_utf8 hands the text back unchanged, byte for byte.
bool is_utf8(std::string_view text) {
    return model::keep_valid_utf8(
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) == text;
}

// Two absent pictures match, and a present one matches only a present one with the same MIME type
// and bytes; the picture type is not compared.
bool same_picture(const std::optional<CoverPicture>& a, const std::optional<CoverPicture>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->mime_type == b->mime_type && a->data == b->data));
}

// Every key must be one that field_by_key knows, and every value must be valid UTF-8 of at most
// max_carried_text_bytes. Every key the INFO-only read found must also be a key of the full read,
// though the values of those keys are not compared.
std::string fields_problem(const Metadata& fields, const Metadata& info_fields) {
    for (const auto& [key, value] : fields) {
        if (field_by_key(key) == nullptr) {
            return "the reader returned an unknown key " + key;
        }
        if (!is_utf8(value) || value.size() > max_carried_text_bytes) {
            return "the reader returned a value it must not carry for " + key;
        }
    }
    for (const auto& [key, value] : info_fields) {
        if (!fields.contains(key)) {
            return "the INFO field " + key + " went missing";
        }
    }
    return {};
}

// A picture is only carried when it holds an image that could fit a FLAC PICTURE block.
std::string picture_problem(const CoverPicture& picture) {
    if (picture.mime_type.empty() || !is_utf8(picture.mime_type)) {
        return "a picture without a readable MIME type";
    }
    // 1 << 24 is 16777216, so a picture of 16777215 bytes passes; one byte more fails, and so does
    // an empty picture.
    if (picture.data.empty() || picture.data.size() >= (std::size_t{1} << 24U)) {
        return "a picture of " + std::to_string(picture.data.size()) + " bytes";
    }
    return {};
}

namespace flac_model {

// Reads count bytes starting at at as one big-endian number, so 00 00 22 gives 34; the caller
// keeps at + count within bytes.
std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Always reads four bytes, least significant first, so 05 00 00 00 gives 5.
std::uint64_t little_endian_32(std::string_view bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Walks length-prefixed fields; fails once one runs past the block.
struct FieldCursor {
    std::string_view block;
    std::size_t at = 0;
    // Turns false at the first read or skip that would pass the end, and then stays false; after
    // that, reads give 0 and at no longer moves.
    bool within = true;

    // With little_endian set, the value always comes from four bytes, so the callers that set it
    // pass a size of 4.
    std::uint64_t number(std::size_t size, bool little_endian = false) {
        // at never exceeds block.size(), so this subtraction cannot wrap.
        if (!within || block.size() - at < size) {
            within = false;
            return 0;
        }
        const std::uint64_t value =
            little_endian ? little_endian_32(block, at) : big_endian(block, at, size);
        at += size;
        return value;
    }
    // A size past the end marks the cursor out of bounds instead of moving it, so even a length
    // near 2^32 leaves at where it was.
    void skip(std::uint64_t size) {
        within = within && size <= block.size() - at;
        at = within ? at + static_cast<std::size_t>(size) : at;
    }
    // The cursor must be in bounds and at the very end: bytes left over after the last field fail
    // the check just as a field running over does.
    bool filled() const { return within && at == block.size(); }
};

// Walks a Vorbis comment block: a little-endian vendor length and vendor text, a comment count,
// then each comment as its length and text. Eight zero bytes give an empty vendor and no comments
// and fill the block; a ninth byte makes it fail.
bool comments_fill(std::string_view block) {
    FieldCursor fields{block};
    fields.skip(fields.number(4, true));
    // Stops as soon as the cursor is out of bounds, so a huge count over a short block ends at the
    // first overrun.
    for (std::uint64_t count = fields.number(4, true); fields.within && count > 0; --count) {
        fields.skip(fields.number(4, true));
    }
    return fields.filled();
}

// Walks a PICTURE block, whose lengths are big-endian: the picture type, MIME length and text,
// description length and text, 16 bytes of sizes, then the data length and data. The smallest
// block that fills is 32 bytes (4 + 4 + 4 + 16 + 4), with empty texts and no data.
bool picture_fills(std::string_view block) {
    FieldCursor fields{block};
    fields.skip(4);
    fields.skip(fields.number(4)); // MIME type
    fields.skip(fields.number(4)); // description
    fields.skip(16);               // width, height, depth, colours
    fields.skip(fields.number(4));
    return fields.filled();
}

// Whether each block of a native stream holds exactly what its length says, so that libFLAC,
// which reads some blocks field by field, and a reader that goes by the lengths see the same
// blocks. A cue sheet is never taken to: its fields are many and of no interest here.
bool blocks_fill_their_lengths(std::string_view stream) {
    // Skips the four-byte fLaC marker, which the caller has already checked for.
    std::size_t at = 4;
    for (bool first = true, last = false; !last; first = false) {
        // Every block needs a four-byte header, so running out of bytes before a block marked last
        // means the chain is cut short.
        if (stream.size() - at < 4) {
            return false;
        }
        // For the header 80 00 00 22, the top bit is set, so this is the last block; the type is 0
        // (STREAMINFO) and the length is 0x22, which is 34.
        const auto type = static_cast<unsigned char>(stream[at]) & 0x7FU;
        last = (static_cast<unsigned char>(stream[at]) & 0x80U) != 0;
        const auto length = static_cast<std::size_t>(big_endian(stream, at + 1, 3));
        at += 4;
        if (stream.size() - at < length) {
            return false;
        }
        const std::string_view block = stream.substr(at, length);
        // STREAMINFO must be the first block and exactly 34 bytes, and a seek table must be whole
        // 18-byte points. Any other type, padding included, is taken on its length alone but must
        // not come first.
        const bool fills = type == FLAC__METADATA_TYPE_STREAMINFO       ? first && length == 34
                           : type == FLAC__METADATA_TYPE_SEEKTABLE      ? length % 18 == 0
                           : type == FLAC__METADATA_TYPE_VORBIS_COMMENT ? comments_fill(block)
                           : type == FLAC__METADATA_TYPE_PICTURE        ? picture_fills(block)
                           : type == FLAC__METADATA_TYPE_CUESHEET       ? false
                                                                        : !first;
        if (!fills) {
            return false;
        }
        at += length;
    }
    return true;
}

} // namespace flac_model

// Reads through read_flac_tags, the block-by-block reader. Only a runtime_error counts as
// unreadable; any other exception passes on to the fuzz target.
std::optional<FlacTags> flac_tags_or_none(const std::string& bytes) {
    try {
        std::istringstream in(bytes);
        return read_flac_tags(in);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Reads the same bytes through FlacMetadata's whole chain, under the same rule on exceptions.
std::optional<FlacTags> whole_chain_tags(const std::string& bytes) {
    try {
        std::istringstream in(bytes);
        return FlacMetadata(in).tags();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// With no stored chunks there is nothing to check. Each chunk must cover at least its eight-byte
// header and end within the input: for a 20-byte input, offset 12 with length 8 passes and length
// 9 fails.
std::string stored_chunks_problem(const std::string& bytes) {
    std::istringstream in(bytes);
    const std::optional<RestorableChunks> chunks = read_restorable_chunks(in);
    if (!chunks) {
        return {};
    }
    for (const auto* group :
         {&chunks->before_format, &chunks->before_audio, &chunks->after_audio}) {
        for (const StoredChunk& chunk : *group) {
            if (chunk.length < 8 || chunk.offset + chunk.length > bytes.size()) {
                return "a stored chunk of " + std::to_string(chunk.length) + " bytes at " +
                       std::to_string(chunk.offset) + " does not lie in the stream";
            }
        }
    }
    return {};
}

// Frees libFLAC metadata objects, so a MetadataBlock owns the block it holds.
struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using MetadataBlock = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

struct IteratorDeleter {
    void operator()(FLAC__Metadata_SimpleIterator* iterator) const {
        FLAC__metadata_simple_iterator_delete(iterator);
    }
};

// The first PICTURE block of the FLAC, read with libFLAC's own iterator, not this program's
// reader; null when there is none.
MetadataBlock first_picture_block(const fs::path& flac) {
    const std::unique_ptr<FLAC__Metadata_SimpleIterator, IteratorDeleter> iterator(
        FLAC__metadata_simple_iterator_new());
    // The file is opened read-only. A file libFLAC cannot open yields null, the same result as a
    // FLAC with no picture.
    if (!iterator || !FLAC__metadata_simple_iterator_init(iterator.get(), flac.c_str(),
                                                          /*read_only=*/true,
                                                          /*preserve_file_stats=*/false)) {
        return nullptr;
    }
    do {
        if (FLAC__metadata_simple_iterator_get_block_type(iterator.get()) ==
            FLAC__METADATA_TYPE_PICTURE) {
            // get_block hands back a copy of the block that the caller owns, and MetadataBlock
            // frees it.
            return MetadataBlock(FLAC__metadata_simple_iterator_get_block(iterator.get()));
        }
    } while (FLAC__metadata_simple_iterator_next(iterator.get()));
    return nullptr;
}

// A FLAC of a few silent frames, for the tag phase to add to.
void write_silent_flac(const fs::path& path) {
    // Mono, 16-bit and 8000 Hz, with 64 frames of zeros; sf_close finishes the file.
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sound == nullptr) {
        throw std::runtime_error("cannot write " + path.string());
    }
    const std::vector<short> silence(64);
    sf_writef_short(sound, silence.data(), static_cast<sf_count_t>(silence.size()));
    sf_close(sound);
}

// Gives the MIME type the tag phase should assign to a cover of these bytes, or an empty string
// when they start like neither image.
std::string expected_mime_type(std::string_view cover) {
    if (cover.starts_with(png_signature)) {
        return "image/png";
    }
    return cover.starts_with(jpeg_signature) ? "image/jpeg" : "";
}

} // namespace

// Reads the same bytes three times: the fields and then the picture from one stream, as the tag
// phase does; INFO alone from a second stream; and the picture again from a third. A picture that
// depends on where the field read left the stream shows up as a mismatch.
std::string check_wav_tags(ByteView input) {
    const std::string bytes = as_text(input);
    std::istringstream shared(bytes);
    const Metadata fields = read_wav_metadata(shared);
    const std::optional<CoverPicture> picture = read_first_wav_picture(shared);
    std::istringstream info_only(bytes);
    // The field rules are checked first, and the pictures are compared only when those rules hold.
    if (std::string problem = fields_problem(fields, read_riff_info(info_only)); !problem.empty()) {
        return problem;
    }
    std::istringstream fresh(bytes);
    if (!same_picture(picture, read_first_wav_picture(fresh))) {
        return "the picture read after the fields is not the one read first";
    }
    return picture ? picture_problem(*picture) : "";
}

// The block-by-block read is made for every input, but its result is compared only inside the
// guard below.
std::string check_flac_tags(ByteView input) {
    const std::string bytes = as_text(input);
    const std::optional<FlacTags> carried = flac_tags_or_none(bytes);
    // Only where both start at the marker (an ID3v2 tag before it is passed over by each in its
    // own way) and every block is what its length says.
    if (bytes.starts_with("fLaC") && flac_model::blocks_fill_their_lengths(bytes)) {
        // When the whole chain cannot be read, nothing is compared.
        if (const std::optional<FlacTags> whole = whole_chain_tags(bytes)) {
            if (!carried) {
                return "the blocks taken one by one could not be read, the whole chain could";
            }
            if (carried->comments != whole->comments) {
                return "the comments taken one by one are not the chain's";
            }
            if (!same_picture(carried->first_picture, whole->first_picture)) {
                return "the picture taken one by one is not the chain's first";
            }
        }
    }
    // The stored chunks are checked for every input, whether or not it starts with the FLAC
    // marker.
    return stored_chunks_problem(bytes);
}

// Runs once. The WAV carries one INFO title, so the FLAC made from it must end up with exactly one
// comment; silent.flac is the clean copy that each call starts from.
CoverFileCheck::CoverFileCheck(fs::path folder) : folder_(std::move(folder)) {
    write_file(folder_ / "input.wav",
               test::tiny_pcm_wav({test::info_list({{"INAM", "With a cover file"}})}));
    write_silent_flac(folder_ / "silent.flac");
}

std::string CoverFileCheck::operator()(ByteView cover) const {
    const fs::path wav = folder_ / "input.wav";
    const fs::path flac = folder_ / "input.flac";
    const fs::path cover_file = folder_ / "cover.jpg";
    // Each call takes a fresh copy, so no picture or comment from an earlier input stays in the
    // FLAC.
    fs::copy_file(folder_ / "silent.flac", flac, fs::copy_options::overwrite_existing);
    write_file(cover_file, cover);
    try {
        transfer_tags_to_flac(wav.string(), flac.string());
    } catch (const std::exception& error) {
        return std::string("the tag phase failed: ") + error.what();
    }
    fs::remove(cover_file);
    const MetadataBlock picture = first_picture_block(flac);
    // FLAC__metadata_get_tags gives an owned copy of the comment block, which comments frees.
    // has_tags is tested first, so comments is read only when it was set.
    FLAC__StreamMetadata* tags = nullptr;
    const bool has_tags = FLAC__metadata_get_tags(flac.c_str(), &tags);
    const MetadataBlock comments(tags);
    if (!has_tags || comments->data.vorbis_comment.num_comments != 1) {
        return "the FLAC lost its comment";
    }
    const std::string text = as_text(cover);
    const std::string mime_type = expected_mime_type(text);
    // Having no picture is right only for bytes that start like neither image.
    if (!picture) {
        return mime_type.empty() ? "" : "an image file was not carried";
    }
    const FLAC__StreamMetadata_Picture& carried = picture->data.picture;
    if (mime_type.empty()) {
        return "a file that is no JPEG or PNG image was carried";
    }
    // The picture must be a front cover, carry the signature's MIME type, and hold bytes equal to
    // the whole input.
    if (carried.type != FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER ||
        carried.mime_type != mime_type ||
        std::string_view(reinterpret_cast<const char*>(carried.data), carried.data_length) !=
            text) {
        return "the picture carried is not the file's";
    }
    return {};
}

} // namespace morvanta::fuzz
