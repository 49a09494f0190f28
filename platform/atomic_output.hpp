#pragma once

#include "platform/interrupt.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace morvanta {

// An output written under a temporary name in its target's folder and renamed into place by
// commit(); until then neither a half-written file nor a damaged existing target can appear.
// The destructor removes an uncommitted temporary file, and so does an interrupt
// (install_interrupt_cleanup).
class AtomicOutput {
  public:
    // Creates an empty, exclusively owned temporary file beside target whose name ends in
    // extension (".wav", ".flac") so that tools that infer the format from the name still work.
    // Throws std::runtime_error with a readable reason when the folder is not writable.
    AtomicOutput(std::string target, std::string_view extension);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // UTF-8 path of the temporary file to write.
    const std::string& temp_path() const { return temp_path_; }
    const std::string& target() const { return target_; }
    // Replaces the target with the temporary file. Throws std::runtime_error on failure.
    void commit();

  private:
    std::string target_;
    std::string temp_path_;
    bool committed_ = false;
    std::optional<RemovedOnInterrupt> removed_on_interrupt_;
};

// Renames from over to, replacing an existing file (MoveFileEx on Windows).
// Returns an empty string on success, otherwise the system's description.
std::string replace_file(const std::string& from, const std::string& to);

} // namespace morvanta
