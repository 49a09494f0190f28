#pragma once

#include "app/conversion_result.hpp"
#include "convert/audio_progress.hpp"
#include "platform/atomic_output.hpp"
#include "platform/input_file.hpp"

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
// throws: every failure becomes the result's message, and nothing is left behind. Every step
// reads the input through the one InputFile opened for it, so that the audio and the tags that
// reach the output all come from that file, whatever its name leads to meanwhile.

// WAV -> FLAC (16-bit from 8/16-bit input, otherwise 24-bit).
ConversionResult convert_wav_to_flac(const InputFile& input, const OutputNames& names,
                                     const ConversionSettings& settings,
                                     const ReportLine& report = {},
                                     AudioProgress* progress = nullptr);

// FLAC -> WAV through libsndfile, then ffmpeg, then libFLAC, each announced on report.
ConversionResult convert_flac_to_wav(const InputFile& input, const OutputNames& names,
                                     const ConversionSettings& settings,
                                     const ReportLine& report = {},
                                     AudioProgress* progress = nullptr);

// The same, opening the input at input_file first.
ConversionResult convert_wav_to_flac(const std::string& input_file, const OutputNames& names,
                                     const ConversionSettings& settings,
                                     const ReportLine& report = {},
                                     AudioProgress* progress = nullptr);
ConversionResult convert_flac_to_wav(const std::string& input_file, const OutputNames& names,
                                     const ConversionSettings& settings,
                                     const ReportLine& report = {},
                                     AudioProgress* progress = nullptr);

// The failure of a conversion whose input could not be opened, for InputFile::open's reason.
ConversionResult input_not_opened(const std::string& input_file, const std::string& reason);

} // namespace morvanta
