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
//
// On Windows the private folder is created and opened in one step, with an access list that lets
// in only this user, and stays open without delete sharing until the output is in place, so that
// nobody can rename, remove or replace it while the libraries reopen the file inside by name.
// commit() renames that file through a handle of its own and lets it take the access rules of
// the target's folder, as a file created there would have.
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
    // are never touched. Each output holds its private folder in a way that tells the two apart
    // for as long as it lives: an flock on it on POSIX, a handle that shares no deletion on
    // Windows; the system lets go of either when the run dies.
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
    // Returns the name used, or throws.
    std::string place_output();

    OutputNames names_;
    std::string temp_path_;
    std::string committed_path_;
    bool committed_ = false;
#ifndef _WIN32
    int final_mode_ = -1;      // the permission bits the output gets when committed, if any
    int folder_fd_ = -1;       // the target's folder
    int private_fd_ = -1;      // the private folder inside it
    std::string private_name_; // its name in the target's folder
    std::string temp_name_;    // the temporary file's name inside it
    std::string private_path_; // the private folder by name, for an interrupt to remove
    std::optional<RemovedOnInterrupt> private_removed_on_interrupt_;
#else
    void* private_folder_ = nullptr; // HANDLE, open without delete sharing
    std::string private_path_;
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
