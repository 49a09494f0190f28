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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvanta {

namespace {

constexpr std::string_view temporary_prefix = ".morvanta-";

// Hidden where a leading dot hides, saying what it is where it does not (Explorer), short and
// free of the target's name, so that even a target whose name is near the file system's length
// limit gets a temporary name that fits.
std::string random_temp_name(std::string_view extension) {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One per thread: conversions on several threads draw names at the same time.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name(temporary_prefix);
    name += "unfinished-";
    for (int i = 0; i < 12; ++i) {
        name += alphabet[pick(generator)];
    }
    name += extension;
    return name;
}

[[noreturn]] void fail_to_create(const std::string& reason) {
    throw std::runtime_error("cannot create a file in the output folder: " + reason);
}

#ifdef _WIN32

enum class CreateOutcome { created, name_taken, failed };

// Creates path only if nothing of that name exists, so no other file is ever truncated.
CreateOutcome create_exclusively(const std::string& path, std::string& reason) {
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
}

std::string last_error_text() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}

#else

// The folder both names lie in, as the *at() calls want it ("." for bare names).
std::string folder_of(const OutputNames& names) {
    const std::string folder =
        parent_of(names.free_name.empty() ? names.replaceable_name : names.free_name);
    return folder.empty() ? std::string(".") : folder;
}

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#endif

} // namespace

#ifdef _WIN32

AtomicOutput::AtomicOutput(const OutputNames& names, std::string_view extension) : names_(names) {
    constexpr int attempts = 100;
    std::string reason;
    const std::string beside =
        names_.free_name.empty() ? names_.replaceable_name : names_.free_name;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string candidate = sibling_path(beside, random_temp_name(extension));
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
            fail_to_create(reason);
        }
    }
    fail_to_create("no free temporary name");
}

void AtomicOutput::remove_temporary() noexcept {
    std::error_code ignored; // nothing more can be done about a temporary that stays
    std::filesystem::remove(path_from_utf8(temp_path_), ignored);
}

std::string AtomicOutput::place_output() {
    if (!names_.free_name.empty()) {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken, at the moment
        // of the move itself.
        if (MoveFileExW(path_from_utf8(temp_path_).c_str(),
                        path_from_utf8(names_.free_name).c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
            return names_.free_name;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            throw std::runtime_error("cannot put the finished output in place: " +
                                     last_error_text());
        }
    }
    if (names_.replaceable_name.empty()) {
        throw std::runtime_error("cannot put the finished output in place: " +
                                 file_name_of(names_.free_name) + " appeared meanwhile");
    }
    const std::string reason = replace_file(temp_path_, names_.replaceable_name);
    if (!reason.empty()) {
        throw std::runtime_error("cannot put the finished output in place: " + reason);
    }
    return names_.replaceable_name;
}

#else

AtomicOutput::AtomicOutput(const OutputNames& names, std::string_view extension) : names_(names) {
    const std::string folder = folder_of(names_);
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
        fail_to_create(errno_text(errno));
    }
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts && private_fd_ < 0; ++attempt) {
        const std::string name = random_temp_name({});
        const InterruptsDeferred deferred;
        if (::mkdirat(folder_fd_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            const int error = errno;
            ::close(folder_fd_);
            fail_to_create(errno_text(error));
        }
        private_name_ = name;
        private_path_ = sibling_path(
            names_.free_name.empty() ? names_.replaceable_name : names_.free_name, name);
        private_removed_on_interrupt_.emplace(private_path_, Removal::empty_folder);
        // Someone may have renamed the new folder away and put their own in its place already;
        // only a folder of ours that nobody else may enter will do.
        private_fd_ =
            ::openat(folder_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (private_fd_ >= 0 &&
            (::fstat(private_fd_, &status) != 0 || status.st_uid != ::geteuid() ||
             ::fchmod(private_fd_, 0700) != 0)) {
            ::close(private_fd_);
            private_fd_ = -1;
        }
        if (private_fd_ < 0) {
            // Not ours to remove whatever has that name now; try another one.
            private_removed_on_interrupt_.reset();
            private_name_.clear();
        }
    }
    if (private_fd_ < 0) {
        ::close(folder_fd_);
        fail_to_create("no free temporary name");
    }

    temp_name_ = private_name_ + std::string(extension);
    // By process id rather than /proc/self, so that a child (the external decoder) reaches the
    // same folder.
    const std::string through_descriptor =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(private_fd_);
    // Without /proc the folder's own name is the way in: weaker, as others could swap it.
    const std::string private_way_in =
        ::access(through_descriptor.c_str(), X_OK) == 0 ? through_descriptor : private_path_;
    temp_path_ = private_way_in + "/" + temp_name_;
    const InterruptsDeferred deferred;
    // 0666 and the umask, like any other new file: the output must not end up private.
    const int fd = ::openat(private_fd_, temp_name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        remove_temporary();
        fail_to_create(errno_text(error));
    }
    ::close(fd);
    removed_on_interrupt_.emplace(temp_path_);
}

void AtomicOutput::remove_temporary() noexcept {
    if (private_fd_ < 0) {
        return;
    }
    if (!committed_) {
        ::unlinkat(private_fd_, temp_name_.c_str(), 0);
    }
    removed_on_interrupt_.reset();
    // The name may stand for someone else's folder by now; only ours is removed.
    struct stat ours {};
    struct stat named {};
    if (::fstat(private_fd_, &ours) == 0 &&
        ::fstatat(folder_fd_, private_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(ours, named)) {
        ::unlinkat(folder_fd_, private_name_.c_str(), AT_REMOVEDIR);
    }
    private_removed_on_interrupt_.reset();
    ::close(private_fd_);
    ::close(folder_fd_);
    private_fd_ = -1;
    folder_fd_ = -1;
}

std::string AtomicOutput::place_output() {
    const auto failed = [](int error) {
        return std::runtime_error("cannot put the finished output in place: " + errno_text(error));
    };
    if (!names_.free_name.empty()) {
        const std::string name = file_name_of(names_.free_name);
        // Taking the name and moving the file are one step, so a file that appeared after the
        // name was chosen (another run, anyone) is never replaced.
        if (::renameat2(private_fd_, temp_name_.c_str(), folder_fd_, name.c_str(),
                        RENAME_NOREPLACE) == 0) {
            return names_.free_name;
        }
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without that kind of rename: a hard link never replaces either.
            if (::linkat(private_fd_, temp_name_.c_str(), folder_fd_, name.c_str(), 0) == 0) {
                ::unlinkat(private_fd_, temp_name_.c_str(), 0);
                return names_.free_name;
            }
            error = errno;
            if (error != EEXIST) {
                // Nor hard links (FAT and the like): a check just before is the best there is.
                struct stat status {};
                if (::fstatat(folder_fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                    error = EEXIST;
                } else if (::renameat(private_fd_, temp_name_.c_str(), folder_fd_, name.c_str()) ==
                           0) {
                    return names_.free_name;
                } else {
                    error = errno;
                }
            }
        }
        if (error != EEXIST) {
            throw failed(error);
        }
    }
    if (names_.replaceable_name.empty()) {
        throw std::runtime_error("cannot put the finished output in place: " +
                                 file_name_of(names_.free_name) + " appeared meanwhile");
    }
    // A rename replaces a symbolic link of that name itself, never what it points to.
    if (::renameat(private_fd_, temp_name_.c_str(), folder_fd_,
                   file_name_of(names_.replaceable_name).c_str()) != 0) {
        throw failed(errno);
    }
    return names_.replaceable_name;
}

#endif

AtomicOutput::~AtomicOutput() {
    if (!committed_ && !temp_path_.empty()) {
        remove_temporary();
    }
}

void AtomicOutput::commit() {
    committed_path_ = place_output();
    committed_ = true;
    removed_on_interrupt_.reset();
#ifndef _WIN32
    remove_temporary();
#endif
}

bool is_temporary_output_name(std::string_view file_name) {
    return file_name.starts_with(temporary_prefix);
}

std::string replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (MoveFileExW(path_from_utf8(from).c_str(), path_from_utf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return last_error_text();
    }
    return {};
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return errno_text(errno);
    }
    return {};
#endif
}

} // namespace morvanta
