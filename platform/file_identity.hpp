#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace morvanta {

// What tells one file from another whatever path reaches it (a second spelling, a symbolic
// link, a linked folder): device and inode on POSIX, volume serial number and file index on
// Windows. Where the system has no real identity to give (file index 0 or all ones, as some
// network redirectors and virtual drives report, or a volume without a serial number), the
// file's full normalised path stands in for it, so that two files are never taken for one.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::string path; // only when the numbers above are no identity
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity made of what the system reported for the file at path.
FileIdentity identity_from_system(std::uint64_t volume, std::uint64_t file,
                                  const std::string& path);

// The identity of the regular file that the UTF-8 path leads to, symbolic links followed;
// nullopt when it leads nowhere or to anything else (a folder, a FIFO, a device).
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// The same for a folder.
std::optional<FileIdentity> folder_identity(const std::string& path);

} // namespace morvanta
