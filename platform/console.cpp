#include "platform/console.hpp"

#include <iostream>
#include <string>
#include <tuple>

namespace morvanta {

void wait_for_key(std::string_view prompt) {
    if (wait_for_key_press(prompt)) {
        return;
    }
    std::cout << prompt << std::flush;
    std::string line;
    // End of input (or no standard input at all) ends the wait just as a line does.
    std::ignore = std::getline(std::cin, line);
}

} // namespace morvanta
