#pragma once

#include "platform/input_file.hpp"
#include "platform/output_descriptor.hpp"

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvanta {

enum class SoundFileMode { read, write };

// Bytes that libsndfile reads in place of a file's own (see SoundFile::open_source). The
// functions follow libsndfile's virtual I/O: lengths and offsets in bytes, seek as fseek.
class SoundSource {
  public:
    SoundSource() = default;
    virtual ~SoundSource() = default;
    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;

    virtual sf_count_t length() = 0;
    // The new offset, or -1 when it would fall before the start.
    virtual sf_count_t seek(sf_count_t offset, int whence) = 0;
    // The bytes read, fewer than count at the end or on a failure.
    virtual sf_count_t read(void* destination, sf_count_t count) = 0;
    virtual sf_count_t tell() = 0;
};

// The bytes of an input held open (platform/input_file.hpp), read where libsndfile asks, so that
// libsndfile reads the file that was opened whatever its name leads to meanwhile. The input must
// outlive it.
class InputFileSource final : public SoundSource {
  public:
    explicit InputFileSource(const InputFile& input) : input_(input), length_(input.size()) {}

    sf_count_t length() override { return static_cast<sf_count_t>(length_); }
    sf_count_t seek(sf_count_t offset, int whence) override;
    sf_count_t read(void* destination, sf_count_t count) override;
    sf_count_t tell() override { return position_; }

  private:
    const InputFile& input_;
    std::uint64_t length_; // as when opened, so that libsndfile sees one length throughout
    sf_count_t position_ = 0;
};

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
    // not open and error_text() holds the reason: the system's when the file cannot be opened,
    // otherwise libsndfile's.
    static SoundFile open(const std::string& path, SoundFileMode mode, const SF_INFO& info);
    // Opens source for reading; the handle owns it until it is closed.
    static SoundFile open_source(std::unique_ptr<SoundSource> source);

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
    // Declared first, so that they outlive the handle that reads or writes through them.
    std::unique_ptr<SoundSource> source_;
    std::optional<OutputDescriptor> output_;
    SNDFILE* handle_ = nullptr;
    SF_INFO info_{};
    std::string open_error_;
};

} // namespace morvanta
