#pragma once

#include "convert/audio_progress.hpp"
#include "convert/conversion_result.hpp"
#include "platform/atomic_output.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace morvanta {

// What a conversion may use, decided once at start-up.
struct ConversionSettings {
    bool tags_usable = true; // TagLib and libFLAC's metadata interface passed their probe
    double compression_level = 0.625;
};

// Receives a conversion's own report lines (the fallback notices, the tag warning) as they
// happen. May be empty.
using ReportLine = std::function<void(std::string_view line)>;

// One file's whole conversion: a temporary output beside the input, the audio, the fallback
// decoders, the best-effort tag phase, and the output put in place under one of names. Never
// throws: every failure becomes the result's message, and nothing is left behind.

// WAV -> FLAC (16-bit from 8/16-bit input, otherwise 24-bit).
ConversionResult convert_wav_to_flac(const std::string& input_file, const OutputNames& names,
                                     const ConversionSettings& settings,
                                     const ReportLine& report = {},
                                     AudioProgress* progress = nullptr);

// FLAC -> WAV through libsndfile, then ffmpeg, then libFLAC, each announced on report.
ConversionResult convert_flac_to_wav(const std::string& input_file, const OutputNames& names,
                                     const ConversionSettings& settings,
                                     const ReportLine& report = {},
                                     AudioProgress* progress = nullptr);

} // namespace morvanta
