/*
 * Counts processors from the process affinity mask, or from the hardware thread count (at least 1)
 * when the mask is unreadable or empty.
 */
#ifdef _WIN32

#include "platform/processors.hpp"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace morvanta {

std::size_t usable_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
        process_mask != 0) {
        // Each set bit allows one processor: a mask of 0b1011 gives 3.
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

} // namespace morvanta

#endif
