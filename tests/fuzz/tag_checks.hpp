#pragma once

// What must hold for the tag readers and the cover-file check, whatever the bytes. The fuzz
// targets abort on a broken property; the replay test runs the same checks over the saved inputs.

#include "tests/fuzz/riff_info_checks.hpp"

#include <filesystem>
#include <string>

namespace morvanta::fuzz {

// The WAV tag reader (INFO, then ID3v2 through TagLib after the compressed-frame check), read as
// the tag phase reads it: the fields, then the first picture, from one stream. The fields are
// known keys with well-formed UTF-8 values no longer than a FLAC comment may be, every INFO
// field among them; the picture reads the same as from a fresh stream and holds an image. An
// empty string when all holds, else what went wrong.
std::string check_wav_tags(ByteView input);

// The FLAC metadata reader: when libFLAC reads a native stream's whole metadata chain, the
// comments and the first picture taken block by block are the chain's own; the chunks stored for
// a WAV lie inside the stream.
std::string check_flac_tags(ByteView input);

// The cover file beside a WAV that has a text field: the bytes as "cover.jpg" end up in the FLAC
// made from the WAV as its front cover, byte for byte with the MIME type of their signature,
// exactly when they start like a JPEG or PNG image; the FLAC stays readable either way. Works in
// a folder of its own, set up once.
class CoverFileCheck {
  public:
    explicit CoverFileCheck(std::filesystem::path folder);
    std::string operator()(ByteView cover) const;

  private:
    std::filesystem::path folder_;
};

} // namespace morvanta::fuzz
