#pragma once

#include <cstddef>

namespace morvanta {

// How many processors this program may run on: those its affinity allows, which a container or
// a tool such as taskset can make fewer than the machine has; at least 1.
std::size_t usable_processors();

} // namespace morvanta
