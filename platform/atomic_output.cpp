#include "platform/atomic_output.hpp"

#include "platform/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "platform/file_identity.hpp"
#include "platform/windows_api.hpp"
// After windows.h:
#include <aclapi.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>
#else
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
#endif

namespace morvanta {

namespace {

constexpr std::string_view temporary_prefix = ".morvanta-";
constexpr std::string_view unfinished_prefix = ".morvanta-unfinished-";

// Hidden where a leading dot hides, saying what it is where it does not (Explorer), short and
// free of the target's name, so that even a target whose name is near the file system's length
// limit gets a temporary name that fits.
constexpr std::string_view name_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t random_name_length = 12;

std::string random_temp_name(std::string_view extension) {
    static constexpr std::string_view alphabet = name_alphabet;
    // One per thread: conversions on several threads draw names at the same time.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name(unfinished_prefix);
    for (std::size_t i = 0; i < random_name_length; ++i) {
        name += alphabet[pick(generator)];
    }
    name += extension;
    return name;
}

// Exactly the names random_temp_name gives a private folder, so that nothing else is touched.
bool is_private_folder_name(std::string_view name) {
    return name.starts_with(unfinished_prefix) &&
           name.size() == unfinished_prefix.size() + random_name_length &&
           std::ranges::all_of(name.substr(unfinished_prefix.size()), [](char c) {
               return name_alphabet.find(c) != std::string_view::npos;
           });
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

std::string error_text(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

std::string last_error_text() {
    return error_text(GetLastError());
}

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// A security descriptor whose access list lets in the current user alone and passes nothing on
// to what is created inside (that starts with the user's default rules instead).
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            return;
        }
        const OwnedHandle owned_token(token);
        DWORD size = 0;
        std::ignore = GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        if (size == 0 || GetTokenInformation(token, TokenUser, user_.data(), size, &size) == 0) {
            return;
        }
        const PSID user = reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
        acl_.resize(acl_size);
        auto* const acl = reinterpret_cast<ACL*>(acl_.data());
        usable_ =
            InitializeAcl(acl, acl_size, ACL_REVISION) != 0 &&
            AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) != 0 &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) != 0 &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) != 0 &&
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
    }

    // Null when the user could not be found out: the folder then has its parent's rules, and
    // only the open handle protects it.
    SECURITY_DESCRIPTOR* descriptor() { return usable_ ? &descriptor_ : nullptr; }

  private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    bool usable_ = false;
};

// Creates the folder and opens it in one step, so nobody can put another folder in its place
// in between; the handle shares reading and writing but not deletion, so the folder cannot be
// renamed or removed while it is open. ERROR_ALREADY_EXISTS when the name is taken.
DWORD create_private_folder(const std::string& path, OwnerOnlySecurity& security, HANDLE& folder) {
    UNICODE_STRING nt_name{};
    if (RtlDosPathNameToNtPathName_U(path_from_utf8(path).c_str(), &nt_name, nullptr, nullptr) ==
        FALSE) {
        return ERROR_INVALID_NAME;
    }
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &nt_name, OBJ_CASE_INSENSITIVE, nullptr,
                               security.descriptor());
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtCreateFile(&folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, &attributes, &io,
                     nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    RtlFreeUnicodeString(&nt_name);
    if (status < 0) {
        folder = nullptr;
        return RtlNtStatusToDosError(status);
    }
    return ERROR_SUCCESS;
}

// FileRenameInfoEx (Windows 10 1709 on), which the headers declare only for builds that require
// that version.
constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file to target (a full path); replaces what has that name only when asked.
// Returns the system's error, ERROR_SUCCESS when done.
DWORD rename_by_handle(HANDLE file, const std::string& target, bool replace) {
    const std::wstring name = path_from_utf8(target).native();
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, name.data(), name_bytes);
    const auto size = static_cast<DWORD>(buffer.size());
    // The flags share their place with ReplaceIfExists, at the start of the structure.
    const DWORD flags = replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0;
    std::memcpy(buffer.data(), &flags, sizeof(flags));
    if (SetFileInformationByHandle(file, rename_info_ex, info, size) != 0) {
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED) {
        // Older systems (before Windows 10 1709) and Wine know only the plain rename.
        const DWORD cleared = 0;
        std::memcpy(buffer.data(), &cleared, sizeof(cleared));
        info->ReplaceIfExists = replace ? TRUE : FALSE;
        if (SetFileInformationByHandle(file, FileRenameInfo, info, size) != 0) {
            return ERROR_SUCCESS;
        }
        error = GetLastError();
    }
    return error;
}

// The file now lies in the target's folder but still has the private rules it was created
// with: it takes the folder's inherited rules instead, as a file created there would. When the
// folder passes nothing on, the rules it had stay (an empty list would shut everyone out).
void take_folder_rules(HANDLE file) {
    ACL empty{};
    if (InitializeAcl(&empty, sizeof(empty), ACL_REVISION) == 0) {
        return;
    }
    PACL previous = nullptr;
    PSECURITY_DESCRIPTOR previous_descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &previous, nullptr, &previous_descriptor) != ERROR_SUCCESS) {
        return;
    }
    if (SetSecurityInfo(file, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &empty, nullptr) == ERROR_SUCCESS) {
        PACL now = nullptr;
        PSECURITY_DESCRIPTOR now_descriptor = nullptr;
        if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now,
                            nullptr, &now_descriptor) == ERROR_SUCCESS) {
            if (now != nullptr && now->AceCount == 0) {
                std::ignore = SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, previous, nullptr);
            }
            LocalFree(now_descriptor);
        }
    }
    LocalFree(previous_descriptor);
}

// Opens what has that name for deletion, never what a link leads to. The handle shares no
// deletion, so nobody else can remove or rename it meanwhile; a handle that someone else holds
// without delete sharing (a live run's on its private folder) makes this fail with
// ERROR_SHARING_VIOLATION.
HANDLE open_for_deletion(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(),
                       DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// What path opened as handle is: a link's own attributes, not those of what it leads to. By
// name when the handle cannot tell (Wine gives none, or 0, for folders); while the handle is
// open nobody can rename or replace what it holds, so the name still stands for it.
DWORD attributes_of(HANDLE handle, const std::string& path) {
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information,
                                     sizeof(information)) != 0 &&
        information.FileAttributes != 0) {
        return information.FileAttributes;
    }
    return GetFileAttributesW(path_from_utf8(path).c_str());
}

// Deleted when the handle closes; a folder only when it is empty.
bool delete_on_close(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof(disposition)) != 0;
}

bool is_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_folder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The names in the folder open as handle, read through that handle: a listing by name would
// have to share the deletion this handle denies.
std::vector<std::string> entry_names_of(HANDLE folder) {
    std::vector<std::string> names;
    std::vector<std::uint64_t> buffer(8192); // 64 KiB, aligned as the entries need
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(buffer[0]));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), size) != 0) {
        kind = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                names.push_back(path_to_utf8(std::filesystem::path(name)));
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
    return names;
}

// Everything in a dead run's private folder that the program puts there: its temporary file,
// libFLAC's copy of it and, one level or two down, the private folders of rewrites it had under
// way. A link is removed itself; what it leads to is never touched.
void remove_contents(const std::string& folder, HANDLE folder_handle, int depth) {
    for (const std::string& name : entry_names_of(folder_handle)) {
        if (!name.starts_with(unfinished_prefix)) {
            continue; // not the program's: the folder stays
        }
        const std::string path = path_in_folder(folder, name);
        const OwnedHandle entry(open_for_deletion(path_from_utf8(path)));
        if (entry.get() == INVALID_HANDLE_VALUE) {
            continue;
        }
        const DWORD attributes = attributes_of(entry.get(), path);
        if (is_folder(attributes) && !is_link(attributes)) {
            if (depth == 0) {
                continue;
            }
            remove_contents(path, entry.get(), depth - 1);
        }
        std::ignore = delete_on_close(entry.get());
    }
}

// A live run holds each of its private folders open without delete sharing from the moment it
// creates it (in the same step) until it is done with it, and the system closes that handle
// when the run dies in any way. So a private folder that opens for deletion is a dead run's.
void remove_if_dead(const std::string& folder, const std::string& name) {
    const std::string path = path_in_folder(folder, name);
    const OwnedHandle leftover(open_for_deletion(path_from_utf8(path)));
    if (leftover.get() == INVALID_HANDLE_VALUE) {
        return; // a live run's, another user's, or gone
    }
    const DWORD attributes = attributes_of(leftover.get(), path);
    if (!is_folder(attributes) || is_link(attributes)) {
        return; // not a folder the program made
    }
    constexpr int nested_private_folders = 3;
    remove_contents(path, leftover.get(), nested_private_folders);
    std::ignore = delete_on_close(leftover.get());
}

// The plain temporary files and lock files that earlier versions left beside the target. A
// temporary file goes only once its lock file is gone or can be deleted, as the run that made it
// is then no longer alive.
void remove_old_style_leftovers(const std::string& folder, const std::vector<std::string>& names) {
    const auto path_of = [&folder](std::string_view name) {
        return path_from_utf8(path_in_folder(folder, name));
    };
    const std::size_t stem_length = unfinished_prefix.size() + random_name_length;
    std::vector<std::string> locks;
    for (const std::string& name : names) {
        const std::string_view extension = std::string_view(name).substr(stem_length);
        if (extension == ".lock") {
            locks.push_back(name);
        } else if (extension == ".flac" || extension == ".wav") {
            const std::string lock = name.substr(0, stem_length) + ".lock";
            if (DeleteFileW(path_of(lock).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND) {
                DeleteFileW(path_of(name).c_str());
            }
        }
    }
    for (const std::string& lock : locks) {
        DeleteFileW(path_of(lock).c_str()); // a live run's stays
    }
}

void remove_dead_runs_leftovers(const std::string& folder) {
    std::vector<std::string> old_style;
    for (const std::string& name : folder_entry_names(folder)) {
        if (is_private_folder_name(name)) {
            remove_if_dead(folder, name);
        } else if (name.size() > unfinished_prefix.size() + random_name_length &&
                   is_private_folder_name(
                       name.substr(0, unfinished_prefix.size() + random_name_length))) {
            old_style.push_back(name);
        }
    }
    remove_old_style_leftovers(folder, old_style);
}

// Once per folder and run: the leftovers of dead runs cannot come back while this run lives.
bool first_output_in(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> folders_seen;
    const std::optional<FileIdentity> identity = folder_identity(folder);
    const std::string key =
        identity ? std::to_string(identity->volume) + ':' + std::to_string(identity->file) : folder;
    const std::lock_guard lock(mutex);
    return folders_seen.insert(key).second;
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

#endif

} // namespace

#ifdef _WIN32

AtomicOutput::AtomicOutput(const OutputNames& names, std::string_view extension,
                           const std::string& /*permissions_of*/)
    : names_(names) {
    OwnerOnlySecurity security;
    constexpr int attempts = 100;
    const std::string beside =
        names_.free_name.empty() ? names_.replaceable_name : names_.free_name;
    const std::string target_folder =
        parent_of(beside).empty() ? std::string(".") : parent_of(beside);
    if (first_output_in(target_folder)) {
        remove_dead_runs_leftovers(target_folder);
    }
    std::string name;
    for (int attempt = 0; attempt < attempts && private_folder_ == nullptr; ++attempt) {
        name = random_temp_name({});
        std::string folder = sibling_path(beside, name);
        const InterruptsDeferred deferred;
        if (interrupt_requested()) {
            throw std::runtime_error("the program is being stopped");
        }
        HANDLE handle = nullptr;
        const DWORD error = create_private_folder(folder, security, handle);
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            continue;
        }
        if (error != ERROR_SUCCESS) {
            fail_to_create(error_text(error));
        }
        private_folder_ = handle;
        private_removed_on_interrupt_.emplace(folder, Removal::empty_folder);
        private_path_ = std::move(folder);
    }
    if (private_folder_ == nullptr) {
        fail_to_create("no free temporary name");
    }
    std::string candidate = path_in_folder(private_path_, name + std::string(extension));
    std::string reason;
    const InterruptsDeferred deferred;
    if (create_exclusively(candidate, reason) != CreateOutcome::created) {
        remove_temporary();
        fail_to_create(reason.empty() ? "the private folder was not empty" : reason);
    }
    removed_on_interrupt_.emplace(candidate);
    temp_path_ = std::move(candidate);
}

void AtomicOutput::remove_temporary() noexcept {
    if (!committed_ && !temp_path_.empty()) {
        DeleteFileW(path_from_utf8(temp_path_).c_str());
    }
    removed_on_interrupt_.reset();
    if (private_folder_ != nullptr) {
        CloseHandle(private_folder_);
        private_folder_ = nullptr;
        // Only an empty folder goes, so whatever might have taken the name meanwhile stays.
        RemoveDirectoryW(path_from_utf8(private_path_).c_str());
    }
    private_removed_on_interrupt_.reset();
}

std::string AtomicOutput::place_output() {
    // The private folder is still open, so this name still leads to this output's own file.
    const OwnedHandle file(CreateFileW(
        path_from_utf8(temp_path_).c_str(), DELETE | READ_CONTROL | WRITE_DAC | SYNCHRONIZE,
        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot put the finished output in place: " + last_error_text());
    }
    const auto failed = [](DWORD error) {
        return std::runtime_error("cannot put the finished output in place: " + error_text(error));
    };
    if (!names_.free_name.empty()) {
        // Without the replace flag the rename fails when the name is taken, at the moment of the
        // rename itself.
        const DWORD error = rename_by_handle(file.get(), names_.free_name, false);
        if (error == ERROR_SUCCESS) {
            take_folder_rules(file.get());
            return names_.free_name;
        }
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            throw failed(error);
        }
    }
    if (names_.replaceable_name.empty()) {
        throw std::runtime_error("cannot put the finished output in place: " +
                                 file_name_of(names_.free_name) + " appeared meanwhile");
    }
    // A rename replaces a link of that name itself, never what it leads to.
    const DWORD error = rename_by_handle(file.get(), names_.replaceable_name, true);
    if (error != ERROR_SUCCESS) {
        throw failed(error);
    }
    take_folder_rules(file.get());
    return names_.replaceable_name;
}

#else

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

#endif

AtomicOutput::~AtomicOutput() {
    if (!committed_ && !temp_path_.empty()) {
        remove_temporary();
    }
}

void AtomicOutput::commit() {
    // On Windows an interrupt waits for the conversion to let go of its files: an output
    // finished meanwhile is not put in place either.
    if (interrupt_requested()) {
        throw std::runtime_error("stopped by an interrupt");
    }
    committed_path_ = place_output();
    committed_ = true;
    removed_on_interrupt_.reset();
    remove_temporary();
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
