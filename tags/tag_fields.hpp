#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace morvanta {

// One of the nine carried text fields and its name in each tag format.
struct TagField {
    std::string_view key;         // canonical name, also the Vorbis comment field name
    std::string_view info_id;     // RIFF INFO subchunk id
    std::string_view frame_id;    // ID3v2 frame id
    std::string_view vorbis_name; // Vorbis comment field name
    // Other names that taggers write for the field, read in this order when vorbis_name is
    // absent; written never.
    std::array<std::string_view, 2> vorbis_synonyms{};
};

inline constexpr std::array<TagField, 9> TAG_FIELDS{{
    {"title", "INAM", "TIT2", "title"},
    {"artist", "IART", "TPE1", "artist"},
    {"album", "IPRD", "TALB", "album"},
    {"date", "ICRD", "TDRC", "date", {"year"}},
    {"genre", "IGNR", "TCON", "genre"},
    {"tracknumber", "ITRK", "TRCK", "tracknumber"},
    {"comment", "ICMT", "COMM", "comment"},
    {"albumartist", "IAAR", "TPE2", "albumartist", {"album artist", "album_artist"}},
    {"composer", "IMUS", "TCOM", "composer"},
}};

// The longest text value that is carried: a FLAC comment ("name=value") must fit a metadata
// block's 24-bit length. A longer one is dropped unread.
inline constexpr std::size_t max_carried_text_bytes = (std::size_t{1} << 24U) - 1;

// Row lookups; nullptr when the name has no row.
const TagField* field_by_key(std::string_view key);
const TagField* field_by_info_id(std::string_view info_id);
const TagField* field_by_frame_id(std::string_view frame_id);
// The Vorbis comment names to read for the field, in order of preference: its own name first.
std::vector<std::string_view> vorbis_names_read(const TagField& field);

} // namespace morvanta
