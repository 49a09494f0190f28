/*
 * Counts processors from the Linux affinity mask when it can be read, otherwise from the hardware
 * thread count, never below 1.
 */
#ifndef _WIN32

#include "platform/processors.hpp"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace morvanta {

std::size_t usable_processors() {
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
    }
#endif
    // hardware_concurrency returns 0 when it cannot tell, hence the max.
    return std::max(1U, std::thread::hardware_concurrency());
}

} // namespace morvanta

#endif
