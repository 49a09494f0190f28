#include "app/ordered_report.hpp"

#include "platform/console.hpp"
#include "platform/interrupt.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace morvanta {

namespace {

constexpr auto status_interval = std::chrono::milliseconds(100);

} // namespace

OrderedReport::OrderedReport(std::ostream& out, const std::vector<AudioProgress>& progress,
                             std::function<std::size_t()> status_columns)
    : out_(out), progress_(progress), status_columns_(std::move(status_columns)),
      waiting_text_(progress.size()), finished_(progress.size(), false) {}

void OrderedReport::line(std::size_t file, std::string_view text) {
    const std::lock_guard lock(mutex_);
    if (file == head_) {
        write_locked(std::string(text) + '\n');
    } else {
        waiting_text_[file].append(text).push_back('\n');
    }
}

void OrderedReport::finish(std::size_t file) {
    const std::lock_guard lock(mutex_);
    finished_[file] = true;
    ++finished_count_;
    advance_head_locked();
    if (finished_count_ == finished_.size()) {
        all_finished_.notify_all();
    }
}

void OrderedReport::wait_until_all_finished() {
    // An interrupt ends the program from outside this loop; the line it leaves must be blank.
    std::optional<StatusLineErasedOnInterrupt> erased_on_interrupt;
    if (status_columns_) {
        erased_on_interrupt.emplace();
    }
    std::unique_lock lock(mutex_);
    while (!all_finished_.wait_for(lock, status_interval,
                                   [this] { return finished_count_ == finished_.size(); })) {
        draw_status_locked();
    }
    erase_status_locked();
    out_.flush();
}

// Every write goes out at once: a reader of a pipe sees each line when it is printed, and the
// status line can only be erased when what is above it has been written.
void OrderedReport::write_locked(std::string_view text) {
    erase_status_locked();
    out_ << text;
    out_.flush();
}

void OrderedReport::advance_head_locked() {
    while (head_ < finished_.size() && finished_[head_]) {
        ++head_;
        if (head_ < finished_.size() && !waiting_text_[head_].empty()) {
            write_locked(waiting_text_[head_]);
            std::string().swap(waiting_text_[head_]);
        }
    }
}

void OrderedReport::draw_status_locked() {
    const std::size_t columns = status_columns_ ? status_columns_() : 0;
    if (columns < 2 || head_ >= finished_.size()) {
        return;
    }
    std::string status = "  Progress: ";
    if (const std::optional<unsigned> percent = progress_[head_].percent()) {
        status += std::to_string(*percent) + "%";
    } else {
        status += "--";
    }
    status += " | " + std::to_string(finished_count_) + " of " + std::to_string(finished_.size()) +
              " files done";
    // Never as wide as the console, where it would wrap and leave a row that the erase cannot
    // reach.
    status.resize(std::min(status.size(), columns - 1));
    erase_console_line(out_);
    out_ << status << '\r';
    out_.flush();
    status_shown_ = true;
}

void OrderedReport::erase_status_locked() {
    if (!status_shown_) {
        return;
    }
    erase_console_line(out_);
    status_shown_ = false;
}

} // namespace morvanta
