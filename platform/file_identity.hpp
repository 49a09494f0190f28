#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace morvanta {

// What tells one file from another whatever path reaches it (a second spelling, a symbolic
// link, a linked folder): device and inode on POSIX, volume serial number and file index on
// Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the regular file that the UTF-8 path leads to, symbolic links followed;
// nullopt when it leads nowhere or to anything else (a folder, a FIFO, a device).
std::optional<FileIdentity> regular_file_identity(const std::string& path);

// The same for a folder.
std::optional<FileIdentity> folder_identity(const std::string& path);

} // namespace morvanta
