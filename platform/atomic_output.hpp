#pragma once

#include "platform/interrupt.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace morvanta {

// Where a finished output may go, two names in one folder. The free name is taken only while
// nothing at all has that name (not even a dangling symbolic link); when it is empty or taken,
// the output replaces whatever has the replaceable name instead; when that is empty too, the
// output fails.
struct OutputNames {
    // The output replaces what has this name.
    OutputNames(std::string replaceable) : replaceable_name(std::move(replaceable)) {}
    OutputNames(std::string free, std::string replaceable)
        : free_name(std::move(free)), replaceable_name(std::move(replaceable)) {}

    std::string free_name;
    std::string replaceable_name;
};

// An output written under a temporary name in its target's folder and put into place by
// commit(); until then neither a half-written file nor a damaged existing target can appear.
// The destructor removes an uncommitted temporary file, and so does an interrupt
// (install_interrupt_cleanup).
//
// On POSIX systems the temporary file lies in a private folder (mode 0700) created for it in the
// target's folder, and temp_path() reaches that folder through the descriptor held open for it
// (/proc/<pid>/fd/N/...). Whoever else can write to the target's folder may rename things there
// or put symbolic links in their place; the path still leads to this output's own file, and
// commit() moves that very file into place, never a link someone planted.
class AtomicOutput {
  public:
    // Creates an empty, exclusively owned temporary file for names whose name ends in extension
    // (".wav", ".flac") so that tools that infer the format from the name still work. Throws
    // std::runtime_error with a readable reason when the folder is not writable.
    //
    // On POSIX systems the finished output gets the permission bits of permissions_of (the
    // input it is made from) less the umask, as any copy does; without it, those of any new
    // file. Windows gives it the folder's inherited ACL either way.
    //
    // The first output of a run in a folder also removes the unfinished outputs that runs no
    // longer alive (killed, or cut off by a power loss) left in that folder; those of a live run
    // are never touched. Each output holds a lock for as long as it lives that tells the two
    // apart: an flock on its private folder on POSIX, an open lock file beside it that nobody
    // may delete on Windows.
    AtomicOutput(const OutputNames& names, std::string_view extension,
                 const std::string& permissions_of = {});
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // UTF-8 path of the temporary file to write; any program of this user may open it.
    const std::string& temp_path() const { return temp_path_; }
    // Puts the temporary file in place under one of the names. Throws std::runtime_error on
    // failure.
    void commit();
    // The name the output was put in place under, once committed.
    const std::string& committed_path() const { return committed_path_; }

  private:
    void remove_temporary() noexcept;
#ifdef _WIN32
    void release_lock() noexcept;
#endif
    // Returns the name used, or throws.
    std::string place_output();

    OutputNames names_;
    std::string temp_path_;
    std::string committed_path_;
    bool committed_ = false;
#ifdef _WIN32
    void* lock_file_ = nullptr; // deleted when closed, by the system too when the program dies
#else
    int final_mode_ = -1;      // the permission bits the output gets when committed, if any
    int folder_fd_ = -1;       // the target's folder
    int private_fd_ = -1;      // the private folder inside it
    std::string private_name_; // its name in the target's folder
    std::string temp_name_;    // the temporary file's name inside it
    std::string private_path_; // the private folder by name, for an interrupt to remove
    std::optional<RemovedOnInterrupt> private_removed_on_interrupt_;
#endif
    std::optional<RemovedOnInterrupt> removed_on_interrupt_;
};

// Whether a file name is one that AtomicOutput gives to unfinished output (this run's, another
// run's, or one that a killed run left behind).
bool is_temporary_output_name(std::string_view file_name);

// Renames from over to, replacing an existing file (MoveFileEx on Windows).
// Returns an empty string on success, otherwise the system's description.
std::string replace_file(const std::string& from, const std::string& to);

} // namespace morvanta
