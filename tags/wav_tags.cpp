#include "tags/wav_tags.hpp"

#include "platform/paths.hpp"
#include "tags/bytes.hpp"
#include "tags/riff_info.hpp"
#include "tags/tag_fields.hpp"
#include "tags/wav_id3_chunk.hpp"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/wavfile.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

namespace {

constexpr std::string_view comment_frame_id = "COMM";
constexpr std::string_view date_frame_id = "TDRC";
constexpr std::string_view year_frame_id = "TYER";
constexpr std::string_view picture_frame_id = "APIC";
constexpr std::string_view comment_language = "eng";
constexpr std::string_view cover_description = "Cover";

// The one place where a WAV file is opened through TagLib for writing. path::c_str() is a char
// string on POSIX and a wchar_t string on Windows, and TagLib::FileName takes either, so names
// outside ASCII reach the file system intact on both.
class TagLibWav {
  public:
    explicit TagLibWav(const std::string& wav_file_path)
        : native_path_(path_from_utf8(wav_file_path)),
          stream_(native_path_.c_str(), /*openReadOnly=*/false),
          file_(&stream_, /*readProperties=*/false) {}
    TagLibWav(const TagLibWav&) = delete;
    TagLibWav& operator=(const TagLibWav&) = delete;

    TagLib::RIFF::WAV::File& file() { return file_; }

  private:
    std::filesystem::path native_path_;
    // Declared before file_: the file reads through it until destroyed.
    TagLib::FileStream stream_;
    TagLib::RIFF::WAV::File file_;
};

// TagLib reads a WAV's tag whole, every frame of it, so it is given only the frames that can be
// carried (_wav_with_chosen_frames): a large frame that is not carried is never read.
class ChosenFramesWav {
  public:
    explicit ChosenFramesWav(const std::string& wav_bytes)
        : bytes_(wav_bytes.data(), static_cast<unsigned int>(wav_bytes.size())), stream_(bytes_),
          file_(&stream_, /*readProperties=*/false) {}
    ChosenFramesWav(const ChosenFramesWav&) = delete;
    ChosenFramesWav& operator=(const ChosenFramesWav&) = delete;

    TagLib::RIFF::WAV::File& file() { return file_; }

  private:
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
    return id == year_frame_id || field_by_frame_id(id) != nullptr;
}

TagLib::ByteVector frame_id_bytes(std::string_view id) {
    return {id.data(), static_cast<unsigned int>(id.size())};
}

TagLib::String utf8_string(std::string_view text) {
    return {std::string(text), TagLib::String::UTF8};
}

std::string to_utf8(const TagLib::String& text) {
    return text.to8Bit(/*unicode=*/true);
}

// ID3v2 tells comment frames apart by language and description. The plain comment that players
// show is the one with an empty description; iTunes keeps "iTunNORM" and the like beside it.
bool is_plain_comment(const TagLib::ID3v2::Frame* frame) {
    const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
    return comment != nullptr && comment->description().isEmpty();
}

std::optional<std::string> plain_comment_of(const TagLib::ID3v2::Tag& tag) {
    for (const TagLib::ID3v2::Frame* frame : tag.frameList(frame_id_bytes(comment_frame_id))) {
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
    if (id == comment_frame_id) {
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
    const std::optional<std::string> text_frames =
        _wav_with_chosen_frames(in, is_carried_text_frame);
    if (!text_frames) {
        return;
    }
    ChosenFramesWav wav(*text_frames);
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
        if (!value && field.frame_id == date_frame_id) {
            value = first_text_value(*tag, year_frame_id);
        }
        if (value) {
            metadata.set(field.key, std::move(*value));
        }
    }
}

void replace_text_frame(TagLib::ID3v2::Tag& tag, std::string_view id, std::string_view value) {
    tag.removeFrames(frame_id_bytes(id));
    if (id == date_frame_id) {
        // A stray TYER would otherwise stand beside the one TagLib makes from TDRC for 2.3.
        tag.removeFrames(frame_id_bytes(year_frame_id));
    }
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(frame_id_bytes(id),
                                                                          TagLib::String::UTF8);
    frame->setText(utf8_string(value));
    tag.addFrame(frame.release());
}

void replace_plain_comment(TagLib::ID3v2::Tag& tag, std::string_view value) {
    // Any language: the reader takes the first comment with an empty description, so a second
    // one in another language would shadow or duplicate ours.
    const TagLib::ID3v2::FrameList comments = tag.frameList(frame_id_bytes(comment_frame_id));
    for (TagLib::ID3v2::Frame* frame : comments) {
        if (is_plain_comment(frame)) {
            tag.removeFrame(frame);
        }
    }
    auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(TagLib::String::UTF8);
    frame->setLanguage(frame_id_bytes(comment_language));
    frame->setDescription(TagLib::String());
    frame->setText(utf8_string(value));
    tag.addFrame(frame.release());
}

// Saves as 2.3 (TagLib's plain save() writes 2.4) without touching the INFO list (its default
// StripOthers would delete it). TagLib names the chunk "ID3 "; callers rename it once the file is
// closed, since some readers (exiftool among them) find only "id3 ".
bool save_as_id3v2_3(TagLib::RIFF::WAV::File& file) {
    return file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3);
}

// Writes the record's frames; returns why it failed, or nothing on success.
std::optional<std::string> write_text_frames(const std::string& wav_file_path,
                                             const Metadata& metadata) {
    // The messages name no file: the conversion writes into a temporary file whose name means
    // nothing to the user, and the warning already stands in the file's own report.
    // TagLib would take any file with a chunk-like header for a WAV and append a chunk to it;
    // checking the header first keeps everything else byte for byte as it was.
    switch (check_riff_wave_header(wav_file_path)) {
    case RiffWaveHeader::unreadable:
        return "the file cannot be opened";
    case RiffWaveHeader::absent:
        return "the file is not a WAV file";
    case RiffWaveHeader::present:
        break;
    }

    bool tag_has_frames = false;
    {
        TagLibWav wav(wav_file_path);
        TagLib::RIFF::WAV::File& file = wav.file();
        if (!file.isOpen()) {
            return "the file cannot be opened";
        }
        if (!file.isValid()) {
            return "the file is not a valid WAV file";
        }
        if (file.readOnly()) {
            return "the file cannot be opened for writing";
        }
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(); // an empty tag when the file has none
        if (tag == nullptr) {
            return "no ID3v2 tag could be created";
        }
        for (const TagField& field : TAG_FIELDS) {
            const std::optional<std::string> value = metadata.get(field.key);
            if (!value) {
                continue;
            }
            if (field.frame_id == comment_frame_id) {
                replace_plain_comment(*tag, *value);
            } else {
                replace_text_frame(*tag, field.frame_id, *value);
            }
        }
        tag_has_frames = !tag->frameList().isEmpty();
        if (!save_as_id3v2_3(file)) {
            return "the tag could not be saved";
        }
    }

    const std::optional<std::size_t> renamed = _lower_case_id3_chunk_ids(wav_file_path);
    if (!renamed) {
        return "the tag chunk could not be renamed";
    }
    // TagLib reports success even when its walk found no chunk to place the tag after.
    if (tag_has_frames && *renamed == 0) {
        return "no tag chunk was written";
    }
    return std::nullopt;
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

// The file's extent, and in declared_length the length its header promises; nullopt when the
// file has no RIFF/WAVE header.
std::optional<WavExtent> read_extent(const std::string& wav_file_path,
                                     std::uintmax_t& declared_length) {
    WavExtent extent;
    std::error_code error;
    extent.length = std::filesystem::file_size(path_from_utf8(wav_file_path), error);
    std::ifstream in(path_from_utf8(wav_file_path), std::ios::binary);
    if (error ||
        !in.read(extent.header.data(), static_cast<std::streamsize>(extent.header.size())) ||
        !is_riff_wave_header(extent.header)) {
        return std::nullopt;
    }
    declared_length = std::uintmax_t{le32(std::span(extent.header).subspan<4, 4>())} + 8;
    return extent;
}

} // namespace

Metadata _read_wav_metadata(const std::string& wav_file_path) {
    std::ifstream wav(path_from_utf8(wav_file_path), std::ios::binary);
    return _read_wav_metadata(wav);
}

Metadata _read_wav_metadata(std::istream& wav) {
    Metadata metadata;
    try {
        metadata = _read_riff_info_chunk(wav);
        merge_id3_values(wav, metadata);
    } catch (const std::exception&) {
        // TagLib fails only by running out of memory on a hostile tag; the INFO fields and the
        // ID3v2 values set before the failure are still worth carrying.
    }
    return metadata;
}

std::optional<std::string> _write_id3v2_to_wav(const std::string& wav_file_path,
                                               const Metadata& metadata) {
    try {
        return write_text_frames(wav_file_path, metadata);
    } catch (const std::exception& error) {
        return error.what();
    }
}

std::optional<CoverPicture> _read_first_wav_picture(const std::string& wav_file_path) {
    std::ifstream wav(path_from_utf8(wav_file_path), std::ios::binary);
    return _read_first_wav_picture(wav);
}

std::optional<CoverPicture> _read_first_wav_picture(std::istream& in) {
    try {
        // One picture frame at a time, in tag order, until one is well formed.
        std::size_t first_candidate = 0;
        for (;;) {
            std::size_t seen = 0;
            std::optional<std::size_t> taken;
            const std::optional<std::string> one_picture =
                _wav_with_chosen_frames(in, [&](std::string_view id, std::uint64_t size) {
                    if (id != picture_frame_id) {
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
            ChosenFramesWav wav(*one_picture);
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

bool _add_cover_to_wav(const std::string& wav_file_path, const CoverPicture& picture) {
    try {
        if (picture.data.size() > std::numeric_limits<unsigned int>::max() ||
            check_riff_wave_header(wav_file_path) != RiffWaveHeader::present) {
            return false;
        }
        {
            TagLibWav wav(wav_file_path);
            TagLib::RIFF::WAV::File& file = wav.file();
            if (!file.isValid() || file.readOnly() || !file.hasID3v2Tag()) {
                return false;
            }
            TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
            if (tag == nullptr) {
                return false;
            }
            // ID3v2 allows one picture per description; ours replaces an earlier "Cover".
            const TagLib::ID3v2::FrameList pictures =
                tag->frameList(frame_id_bytes(picture_frame_id));
            for (TagLib::ID3v2::Frame* frame : pictures) {
                const auto* old = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
                if (old != nullptr && old->description() == utf8_string(cover_description)) {
                    tag->removeFrame(frame);
                }
            }
            auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
            frame->setTextEncoding(TagLib::String::UTF8);
            frame->setMimeType(utf8_string(picture.mime_type));
            frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            frame->setDescription(utf8_string(cover_description));
            frame->setPicture(TagLib::ByteVector(picture.data.data(),
                                                 static_cast<unsigned int>(picture.data.size())));
            tag->addFrame(frame.release());
            if (!save_as_id3v2_3(file)) {
                return false;
            }
        }
        const std::optional<std::size_t> renamed = _lower_case_id3_chunk_ids(wav_file_path);
        return renamed.has_value() && *renamed > 0;
    } catch (const std::exception&) {
        // Not saved, as far as the caller can tell: the text fields' warning, if any, must
        // still reach the report.
        return false;
    }
}

std::optional<WavExtent> _measure_whole_wav(const std::string& wav_file_path) {
    try {
        std::uintmax_t declared = 0;
        std::optional<WavExtent> extent = read_extent(wav_file_path, declared);
        if (!extent || declared != extent->length) {
            return std::nullopt;
        }
        return extent;
    } catch (const std::exception&) {
        return std::nullopt; // only allocation can throw here
    }
}

std::optional<std::string> _undo_cut_short_tag_saves(const std::string& wav_file_path,
                                                     const WavExtent& extent) {
    try {
        std::uintmax_t declared = 0;
        const std::optional<WavExtent> now = read_extent(wav_file_path, declared);
        if (now && now->length >= declared) {
            return std::nullopt;
        }
        // Cutting back needs no room on the disk, so it works where the saves did not.
        std::filesystem::resize_file(path_from_utf8(wav_file_path), extent.length);
        std::fstream file(path_from_utf8(wav_file_path),
                          std::ios::binary | std::ios::in | std::ios::out);
        file.write(extent.header.data(), static_cast<std::streamsize>(extent.header.size()));
        file.close();
        return file ? "a write error cut the tag short; the WAV keeps its audio without it"
                    : "a write error cut the tag short, and it could not be taken out";
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace morvanta
