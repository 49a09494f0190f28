#include "tags/tag_transfer.hpp"

#include "platform/paths.hpp"
#include "tags/flac_metadata.hpp"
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
                           const std::vector<std::string>& riff_blocks) {
    std::ifstream input(path_from_utf8(input_file), std::ios::binary);
    transfer_tags_to_flac(input, input_file, output_file, riff_blocks);
}

void transfer_tags_to_flac(std::istream& input, const std::string& input_file,
                           const std::string& output_file,
                           const std::vector<std::string>& riff_blocks) {
    const Metadata metadata = _read_wav_metadata(input);
    if (metadata.empty() && riff_blocks.empty()) {
        return;
    }
    FlacMetadata flac(output_file);
    // Without a text field there is no cover either, not even a file beside the WAV.
    if (!metadata.empty()) {
        for (const auto& [key, value] : metadata) {
            flac.set_comment(comment_name(key), value);
        }
        const std::optional<CoverPicture> embedded = _read_first_wav_picture(input);
        const bool cover_embedded = embedded && flac.add_front_cover(*embedded);
        if (!cover_embedded) {
            add_cover_file(flac, input_file);
        }
    }
    // Last, so that readers looking for comments and the picture find them first.
    flac.add_application_blocks(riff_application_id, riff_blocks);
    flac.save();
}

std::optional<std::string> transfer_tags_to_wav(const std::string& input_file,
                                                const std::string& output_file) {
    std::ifstream input(path_from_utf8(input_file), std::ios::binary);
    return transfer_tags_to_wav(input, output_file);
}

std::optional<std::string> transfer_tags_to_wav(std::istream& input,
                                                const std::string& output_file) {
    FlacTags flac = read_flac_tags(input);
    Metadata metadata;
    for (const TagField& field : TAG_FIELDS) {
        for (const std::string_view name : vorbis_names_read(field)) {
            const std::vector<std::string> values = flac.values(name);
            if (!values.empty()) {
                metadata.set(field.key, values.front());
                break;
            }
        }
    }
    flac.comments.clear(); // the values wanted are in metadata now
    const std::optional<CoverPicture> picture = std::move(flac.first_picture);
    std::optional<std::string> warning;
    if (!metadata.empty()) {
        warning = _write_id3v2_to_wav(output_file, metadata);
    }
    if (picture) {
        // Dropped on purpose when the WAV has no ID3v2 tag: the picture rides along with the
        // text fields only.
        std::ignore = _add_cover_to_wav(output_file, *picture);
    }
    return warning;
}

} // namespace morvanta
