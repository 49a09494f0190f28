#pragma once

#include <string>
#include <string_view>

namespace morvanta {

// What a conversion reports to the batch: success, or the message shown to the user.
struct ConversionResult {
    bool success = false;
    std::string message; // "Error converting <input name>: <description>" on failure

    static ConversionResult succeeded() { return {true, {}}; }
    static ConversionResult failed(std::string_view input_file, std::string_view description);
};

} // namespace morvanta
