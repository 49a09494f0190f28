/*
 * Fills the tables the interrupt handlers read. Each RemovedOnInterrupt claims a free slot by
 * compare-exchange, copies its path in, then marks it live, and its destructor frees it;
 * StatusLineErasedOnInterrupt raises a flag for its lifetime.
 */
#include "platform/interrupt.hpp"

#include "platform/interrupt_registry.hpp"

#include <cstring>

namespace morvanta {

namespace interrupt_registry {

// With 64 conversions this is 392 slots; when all are taken, a new path is not covered.
std::array<Slot, max_concurrent_conversions * 6 + 8> slots;
std::atomic<bool> status_line_shown{false};

} // namespace interrupt_registry

using interrupt_registry::slots;

RemovedOnInterrupt::RemovedOnInterrupt(const std::string& path, Removal removal) {
    // A path that is empty, or too long for a slot with its terminator, is left unregistered and
    // slot_ stays -1.
    if (path.empty() || path.size() >= interrupt_registry::path_capacity) {
        return;
    }
    for (std::size_t index = 0; index < slots.size(); ++index) {
        interrupt_registry::Slot& slot = slots[index];
        int expected = interrupt_registry::free_slot;
        // The slot is filling while the path is copied and becomes live last, so a handler that
        // acts only on live slots never reads half a path.
        if (slot.state.compare_exchange_strong(expected, interrupt_registry::filling)) {
            std::memcpy(slot.path.data(), path.c_str(), path.size() + 1);
            slot.removal = removal;
            slot.state.store(interrupt_registry::live);
            slot_ = static_cast<int>(index);
            return;
        }
    }
}

RemovedOnInterrupt::~RemovedOnInterrupt() {
    if (slot_ >= 0) {
        slots[static_cast<std::size_t>(slot_)].state.store(interrupt_registry::free_slot);
    }
}

StatusLineErasedOnInterrupt::StatusLineErasedOnInterrupt() {
    interrupt_registry::status_line_shown.store(true);
}

StatusLineErasedOnInterrupt::~StatusLineErasedOnInterrupt() {
    interrupt_registry::status_line_shown.store(false);
}

} // namespace morvanta
