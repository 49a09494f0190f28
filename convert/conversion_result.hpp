#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta {

// Something about an input that still converted, for a warning line under the success line.
struct ConversionWarning {
    enum class Kind {
        wav_length_unusable, // the WAV header's length is a placeholder; read to the file's end
        wav_ends_early,      // the WAV holds fewer frames than its header declares
    };
    Kind kind = Kind::wav_length_unusable;
    std::uint64_t frames_converted = 0;
    std::uint64_t frames_declared = 0; // wav_ends_early only

    friend bool operator==(const ConversionWarning&, const ConversionWarning&) = default;
};

// What a conversion reports to the batch: success and where the output went, or the message
// shown to the user.
struct ConversionResult {
    bool success = false;
    std::string message;     // "Error converting <input name>: <description>" on failure
    std::string output_file; // the name the output was put in place under, on success
    std::vector<ConversionWarning> warnings; // on success

    static ConversionResult succeeded(std::string output_file) {
        return {true, {}, std::move(output_file), {}};
    }
    static ConversionResult failed(std::string_view input_file, std::string_view description);
};

} // namespace morvanta
