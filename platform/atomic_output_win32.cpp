#ifdef _WIN32

#include "platform/atomic_output.hpp"

#include "platform/atomic_output_names.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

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

namespace morvanta {

namespace {

using atomic_output_names::fail_to_create;
using atomic_output_names::is_private_folder_name;
using atomic_output_names::random_name_length;
using atomic_output_names::random_temp_name;
using atomic_output_names::unfinished_prefix;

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

} // namespace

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
        if (stop_requested()) {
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

std::string replace_file(const std::string& from, const std::string& to) {
    if (MoveFileExW(path_from_utf8(from).c_str(), path_from_utf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return last_error_text();
    }
    return {};
}

} // namespace morvanta

#endif
