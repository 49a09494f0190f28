#pragma once

// What the per-system parts of AtomicOutput share: the names it gives unfinished output.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvanta::atomic_output_names {

inline constexpr std::string_view temporary_prefix = ".morvanta-";
inline constexpr std::string_view unfinished_prefix = ".morvanta-unfinished-";
// How many characters random_temp_name puts after the unfinished prefix.
inline constexpr std::size_t random_name_length = 12;

// A new name for unfinished output: the unfinished prefix, a random part and extension.
std::string random_temp_name(std::string_view extension);

// Exactly the names random_temp_name gives a private folder, so that nothing else is touched.
bool is_private_folder_name(std::string_view name);

// Throws the failure to create an output's temporary file, with the reason.
[[noreturn]] void fail_to_create(const std::string& reason);

} // namespace morvanta::atomic_output_names
