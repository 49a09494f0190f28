#pragma once

#include <string_view>

// The ID3v2 frames the tag code reads or writes besides the text fields of TAG_FIELDS.
namespace morvanta::id3_frame_ids {

inline constexpr std::string_view comment = "COMM";
inline constexpr std::string_view date = "TDRC"; // 2.4's full date
inline constexpr std::string_view year = "TYER"; // 2.3 splits the date in three
inline constexpr std::string_view day = "TDAT";
inline constexpr std::string_view time = "TIME";
inline constexpr std::string_view picture = "APIC";

} // namespace morvanta::id3_frame_ids
