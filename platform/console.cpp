#include "platform/console.hpp"

#include <iostream>
#include <limits>

namespace morvanta {

void wait_for_key(std::string_view prompt) {
    if (wait_for_key_press(prompt)) {
        return;
    }
    std::cout << prompt << std::flush;
    // Read and thrown away as it comes: endless input without a line break (/dev/zero) must not
    // pile up in memory. End of input (or no standard input at all) ends the wait as a line does.
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

} // namespace morvanta
