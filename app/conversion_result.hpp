#pragma once

#include "convert/conversions.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta {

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
