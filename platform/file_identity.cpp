#include "platform/file_identity.hpp"

#include "platform/paths.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include "platform/windows_api.hpp"
#else
#include <sys/stat.h>
#endif

namespace morvanta {

namespace {

enum class Kind { regular_file, folder };

// The absolute form of path, without 8.3 short names on Windows, for the identity by path.
std::string full_path_of(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path_from_utf8(path), error);
    return with_long_names(error ? path : path_to_utf8(absolute));
}

// The identity of what the UTF-8 path leads to, symbolic links followed, when it is of the kind
// asked for.
std::optional<FileIdentity> identity_of(const std::string& path, Kind kind) {
#ifdef _WIN32
    // No access asked for: only the information is read, so no sharing mode is in the way.
    // Backup semantics are what lets CreateFileW open a folder; without them that fails.
    const DWORD flags = kind == Kind::folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
    const HANDLE handle = CreateFileW(path_from_utf8(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool read = GetFileInformationByHandle(handle, &information) != 0;
    const bool is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    const bool wanted = kind == Kind::folder ? is_folder : on_disk && !is_folder;
    if (!read || !wanted) {
        return std::nullopt;
    }
    return identity_from_system(
        information.dwVolumeSerialNumber,
        (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow, path);
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 ||
        !(kind == Kind::folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode))) {
        return std::nullopt;
    }
    return identity_from_system(static_cast<std::uint64_t>(status.st_dev),
                                static_cast<std::uint64_t>(status.st_ino), path);
#endif
}

} // namespace

FileIdentity identity_from_system(std::uint64_t volume, std::uint64_t file,
                                  const std::string& path) {
    const bool real = volume != 0 && file != 0 && file != std::numeric_limits<std::uint64_t>::max();
    if (real) {
        return FileIdentity{volume, file, {}};
    }
    return FileIdentity{0, 0, normalised_path_key(full_path_of(path))};
}

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    return identity_of(path, Kind::regular_file);
}

std::optional<FileIdentity> folder_identity(const std::string& path) {
    return identity_of(path, Kind::folder);
}

} // namespace morvanta
