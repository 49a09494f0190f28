#pragma once

// What the interrupt handlers of every system read: fixed tables that a signal handler may touch
// safely, for the platform's own interrupt code.

#include "platform/interrupt.hpp"

#include <array>
#include <atomic>

namespace morvanta::interrupt_registry {

// The signal handler may only touch lock-free atomics and memory that nothing reallocates, so
// the registry is a fixed table of paths. A conversion holds at most five at once (its output and
// its private folder, the same for a rewrite of it, libFLAC's metadata copy), and at most
// max_concurrent_conversions run at once; the rest is headroom.
enum SlotState : int { free_slot, filling, live };

inline constexpr std::size_t path_capacity = 4096; // PATH_MAX on Linux, with its terminating zero

struct Slot {
    std::atomic<int> state{free_slot};
    Removal removal = Removal::file; // written before the slot goes live
    std::array<char, path_capacity> path{};
};

// Pages of the table that are never used are never touched, so its size costs no memory.
extern std::array<Slot, max_concurrent_conversions * 6 + 8> slots;

// Whether a status line may be under the cursor on standard output.
extern std::atomic<bool> status_line_shown;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// An entry of a table of children or threads, taken by one thread for the value it frees again;
// nullptr when the table is full. A value-initialised entry is free.
template <typename Value>
std::atomic<Value>* claim_entry(std::array<std::atomic<Value>, max_concurrent_conversions>& table,
                                Value value) {
    for (std::atomic<Value>& entry : table) {
        Value expected{};
        if (entry.compare_exchange_strong(expected, value)) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace morvanta::interrupt_registry
