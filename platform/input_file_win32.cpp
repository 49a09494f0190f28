#ifdef _WIN32

#include "platform/input_file.hpp"
#include "platform/paths.hpp"
#include "platform/windows_api.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace morvanta {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Why the file could not be opened. The system's own text for a file that another program holds
// ("The process cannot access the file because it is being used by another process", or just
// "Sharing violation") does not say what to do about it; the words before it do.
std::string open_failure_text(DWORD error) {
    const std::string system_text = std::system_category().message(static_cast<int>(error));
    switch (error) {
    case ERROR_SHARING_VIOLATION:
        return "another program has the file open and does not share it (" + system_text + ")";
    case ERROR_LOCK_VIOLATION:
        return "another program has locked the file (" + system_text + ")";
    default:
        return system_text;
    }
}

// The volume serial number and file index that tell this file from every other, when the
// system gives them (some network redirectors and virtual drives give none).
std::optional<std::pair<DWORD, ULONGLONG>> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return std::nullopt;
    }
    const ULONGLONG index =
        (ULONGLONG{information.nFileIndexHigh} << 32U) | information.nFileIndexLow;
    if (information.dwVolumeSerialNumber == 0 || index == 0 ||
        index == std::numeric_limits<ULONGLONG>::max()) {
        return std::nullopt;
    }
    return std::pair{information.dwVolumeSerialNumber, index};
}

} // namespace

std::optional<InputFile> InputFile::open(const std::string& path, std::string& reason) {
    // Shared for reading only: while it is held, nobody can write, rename or delete the file,
    // so the name given to a child still leads to the bytes read here.
    const HANDLE handle = CreateFileW(path_from_utf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = open_failure_text(GetLastError());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        reason = "not a regular file";
        return std::nullopt;
    }
    return InputFile(reinterpret_cast<std::intptr_t>(handle), path, path);
}

InputFile::~InputFile() {
    if (handle_ != -1) {
        CloseHandle(handle_of(handle_));
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)),
      path_for_child_(std::move(other.path_for_child_)) {
    other.handle_ = -1;
}

std::uint64_t InputFile::size() const {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle_of(handle_), &size) == 0 || size.QuadPart < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::size_t> InputFile::read_into(std::uint64_t offset,
                                                std::span<std::uint8_t> destination) const {
    std::size_t got = 0;
    while (got < destination.size()) {
        // Each read names its own offset, so that readers on several threads each read where
        // they ask.
        OVERLAPPED at{};
        const std::uint64_t position = offset + got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32U);
        const std::size_t wanted = std::min<std::size_t>(destination.size() - got, 1U << 30U);
        DWORD n = 0;
        if (ReadFile(handle_of(handle_), destination.data() + got, static_cast<DWORD>(wanted), &n,
                     &at) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

bool InputFile::child_path_leads_here() const {
    // No access asked for: only the identity is read, so no sharing mode is in the way.
    const HANDLE named = CreateFileW(path_from_utf8(path_for_child_).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    const auto named_identity = identity_of(named);
    CloseHandle(named);
    // Without an identity to compare, nothing says that the name leads here.
    const auto held_identity = identity_of(handle_of(handle_));
    return named_identity && held_identity && *named_identity == *held_identity;
}

} // namespace morvanta

#endif // _WIN32
