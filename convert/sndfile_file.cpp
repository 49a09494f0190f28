#include "convert/sndfile_file.hpp"

#include <mutex>
#include <tuple>
#include <utility>

namespace morvanta {

namespace {

// libsndfile keeps the reason a file could not be opened in one place for the whole process,
// which any other open on another thread overwrites.
std::mutex opening;

// A file read by name: opened through the platform, which reaches every name the system can
// hold, and owned by the handle that reads it.
class OwnedInputFileSource final : public SoundSource {
  public:
    explicit OwnedInputFileSource(InputFile file) : file_(std::move(file)), source_(file_) {}

    sf_count_t length() override { return source_.length(); }
    sf_count_t seek(sf_count_t offset, int whence) override { return source_.seek(offset, whence); }
    sf_count_t read(void* destination, sf_count_t count) override {
        return source_.read(destination, count);
    }
    sf_count_t tell() override { return source_.tell(); }

  private:
    InputFile file_;
    InputFileSource source_; // reads file_, so declared after it
};

// libsndfile's texts end in a line break on some platforms; the report puts them mid-line.
std::string library_text(const char* text) {
    std::string trimmed = text != nullptr ? text : "";
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
        trimmed.pop_back();
    }
    return trimmed;
}

} // namespace

sf_count_t InputFileSource::seek(sf_count_t offset, int whence) {
    const sf_count_t base = whence == SEEK_CUR   ? position_
                            : whence == SEEK_END ? static_cast<sf_count_t>(length_)
                                                 : 0;
    if (base + offset < 0) {
        return -1;
    }
    position_ = base + offset;
    return position_;
}

sf_count_t InputFileSource::read(void* destination, sf_count_t count) {
    if (count <= 0) {
        return 0;
    }
    // A read the system fails gives nothing, which libsndfile takes for the end of the file and
    // reports as a short or failed read.
    const std::size_t got =
        input_
            .read_into(static_cast<std::uint64_t>(position_),
                       {static_cast<std::uint8_t*>(destination), static_cast<std::size_t>(count)})
            .value_or(0);
    position_ += static_cast<sf_count_t>(got);
    return static_cast<sf_count_t>(got);
}

SoundFile::~SoundFile() {
    if (handle_ != nullptr) {
        // Only reached on an error path: the caller is already reporting the first failure.
        std::ignore = sf_close(handle_);
    }
}

SoundFile::SoundFile(SoundFile&& other) noexcept
    : source_(std::move(other.source_)), output_(std::move(other.output_)),
      handle_(std::exchange(other.handle_, nullptr)), info_(other.info_),
      open_error_(std::move(other.open_error_)) {}

SoundFile& SoundFile::operator=(SoundFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            std::ignore = sf_close(handle_);
        }
        source_ = std::move(other.source_);
        output_ = std::move(other.output_);
        handle_ = std::exchange(other.handle_, nullptr);
        info_ = other.info_;
        open_error_ = std::move(other.open_error_);
    }
    return *this;
}

SoundFile SoundFile::open(const std::string& path, SoundFileMode mode, const SF_INFO& info) {
    SoundFile file;
    if (mode == SoundFileMode::read) {
        std::optional<InputFile> input = InputFile::open(path, file.open_error_);
        if (!input) {
            return file;
        }
        return open_source(std::make_unique<OwnedInputFileSource>(std::move(*input)));
    }
    // Written through a descriptor of our own: libsndfile's open would truncate the fresh
    // temporary file once more.
    file.output_ = OutputDescriptor::open(path, file.open_error_);
    if (!file.output_) {
        return file;
    }
    file.info_ = info;
    const std::lock_guard lock(opening);
    file.handle_ = sf_open_fd(file.output_->get(), SFM_WRITE, &file.info_, SF_FALSE);
    if (file.handle_ == nullptr) {
        file.open_error_ = library_text(sf_strerror(nullptr));
    }
    return file;
}

SoundFile SoundFile::open_source(std::unique_ptr<SoundSource> source) {
    // libsndfile keeps its own copy of these and hands the source back as user data.
    static SF_VIRTUAL_IO source_io{
        [](void* user) { return static_cast<SoundSource*>(user)->length(); },
        [](sf_count_t offset, int whence, void* user) {
            return static_cast<SoundSource*>(user)->seek(offset, whence);
        },
        [](void* destination, sf_count_t count, void* user) {
            return static_cast<SoundSource*>(user)->read(destination, count);
        },
        [](const void* /*source*/, sf_count_t /*count*/, void* /*user*/) -> sf_count_t {
            return 0; // opened for reading only
        },
        [](void* user) { return static_cast<SoundSource*>(user)->tell(); },
    };
    SoundFile file;
    file.source_ = std::move(source);
    const std::lock_guard lock(opening);
    file.handle_ = sf_open_virtual(&source_io, SFM_READ, &file.info_, file.source_.get());
    if (file.handle_ == nullptr) {
        file.open_error_ = library_text(sf_strerror(nullptr));
    }
    return file;
}

std::string SoundFile::error_text() const {
    if (handle_ == nullptr) {
        return open_error_;
    }
    return library_text(sf_strerror(handle_));
}

bool SoundFile::has_error() const {
    return handle_ != nullptr && sf_error(handle_) != SF_ERR_NO_ERROR;
}

std::optional<std::string> SoundFile::close() {
    if (handle_ == nullptr) {
        return std::nullopt;
    }
    const int status = sf_close(std::exchange(handle_, nullptr));
    source_.reset();
    std::optional<std::string> descriptor_error;
    if (output_) {
        descriptor_error = output_->close();
        output_.reset();
    }
    if (status != 0) {
        return library_text(sf_error_number(status));
    }
    return descriptor_error;
}

} // namespace morvanta
