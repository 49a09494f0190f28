#pragma once

#include "app/conversion_result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace morvanta {

// The report lines made from values; the fixed texts are in app/console_text.hpp.

// The information line for a file, from its extension (".wav"), libsndfile's name for its
// sample encoding ("PCM_24") and its size in bytes.
std::string format_information_line(std::string_view extension, std::string_view encoding_name,
                                    std::uintmax_t size_bytes);

// The warning line under a success line.
std::string warning_line(const ConversionWarning& warning);

// A report line with every control character shown as a visible escape (\x1b, \n, \u009b).
std::string with_visible_controls(std::string_view line);

} // namespace morvanta
