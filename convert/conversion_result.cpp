/*
 * Builds a failed ConversionResult whose message joins a fixed prefix, the input's file_name_of
 * and the description, leaving the other fields default.
 */
#include "convert/conversion_result.hpp"

#include "platform/paths.hpp"

namespace morvanta {

ConversionResult ConversionResult::failed(std::string_view input_file,
                                          std::string_view description) {
    std::string message = "Error converting ";
    message += file_name_of(input_file);
    message += ": ";
    message += description;
    return {false, std::move(message), {}, {}};
}

} // namespace morvanta
