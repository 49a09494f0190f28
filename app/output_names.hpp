#pragma once

#include "platform/atomic_output.hpp"
#include "platform/file_identity.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvanta {

using FileIdentities = std::set<FileIdentity>;

// The stems an input's output may take, in the order they are tried: the input's own stem, then
// that stem with "_converted". The output's name is one of them with the output's extension, in
// the input's folder. The one place that says what an output may be called.
std::array<std::string, 2> output_stems_of(const std::string& input_file);

// The outputs this run has put in place, shared by the workers. Safe to call from any thread.
class RunOutputs {
  public:
    void add(const std::string& path);
    bool contains(const std::string& path) const;

  private:
    mutable std::mutex mutex_;
    FileIdentities written_;
};

// Where the output of input_file (with the output's extension, ".flac" or ".wav") may go: its
// first stem while that name is free, otherwise its second, replacing an older file of that name
// unless it is one of this run's inputs or an output this run has written (x.WAV and x.wav both
// go for x_converted.flac where x.flac is taken). The output takes the first name only if it is
// still free when the output is finished. A name longer than a file name may be is no choice.
// Nullopt with the reason when the output has nowhere to go.
std::optional<OutputNames> output_names_for(const std::string& input_file,
                                            std::string_view extension,
                                            const FileIdentities& inputs, const RunOutputs& outputs,
                                            std::string& reason);

} // namespace morvanta
