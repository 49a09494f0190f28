#ifdef _WIN32

#include "platform/input_file.hpp"
#include "platform/paths.hpp"
#include "platform/windows_api.hpp"

#include <system_error>

namespace morvanta {

namespace {

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

std::optional<InputFile> InputFile::open(const std::string& path, std::string& reason) {
    // Shared for reading only: while it is held, nobody can write, rename or delete the file,
    // so the name given to the child still leads to the bytes checked here.
    const HANDLE handle = CreateFileW(path_from_utf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = std::system_category().message(static_cast<int>(GetLastError()));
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
    return InputFile(reinterpret_cast<std::intptr_t>(handle), path);
}

InputFile::~InputFile() {
    if (handle_ != -1) {
        CloseHandle(handle_of(handle_));
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), path_for_child_(std::move(other.path_for_child_)) {
    other.handle_ = -1;
}

std::vector<std::uint8_t> InputFile::read_at(std::uint64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    while (got < count) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        if (ReadFile(handle_of(handle_), bytes.data() + got, static_cast<DWORD>(count - got), &n,
                     &at) == 0 ||
            n == 0) {
            break;
        }
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

} // namespace morvanta

#endif // _WIN32
