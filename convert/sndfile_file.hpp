#pragma once

#include <sndfile.h>

#include <optional>
#include <string>

namespace morvanta {

enum class SoundFileMode { read, write };

// Move-only owner of one libsndfile handle. close() reports libsndfile's verdict (FLAC output
// is flushed and finished there); the destructor only releases an unclosed handle.
class SoundFile {
  public:
    SoundFile() = default;
    ~SoundFile();
    SoundFile(SoundFile&& other) noexcept;
    SoundFile& operator=(SoundFile&& other) noexcept;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Opens a UTF-8 path; for writing, info holds the wanted format. On failure the result is
    // not open and error_text() holds libsndfile's reason.
    static SoundFile open(const std::string& path, SoundFileMode mode, const SF_INFO& info);

    bool is_open() const { return handle_ != nullptr; }
    SNDFILE* handle() const { return handle_; }
    // The format, rate, channels and frame count that libsndfile reported when opening.
    const SF_INFO& info() const { return info_; }
    // libsndfile's text for this handle's last error, or for the failed open.
    std::string error_text() const;
    // Whether libsndfile has recorded an error on this handle.
    bool has_error() const;

    // Closes the handle; nullopt on success, otherwise libsndfile's reason.
    [[nodiscard]] std::optional<std::string> close();

  private:
    SNDFILE* handle_ = nullptr;
    SF_INFO info_{};
    std::string open_error_;
};

} // namespace morvanta
