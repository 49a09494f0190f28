#include "tags/tag_transfer.hpp"

#include "platform/paths.hpp"
#include "tags/flac_metadata.hpp"
#include "tags/id3v2_writer.hpp"
#include "tags/riff_layout.hpp"
#include "tags/tag_fields.hpp"
#include "tags/wav_tags.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace morvanta {

namespace {

// Looked up beside the input, first existing picture wins. A name starting with '_' is appended
// to the input's stem.
constexpr std::array<std::string_view, 6> possible_covers{
    "_cover.jpg", "_cover.png", "cover.jpg", "cover.png", "folder.jpg", "folder.png",
};

// The field name as the table gives it, in lower case; readers compare names without case.
std::string comment_name(std::string_view key) {
    const TagField* field = field_by_key(key);
    return std::string(field != nullptr ? field->vorbis_name : key);
}

// The whole file, or nullopt when it cannot be read or could never fit a PICTURE block.
std::optional<std::string> read_image_file(const std::filesystem::path& path) {
    constexpr std::uintmax_t largest_picture = std::uintmax_t{1} << 24;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size >= largest_picture) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

// The first candidate that exists, can be read, starts like a JPEG or PNG picture and can be
// stored; an empty or foreign file is passed over like a missing one. The MIME type follows the
// bytes, not the name. An existence test that fails for another reason than absence ends the
// phase.
void add_cover_file(FlacMetadata& flac, const std::string& input_file) {
    const std::string stem = stem_of(input_file);
    for (const std::string_view candidate : possible_covers) {
        const std::string name =
            candidate.starts_with('_') ? stem + std::string(candidate) : std::string(candidate);
        const std::filesystem::path path = path_from_utf8(sibling_path(input_file, name));
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            // "<stem>_cover.jpg" beside a name near the length limit cannot exist at all; that
            // is absence, not a failure, and the folder's own cover files come next.
            if (error && error != std::errc::filename_too_long) {
                throw std::filesystem::filesystem_error("looking for a cover", path, error);
            }
            continue;
        }
        std::optional<std::string> bytes = read_image_file(path);
        if (!bytes) {
            continue;
        }
        const std::string_view mime_type = image_mime_type(*bytes);
        if (!mime_type.empty() &&
            flac.add_front_cover({std::string(mime_type), std::move(*bytes)})) {
            return;
        }
    }
}

} // namespace

void transfer_tags_to_flac(const std::string& input_file, const std::string& output_file,
                           std::optional<std::uint64_t> riff_data_bytes) {
    std::ifstream input(path_from_utf8(input_file), std::ios::binary);
    transfer_tags_to_flac(input, input_file, output_file, riff_data_bytes);
}

void transfer_tags_to_flac(std::istream& input, const std::string& input_file,
                           const std::string& output_file,
                           std::optional<std::uint64_t> riff_data_bytes) {
    Metadata metadata = read_wav_metadata(input);
    // Read once the tag is read, so that TagLib's copy of a large tag and the chunk that holds it
    // are never in memory together.
    const std::vector<std::string> riff_blocks =
        riff_data_bytes ? read_wav_chunk_layout(input, *riff_data_bytes)
                        : std::vector<std::string>{};
    if (metadata.empty() && riff_blocks.empty()) {
        return;
    }
    FlacMetadata flac(output_file);
    // Without a text field there is no cover either, not even a file beside the WAV.
    if (!metadata.empty()) {
        for (const auto& [key, value] : metadata) {
            flac.set_comment(comment_name(key), value);
        }
        metadata = Metadata(); // the comments hold the values now
        const std::optional<CoverPicture> embedded = read_first_wav_picture(input);
        const bool cover_embedded = embedded && flac.add_front_cover(*embedded);
        if (!cover_embedded) {
            add_cover_file(flac, input_file);
        }
    }
    // Last, so that readers looking for comments and the picture find them first.
    flac.add_application_blocks(riff_application_id, riff_blocks);
    flac.save();
}

void transfer_tags_to_wav(const std::string& input_file, const std::string& output_file) {
    std::ifstream input(path_from_utf8(input_file), std::ios::binary);
    transfer_tags_to_wav(input, output_file);
}

void transfer_tags_to_wav(std::istream& input, const std::string& output_file) {
    FlacTags flac = read_flac_tags(input);
    Metadata metadata;
    for (const TagField& field : TAG_FIELDS) {
        for (const std::string_view name : vorbis_names_read(field)) {
            if (const std::optional<std::string_view> value = flac.first_value(name)) {
                metadata.set(field.key, std::string(*value));
                break;
            }
        }
    }
    flac.comments.clear(); // the values wanted are in metadata now
    // The picture rides along with the text fields only: without one, the WAV gets no tag.
    if (!metadata.empty()) {
        append_id3v2_tag(output_file, metadata,
                         flac.first_picture ? &*flac.first_picture : nullptr);
    }
}

} // namespace morvanta
