#include "tags/wav_tags.hpp"

#include "platform/paths.hpp"
#include "tags/id3_frame_ids.hpp"
#include "tags/riff_info.hpp"
#include "tags/tag_fields.hpp"
#include "tags/utf8.hpp"
#include "tags/wav_id3_chunk.hpp"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

namespace {

// TagLib reads a WAV's tag whole, every frame of it, so it is given only the frames that can be
// carried (wav_with_chosen_frames): a large frame that is not carried is never read.
class ChosenFramesWav {
  public:
    // Takes the bytes over, so that they are held once while TagLib reads them.
    explicit ChosenFramesWav(std::string&& wav_bytes)
        : bytes_(taken(std::move(wav_bytes))), stream_(bytes_),
          file_(&stream_, /*readProperties=*/false) {}
    ChosenFramesWav(const ChosenFramesWav&) = delete;
    ChosenFramesWav& operator=(const ChosenFramesWav&) = delete;

    TagLib::RIFF::WAV::File& file() { return file_; }

  private:
    static TagLib::ByteVector taken(std::string&& bytes) {
        TagLib::ByteVector taken_bytes(bytes.data(), static_cast<unsigned int>(bytes.size()));
        std::string().swap(bytes);
        return taken_bytes;
    }

    TagLib::ByteVector bytes_;
    // Declared before file_: the file reads through it until destroyed.
    TagLib::ByteVectorStream stream_;
    TagLib::RIFF::WAV::File file_;
};

// A frame whose picture could not fit a FLAC PICTURE block (a 24-bit length) is never carried,
// so never read; the frame header's few fields come on top of the picture.
constexpr std::uint64_t largest_carried_picture_frame = (std::uint64_t{1} << 24U) + 4096;

bool is_carried_text_frame(std::string_view id, std::uint64_t size) {
    if (size > max_carried_text_bytes) {
        return false;
    }
    return id == id3_frame_ids::year || field_by_frame_id(id) != nullptr;
}

TagLib::ByteVector frame_id_bytes(std::string_view id) {
    return {id.data(), static_cast<unsigned int>(id.size())};
}

// TagLib's own conversion sets four bytes a character aside first, and a tag's text may run to
// megabytes: this one counts first. TagLib holds UTF-16 units; a lone surrogate becomes U+FFFD.
std::string to_utf8(const TagLib::String& text) {
    const std::wstring_view units(text.toCWString(), text.size()); // TagLib's own, not a copy
    const auto code_point_at = [&units](std::size_t& at) -> char32_t {
        const auto unit = static_cast<char32_t>(units[at++]);
        if (unit >= 0xD800 && unit <= 0xDBFF && at < units.size()) {
            const auto low = static_cast<char32_t>(units[at]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ++at;
                return 0x10000 + ((unit - 0xD800) << 10U) + (low - 0xDC00);
            }
        }
        return (unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF ? 0xFFFD : unit;
    };
    std::size_t length = 0;
    for (std::size_t at = 0; at < units.size();) {
        length += utf8_length(code_point_at(at));
    }
    std::string utf8;
    utf8.reserve(length);
    for (std::size_t at = 0; at < units.size();) {
        append_utf8(utf8, code_point_at(at));
    }
    return utf8;
}

// ID3v2 tells comment frames apart by language and description. The plain comment that players
// show is the one with an empty description; iTunes keeps "iTunNORM" and the like beside it.
bool is_plain_comment(const TagLib::ID3v2::Frame* frame) {
    const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
    return comment != nullptr && comment->description().isEmpty();
}

std::optional<std::string> plain_comment_of(const TagLib::ID3v2::Tag& tag) {
    for (const TagLib::ID3v2::Frame* frame :
         tag.frameList(frame_id_bytes(id3_frame_ids::comment))) {
        if (is_plain_comment(frame)) {
            const TagLib::String text = frame->toString();
            if (text.isEmpty()) {
                return std::nullopt;
            }
            return to_utf8(text);
        }
    }
    return std::nullopt;
}

// The first text value of the first frame with this id.
std::optional<std::string> first_text_value(const TagLib::ID3v2::Tag& tag, std::string_view id) {
    if (id == id3_frame_ids::comment) {
        return plain_comment_of(tag);
    }
    const TagLib::ID3v2::FrameList& frames = tag.frameList(frame_id_bytes(id));
    if (frames.isEmpty()) {
        return std::nullopt;
    }
    const auto* text_frame =
        dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
    if (text_frame == nullptr) {
        return std::nullopt;
    }
    const TagLib::StringList values = text_frame->fieldList();
    if (values.isEmpty()) {
        return std::nullopt;
    }
    return to_utf8(values.front());
}

void merge_id3_values(std::istream& in, Metadata& metadata) {
    std::optional<std::string> text_frames = wav_with_chosen_frames(in, is_carried_text_frame);
    if (!text_frames) {
        return;
    }
    ChosenFramesWav wav(std::move(*text_frames));
    TagLib::RIFF::WAV::File& file = wav.file();
    if (!file.isValid() || !file.hasID3v2Tag()) {
        return;
    }
    const TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    if (tag == nullptr || tag->frameList().isEmpty()) {
        return;
    }
    for (const TagField& field : TAG_FIELDS) {
        std::optional<std::string> value = first_text_value(*tag, field.frame_id);
        // TagLib presents a 2.3 tag's TYER as TDRC, but leaves a TYER alone in a 2.4 tag, where
        // some taggers still put the year.
        if (!value && field.frame_id == id3_frame_ids::date) {
            value = first_text_value(*tag, id3_frame_ids::year);
        }
        if (value) {
            metadata.set(field.key, std::move(*value));
        }
    }
}

// Whether the bytes open like a JPEG, PNG, GIF, BMP or WebP image.
bool starts_like_an_image(const TagLib::ByteVector& data) {
    const std::string_view bytes(data.data(), data.size());
    return bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG\r\n\x1A\n") ||
           bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a") || bytes.starts_with("BM") ||
           (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
}

// TagLib takes any byte for the text encoding and reads on from there, so a frame without its
// encoding byte turns into MIME type "mage/jpeg" and picture data shifted by one, and a frame cut
// short after its MIME type into no MIME type and the MIME type's tail as the picture. A frame
// that does not parse, carries no MIME type, or carries no image (nothing, a "-->" link, bytes
// that do not open like an image) is not a picture to carry.
bool is_well_formed(const TagLib::ID3v2::AttachedPictureFrame& picture) {
    switch (picture.textEncoding()) {
    case TagLib::String::Latin1:
    case TagLib::String::UTF16:
    case TagLib::String::UTF16BE:
    case TagLib::String::UTF8:
        break;
    default:
        return false;
    }
    return !picture.mimeType().isEmpty() && picture.mimeType() != "-->" &&
           starts_like_an_image(picture.picture());
}

} // namespace

Metadata read_wav_metadata(const std::string& wav_file_path) {
    std::ifstream wav(path_from_utf8(wav_file_path), std::ios::binary);
    return read_wav_metadata(wav);
}

Metadata read_wav_metadata(std::istream& wav) {
    Metadata metadata;
    try {
        metadata = read_riff_info(wav);
        merge_id3_values(wav, metadata);
    } catch (const std::exception&) {
        // TagLib fails only by running out of memory on a hostile tag; the INFO fields and the
        // ID3v2 values set before the failure are still worth carrying.
    }
    return metadata;
}

std::optional<CoverPicture> read_first_wav_picture(const std::string& wav_file_path) {
    std::ifstream wav(path_from_utf8(wav_file_path), std::ios::binary);
    return read_first_wav_picture(wav);
}

std::optional<CoverPicture> read_first_wav_picture(std::istream& in) {
    try {
        // One picture frame at a time, in tag order, until one is well formed.
        std::size_t first_candidate = 0;
        for (;;) {
            std::size_t seen = 0;
            std::optional<std::size_t> taken;
            std::optional<std::string> one_picture =
                wav_with_chosen_frames(in, [&](std::string_view id, std::uint64_t size) {
                    if (id != id3_frame_ids::picture) {
                        return false;
                    }
                    const std::size_t index = seen++;
                    if (taken || index < first_candidate || size > largest_carried_picture_frame) {
                        return false;
                    }
                    taken = index;
                    return true;
                });
            if (!one_picture || !taken) {
                return std::nullopt;
            }
            first_candidate = *taken + 1;
            ChosenFramesWav wav(std::move(*one_picture));
            TagLib::RIFF::WAV::File& file = wav.file();
            if (!file.isValid() || !file.hasID3v2Tag() || file.ID3v2Tag() == nullptr) {
                continue;
            }
            for (const TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList()) {
                const auto* picture =
                    dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
                if (picture != nullptr && is_well_formed(*picture)) {
                    const TagLib::ByteVector bytes = picture->picture();
                    return CoverPicture{to_utf8(picture->mimeType()),
                                        std::string(bytes.data(), bytes.size())};
                }
            }
        }
    } catch (const std::exception&) {
        // No picture is what a caller gets from a tag that cannot be read, so that it goes on
        // to the cover files beside the WAV.
    }
    return std::nullopt;
}

} // namespace morvanta
