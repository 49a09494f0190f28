#pragma once

#include "tags/cover_picture.hpp"

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libFLAC's own type name, declared here so that only the .cpp includes its header.
struct FLAC__Metadata_Chain; // NOLINT(bugprone-reserved-identifier)

namespace morvanta {

// Picture fields that can be read from an image's header; all 0 when they cannot.
struct ImageGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;  // bits per pixel
    std::uint32_t colors = 0; // palette entries of an indexed image, else 0
    friend bool operator==(const ImageGeometry&, const ImageGeometry&) = default;
};

// "image/jpeg" or "image/png" when the bytes start with that format's signature, else empty.
std::string_view image_mime_type(std::string_view image);

// Width, height and depth from a PNG IHDR or a JPEG SOF header, judged by the bytes themselves.
ImageGeometry read_image_geometry(std::string_view image);

// What a FLAC file's tags carry to a WAV: its comments ("NAME=value", in file order) and its
// first picture.
struct FlacTags {
    std::vector<std::string> comments;
    std::optional<CoverPicture> first_picture;

    // The first value of the comment field name (letter case ignored), viewed in comments.
    std::optional<std::string_view> first_value(std::string_view name) const;
};

// Reads the comments and the first picture of the FLAC that flac reads, block by block in a
// native stream, so that no later picture, nor any other block, is ever loaded. Throws
// std::runtime_error when the metadata cannot be read.
FlacTags read_flac_tags(std::istream& flac);
// The same for the FLAC file at flac_path.
FlacTags read_flac_tags(const std::string& flac_path);

// The metadata blocks of one FLAC file (native, or Ogg FLAC for reading), held as a libFLAC
// metadata chain. Edits stay in memory until save(), which rewrites only the metadata and never
// the audio frames.
class FlacMetadata {
  public:
    // Reads the file's metadata. Throws std::runtime_error with libFLAC's status when it cannot.
    explicit FlacMetadata(const std::string& flac_path);
    // Reads the metadata of the FLAC that flac reads, for reading only: save() refuses. Throws
    // as above.
    explicit FlacMetadata(std::istream& flac);

    // Every value of the comment field name (letter case ignored), in file order.
    std::vector<std::string> comment_values(std::string_view name) const;
    // The first PICTURE block in file order, whatever its picture type.
    std::optional<CoverPicture> first_picture() const;
    // Every comment of the first VORBIS_COMMENT block and the first picture.
    FlacTags tags() const;

    // Sets name=value, replacing every earlier value of the field: in place when the field is
    // present, appended otherwise. Throws std::runtime_error when libFLAC refuses the entry.
    void set_comment(std::string_view name, std::string_view value);
    // Appends a front-cover (type 3) PICTURE block with the picture's MIME type and bytes and the
    // header's geometry. Returns false when the picture cannot be a PICTURE block.
    bool add_front_cover(const CoverPicture& picture);
    // Appends one APPLICATION block of the four-character id per entry of blocks, in order.
    // Throws std::runtime_error when libFLAC refuses one.
    void add_application_blocks(std::string_view id, const std::vector<std::string>& blocks);

    // Writes the metadata back, reusing padding where it fits. Throws std::runtime_error (an
    // Ogg FLAC file, or metadata read from a stream, cannot be written).
    void save();

  private:
    struct ChainDeleter {
        void operator()(FLAC__Metadata_Chain* chain) const;
    };
    std::string path_;
    std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter> chain_;
};

} // namespace morvanta
