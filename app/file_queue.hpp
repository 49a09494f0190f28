#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvanta {

// For each file, the earlier files it must wait for: those whose names it can touch. Whether an
// output name is free, and whether it is another input, depends only on the files of the same
// folder whose output stems (output_stems_of) share one with its own, the first of which is the
// file's own stem. Such files run in report order, so that each finds the names that a
// one-at-a-time run leaves it.
std::vector<std::vector<std::size_t>> files_to_wait_for(const std::vector<std::string>& files);

// Hands out the files to the workers: the earliest file that waits for nothing unfinished.
// Safe to call from any thread.
class FileQueue {
  public:
    explicit FileQueue(std::vector<std::vector<std::size_t>> waits);

    // The next file to convert, or nullopt when every file has been handed out.
    std::optional<std::size_t> take();
    void done(std::size_t index);

  private:
    enum class State { waiting, running, done };

    bool is_ready_locked(std::size_t index) const;

    std::vector<std::vector<std::size_t>> waits_;
    std::vector<State> state_;
    std::size_t first_waiting_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace morvanta
