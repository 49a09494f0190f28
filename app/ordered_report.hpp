#pragma once

#include "convert/audio_progress.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// The batch's report while files convert side by side, printed exactly as a one-at-a-time run
// prints it: the lines of the file at the head of the report go out as they come, the others wait
// until every file before theirs is done. Optionally a status line below the report shows how far
// the head file has got and how many files are done; it is erased before any report line, so the
// screen ends as the plain report. Safe to call from any thread.
class OrderedReport {
  public:
    // progress holds one entry per file, read for the status line. status_columns says how
    // many characters a line of the console holds (asked at every redraw, as a window can be
    // resized); null, or 0 from it, means no status line.
    OrderedReport(std::ostream& out, const std::vector<AudioProgress>& progress,
                  std::function<std::size_t()> status_columns);

    // One line (without its line break) of a file's block.
    void line(std::size_t file, std::string_view text);
    // The file's block is complete.
    void finish(std::size_t file);

    // Waits until every file is finished, redrawing the status line about ten times a second,
    // then erases it.
    void wait_until_all_finished();

  private:
    void write_locked(std::string_view text);
    void advance_head_locked();
    void draw_status_locked();
    void erase_status_locked();

    std::ostream& out_;
    const std::vector<AudioProgress>& progress_;
    const std::function<std::size_t()> status_columns_;
    std::mutex mutex_;
    std::condition_variable all_finished_;
    std::vector<std::string> waiting_text_; // per file, while it is not at the head
    std::vector<bool> finished_;
    std::size_t head_ = 0;
    std::size_t finished_count_ = 0;
    bool status_shown_ = false; // a status line is on screen
};

} // namespace morvanta
