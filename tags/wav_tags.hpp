#pragma once

#include "tags/bytes.hpp"
#include "tags/cover_picture.hpp"
#include "tags/metadata.hpp"

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace morvanta {

// INFO fields, then ID3v2 values (which win, in place). Never throws, prints nothing.
Metadata _read_wav_metadata(const std::string& wav_file_path);
// The same for the WAV that wav reads.
Metadata _read_wav_metadata(std::istream& wav);

// Writes the record into the WAV's ID3v2 tag (created when absent) and saves it as ID3v2.3 in
// an "id3 " chunk. Returns why it could not, for the warning line; never throws.
std::optional<std::string> _write_id3v2_to_wav(const std::string& wav_file_path,
                                               const Metadata& metadata);

// The first picture (APIC) frame of the WAV's ID3v2 tag in tag order; nullopt when there is
// none or the tag cannot be read. Never throws.
std::optional<CoverPicture> _read_first_wav_picture(const std::string& wav_file_path);
// The same for the WAV that in reads.
std::optional<CoverPicture> _read_first_wav_picture(std::istream& in);

// Adds picture as a front-cover APIC frame (UTF-8, type 3, description "Cover") only when the
// WAV already has an ID3v2 tag, and saves it as ID3v2.3. Returns whether it was saved; never
// throws a std::exception, prints nothing.
bool _add_cover_to_wav(const std::string& wav_file_path, const CoverPicture& picture);

// A WAV file's length and its first twelve bytes ("RIFF", size, "WAVE").
struct WavExtent {
    std::uintmax_t length = 0;
    std::array<char, riff_wave_header_size> header{};
};

// The WAV's extent when the RIFF size in its header accounts for the whole file; nullopt when
// it does not or the file cannot be read. Never throws.
std::optional<WavExtent> _measure_whole_wav(const std::string& wav_file_path);

// When tag saves have left the WAV shorter than its header says (the disk refused part of a
// write, which TagLib does not report), cuts it back to extent, measured before those saves,
// and returns the warning to show. Only valid while the saves changed nothing but the header and
// what lies past extent.length, as they do on a fresh output. Never throws.
std::optional<std::string> _undo_cut_short_tag_saves(const std::string& wav_file_path,
                                                     const WavExtent& extent);

} // namespace morvanta
