#include "platform/atomic_output.hpp"

#include "platform/paths.hpp"

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "platform/windows_api.hpp"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvanta {

namespace {

// Hidden, short and free of the target's name, so that even a target whose name is near the
// file system's length limit gets a temporary name that fits.
std::string random_temp_name(std::string_view extension) {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".morvanta-";
    for (int i = 0; i < 12; ++i) {
        name += alphabet[pick(generator)];
    }
    name += extension;
    return name;
}

enum class CreateOutcome { created, name_taken, failed };

// Creates path only if nothing of that name exists, so no other file is ever truncated.
CreateOutcome create_exclusively(const std::string& path, std::string& reason) {
#ifdef _WIN32
    const HANDLE handle = CreateFileW(path_from_utf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return CreateOutcome::name_taken;
        }
        reason = std::system_category().message(static_cast<int>(error));
        return CreateOutcome::failed;
    }
    CloseHandle(handle);
    return CreateOutcome::created;
#else
    // 0666 and the umask, like any other new file: the output must not end up private.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            return CreateOutcome::name_taken;
        }
        reason = std::generic_category().message(errno);
        return CreateOutcome::failed;
    }
    ::close(fd);
    return CreateOutcome::created;
#endif
}

} // namespace

AtomicOutput::AtomicOutput(std::string target, std::string_view extension)
    : target_(std::move(target)) {
    constexpr int attempts = 100;
    std::string reason;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string candidate = sibling_path(target_, random_temp_name(extension));
        const InterruptsDeferred deferred;
        if (interrupt_requested()) {
            throw std::runtime_error("the program is being stopped");
        }
        switch (create_exclusively(candidate, reason)) {
        case CreateOutcome::created:
            removed_on_interrupt_.emplace(candidate);
            temp_path_ = std::move(candidate);
            return;
        case CreateOutcome::name_taken:
            continue;
        case CreateOutcome::failed:
            throw std::runtime_error("cannot create a file in the output folder: " + reason);
        }
    }
    throw std::runtime_error("cannot create a file in the output folder: no free temporary name");
}

AtomicOutput::~AtomicOutput() {
    if (!committed_ && !temp_path_.empty()) {
        std::error_code ignored; // nothing more can be done about a temporary that stays
        std::filesystem::remove(path_from_utf8(temp_path_), ignored);
    }
}

void AtomicOutput::commit() {
    const std::string reason = replace_file(temp_path_, target_);
    if (!reason.empty()) {
        throw std::runtime_error("cannot put the finished output in place: " + reason);
    }
    committed_ = true;
    removed_on_interrupt_.reset();
}

std::string replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (MoveFileExW(path_from_utf8(from).c_str(), path_from_utf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return std::system_category().message(static_cast<int>(GetLastError()));
    }
    return {};
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::generic_category().message(errno);
    }
    return {};
#endif
}

} // namespace morvanta
