/*
 * Looks up entries of TAG_FIELDS by key, INFO id or frame id, and lists the Vorbis comment names
 * under which a field is read.
 */
#include "tags/tag_fields.hpp"

#include <algorithm>

namespace morvanta {

namespace {
// A linear search that projects each entry through member; the first match wins, and the pointer
// points into the table itself.
template <typename Member> const TagField* find_field(Member member, std::string_view value) {
    const auto it = std::ranges::find(TAG_FIELDS, value, member);
    return it == TAG_FIELDS.end() ? nullptr : &*it;
}
} // namespace

const TagField* field_by_key(std::string_view key) {
    return find_field(&TagField::key, key);
}

const TagField* field_by_info_id(std::string_view info_id) {
    return find_field(&TagField::info_id, info_id);
}

const TagField* field_by_frame_id(std::string_view frame_id) {
    return find_field(&TagField::frame_id, frame_id);
}

// The main name comes first, then each synonym in order; empty synonyms are skipped.
std::vector<std::string_view> vorbis_names_read(const TagField& field) {
    std::vector<std::string_view> names{field.vorbis_name};
    for (const std::string_view synonym : field.vorbis_synonyms) {
        if (!synonym.empty()) {
            names.push_back(synonym);
        }
    }
    return names;
}

} // namespace morvanta
