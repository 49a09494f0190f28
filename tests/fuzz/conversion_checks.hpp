#pragma once

// What must hold for one file's whole conversion, whatever the input's bytes: a failure leaves
// nothing in the folder but the input; a success leaves the input and one output that
// libsndfile opens and reads to its declared end; the input is never changed. The fuzz targets
// abort on a broken promise; the replay test runs the same checks over the saved inputs.

#include "tests/fuzz/riff_info_checks.hpp"
#include "tests/fuzz/scratch_folder.hpp"

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvanta::fuzz {

// The largest file a conversion may write under ConversionConditions.
inline constexpr std::uint64_t max_output_bytes = std::uint64_t{8} << 20;

// The conditions the conversion checks run under, for as long as this object lives. ffmpeg is
// not on the search path, so that a run is fast and depends on the bytes alone (the fallback
// chain goes on to libFLAC). A file written past max_output_bytes fails its write as on a full
// disk: a FLAC of a few hundred bytes may hold gigabytes of silence, and a failed write makes
// the same promise as any other failure.
class ConversionConditions {
  public:
    ConversionConditions();
    ~ConversionConditions();
    ConversionConditions(const ConversionConditions&) = delete;
    ConversionConditions& operator=(const ConversionConditions&) = delete;

  private:
    ScratchFolder empty_folder_;
    std::optional<std::string> search_path_;
    rlimit file_size_limit_{};
    void (*file_size_signal_)(int) = nullptr;
};

// An empty string when converting input (written as "input.wav" into folder, which must be
// empty) to FLAC kept the promise, else what went wrong. The folder is emptied again.
std::string check_wav_to_flac(const std::filesystem::path& folder, ByteView input);
// The same for FLAC (native or Ogg, written as "input.flac") to WAV.
std::string check_flac_to_wav(const std::filesystem::path& folder, ByteView input);

} // namespace morvanta::fuzz
