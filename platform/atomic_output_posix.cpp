#ifndef _WIN32

#include "platform/atomic_output.hpp"

#include "platform/atomic_output_names.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace morvanta {

namespace {

using atomic_output_names::fail_to_create;
using atomic_output_names::is_private_folder_name;
using atomic_output_names::random_name_length;
using atomic_output_names::random_temp_name;
using atomic_output_names::unfinished_prefix;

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

// Whether name in the folder is still the folder open as fd.
bool names_this(int folder_fd, const std::string& name, int fd) {
    struct stat open_one {};
    struct stat named {};
    return ::fstat(fd, &open_one) == 0 &&
           ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(open_one, named);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::vector<std::string> entry_names(int folder_fd) {
    std::vector<std::string> names;
    const int copy = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        return names;
    }
    const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(copy));
    if (!directory) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

// Everything in a dead run's private folder: its temporary files and, one level or two down,
// the private folders of rewrites it had under way.
void remove_contents(int folder_fd, int depth) {
    for (const std::string& name : entry_names(folder_fd)) {
        struct stat status {};
        // Only what the program puts there; the folder stays when anything else is in it.
        if (!name.starts_with(unfinished_prefix) ||
            ::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            ::unlinkat(folder_fd, name.c_str(), 0);
        } else if (depth > 0) {
            const Descriptor inner(
                ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() >= 0) {
                remove_contents(inner.get(), depth - 1);
                ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
            }
        }
    }
}

// A live run holds the lock on each of its private folders from the moment it makes one until
// the folder is gone; the system lets go of it when the run dies in any way. So a lock taken
// here means a dead run's folder, and holding it keeps a new run from adopting the folder (it
// takes the lock as its first step) while it is emptied.
enum class FolderLock { taken, held_elsewhere, unsupported };

FolderLock lock_folder(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return FolderLock::taken;
    }
    return errno == EWOULDBLOCK ? FolderLock::held_elsewhere : FolderLock::unsupported;
}

void remove_if_dead(int folder_fd, const std::string& name) {
    const Descriptor leftover(
        ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (leftover.get() < 0 || ::fstat(leftover.get(), &status) != 0 ||
        status.st_uid != ::geteuid() || lock_folder(leftover.get()) != FolderLock::taken ||
        !names_this(folder_fd, name, leftover.get())) {
        return;
    }
    constexpr int nested_private_folders = 3;
    remove_contents(leftover.get(), nested_private_folders);
    if (names_this(folder_fd, name, leftover.get())) {
        ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
    }
}

void remove_dead_runs_leftovers(int folder_fd) {
    for (const std::string& name : entry_names(folder_fd)) {
        if (is_private_folder_name(name)) {
            remove_if_dead(folder_fd, name);
        }
    }
}

// Once per folder and run: the leftovers of dead runs cannot come back while this run lives.
bool first_output_in(int folder_fd) {
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> folders_seen;
    struct stat status {};
    if (::fstat(folder_fd, &status) != 0) {
        return false;
    }
    const std::lock_guard lock(mutex);
    return folders_seen.emplace(status.st_dev, status.st_ino).second;
}

} // namespace

AtomicOutput::AtomicOutput(const OutputNames& names, std::string_view extension,
                           const std::string& permissions_of)
    : names_(names) {
    const std::string folder = folder_of(names_);
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
        fail_to_create(errno_text(errno));
    }
    if (first_output_in(folder_fd_)) {
        remove_dead_runs_leftovers(folder_fd_);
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
        // The lock first: a run removing dead runs' leftovers may have found the new folder
        // already and be removing it; then it is not ours.
        struct stat status {};
        if (private_fd_ >= 0 &&
            (lock_folder(private_fd_) == FolderLock::held_elsewhere ||
             !names_this(folder_fd_, name, private_fd_) || ::fstat(private_fd_, &status) != 0 ||
             status.st_uid != ::geteuid() || ::fchmod(private_fd_, 0700) != 0)) {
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
    // The input's permission bits, or 0666, and the umask, as for any other new file: the
    // system applies the umask, and the result is what the output gets in the end.
    struct stat source {};
    const bool has_source = !permissions_of.empty() && ::stat(permissions_of.c_str(), &source) == 0;
    const mode_t requested = has_source ? (source.st_mode & 0777U) : 0666U;
    const InterruptsDeferred deferred;
    const int fd = ::openat(private_fd_, temp_name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, requested);
    if (fd < 0) {
        const int error = errno;
        remove_temporary();
        fail_to_create(errno_text(error));
    }
    removed_on_interrupt_.emplace(temp_path_);
    struct stat created {};
    if (has_source && ::fstat(fd, &created) == 0) {
        // Until then the owner may read and write it, as the libraries reopen it by name.
        final_mode_ = static_cast<int>(created.st_mode & 0777U);
        ::fchmod(fd, created.st_mode | S_IRUSR | S_IWUSR);
    }
    ::close(fd);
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
    if (final_mode_ >= 0 &&
        ::fchmodat(private_fd_, temp_name_.c_str(), static_cast<mode_t>(final_mode_), 0) != 0) {
        throw failed(errno);
    }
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

std::string replace_file(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return errno_text(errno);
    }
    return {};
}

} // namespace morvanta

#endif
