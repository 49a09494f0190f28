/*
 * Builds a failed ConversionResult whose message is the error prefix, the input's file name, the
 * separator and the description, with no output or warnings.
 */
#include "app/conversion_result.hpp"

#include "app/console_text.hpp"
#include "platform/paths.hpp"

namespace morvanta {

ConversionResult ConversionResult::failed(std::string_view input_file,
                                          std::string_view description) {
    std::string message(text::error_converting_prefix);
    message += file_name_of(input_file);
    message += text::error_converting_separator;
    message += description;
    return {false, std::move(message), {}, {}};
}

} // namespace morvanta
