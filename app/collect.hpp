#pragma once

#include <string>
#include <vector>

namespace morvanta {

// The files to process: every WAV/FLAC entry of each folder item (not of its subfolders) and
// each file item as it is, only regular files, never another run's unfinished output, each file
// once however it was reached, in component-wise code-point order, as normalised text.
std::vector<std::string> collect_input_files(const std::vector<std::string>& input_items);

} // namespace morvanta
