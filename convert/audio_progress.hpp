#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace morvanta {

// How far one conversion's audio has got. Written by the thread that converts, read by the one
// that shows progress, so both counts are atomic; a reader may see them a block apart.
class AudioProgress {
  public:
    // A new pass over the audio; total_frames is 0 when the length is not known.
    void start(std::uint64_t total_frames) {
        total_.store(total_frames, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
    }
    void advance(std::uint64_t frames) { done_.fetch_add(frames, std::memory_order_relaxed); }

    // Whole percent done, or nullopt while the length is unknown.
    std::optional<unsigned> percent() const {
        const std::uint64_t total = total_.load(std::memory_order_relaxed);
        if (total == 0) {
            return std::nullopt;
        }
        const std::uint64_t done = done_.load(std::memory_order_relaxed);
        return static_cast<unsigned>(done >= total ? 100 : done * 100 / total);
    }

  private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
};

} // namespace morvanta
