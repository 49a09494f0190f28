#pragma once

#include "tags/cover_picture.hpp"
#include "tags/metadata.hpp"

#include <stdexcept>
#include <string>

namespace morvanta {

// Why a WAV did not get its ID3v2 tag; what() is the reason shown in the warning line.
struct Id3WriteFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Appends a new ID3v2.3 tag in an "id3 " chunk to a plain RIFF/WAVE file that has no ID3v2 tag:
// one frame per field of the record in field-table order (UTF-16 text, the comment with language
// "eng" and no description, the date as TYER with TDAT and TIME where it holds a day and a time)
// and, when picture is given, a front-cover picture frame described "Cover". Frames are written
// piece by piece, so memory does not grow with the values. Throws Id3WriteFailure, with the file
// as it was, when the file is not such a WAV or cannot be written.
void append_id3v2_tag(const std::string& wav_file_path, const Metadata& metadata,
                      const CoverPicture* picture = nullptr);

} // namespace morvanta
