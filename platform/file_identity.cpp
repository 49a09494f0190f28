#include "platform/file_identity.hpp"

#include "platform/paths.hpp"

#ifdef _WIN32
#include "platform/windows_api.hpp"
#else
#include <sys/stat.h>
#endif

namespace morvanta {

namespace {

enum class Kind { regular_file, folder };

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
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t{information.nFileIndexHigh} << 32U) |
                            information.nFileIndexLow};
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 ||
        !(kind == Kind::folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode))) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
#endif
}

} // namespace

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    return identity_of(path, Kind::regular_file);
}

std::optional<FileIdentity> folder_identity(const std::string& path) {
    return identity_of(path, Kind::folder);
}

} // namespace morvanta
