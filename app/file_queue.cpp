#include "app/file_queue.hpp"

#include "app/output_names.hpp"
#include "platform/bytes.hpp"
#include "platform/file_identity.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace morvanta {

namespace {

// A name as the file systems this program meets may compare it: ASCII letters without case
// (Windows, macOS, FAT and exFAT anywhere), and every other character alike, since those
// systems fold some of them too. Two names with the same key may touch; two without cannot.
std::string name_key(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            key.push_back(to_ascii_lower(c));
        } else if ((byte & 0xC0) != 0x80) {
            key.push_back('\x01'); // the first byte of a character beyond ASCII
        }
    }
    return key;
}

// The folder's identity, which no second way to it (a link, a bind mount, other letter case)
// changes; its resolved path, folded, when the identity cannot be read.
std::string folder_key(const std::string& file) {
    const std::filesystem::path folder = path_from_utf8(file).parent_path();
    const std::string folder_text =
        path_to_utf8(folder.empty() ? std::filesystem::path(".") : folder);
    if (const std::optional<FileIdentity> identity = folder_identity(folder_text)) {
        return std::to_string(identity->volume) + ':' + std::to_string(identity->file) + ':' +
               identity->path;
    }
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
    return name_key(path_to_utf8(error ? folder : canonical));
}

} // namespace

std::vector<std::vector<std::size_t>> files_to_wait_for(const std::vector<std::string>& files) {
    std::map<std::string, std::size_t> last_with_key;
    std::vector<std::vector<std::size_t>> waits(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string folder = folder_key(files[index]) + '/';
        for (const std::string& stem : output_stems_of(files[index])) {
            const auto [at, inserted] = last_with_key.try_emplace(folder + name_key(stem), index);
            if (!inserted) {
                waits[index].push_back(at->second);
                at->second = index;
            }
        }
    }
    return waits;
}

FileQueue::FileQueue(std::vector<std::vector<std::size_t>> waits)
    : waits_(std::move(waits)), state_(waits_.size(), State::waiting) {}

std::optional<std::size_t> FileQueue::take() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (first_waiting_ < state_.size() && state_[first_waiting_] != State::waiting) {
            ++first_waiting_;
        }
        if (first_waiting_ == state_.size()) {
            return std::nullopt;
        }
        for (std::size_t index = first_waiting_; index < state_.size(); ++index) {
            if (state_[index] == State::waiting && is_ready_locked(index)) {
                state_[index] = State::running;
                return index;
            }
        }
        changed_.wait(lock);
    }
}

void FileQueue::done(std::size_t index) {
    {
        const std::lock_guard lock(mutex_);
        state_[index] = State::done;
    }
    changed_.notify_all();
}

bool FileQueue::is_ready_locked(std::size_t index) const {
    return std::all_of(waits_[index].begin(), waits_[index].end(),
                       [this](std::size_t earlier) { return state_[earlier] == State::done; });
}

} // namespace morvanta
