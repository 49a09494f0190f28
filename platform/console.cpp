#include "platform/console.hpp"

#include "platform/console_text.hpp"

#include <iostream>
#include <string>
#include <tuple>

namespace morvanta {

void wait_for_key() {
    if (wait_for_key_press(text::press_any_key)) {
        return;
    }
    std::cout << text::press_any_key << std::flush;
    std::string line;
    // End of input (or no standard input at all) ends the wait just as a line does.
    std::ignore = std::getline(std::cin, line);
}

} // namespace morvanta
