#include "platform/atomic_output.hpp"

#include "platform/atomic_output_names.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace morvanta {

namespace atomic_output_names {

namespace {

// Hidden where a leading dot hides, saying what it is where it does not (Explorer), short and
// free of the target's name, so that even a target whose name is near the file system's length
// limit gets a temporary name that fits.
constexpr std::string_view name_alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

} // namespace

std::string random_temp_name(std::string_view extension) {
    // One per thread: conversions on several threads draw names at the same time.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, name_alphabet.size() - 1);
    std::string name(unfinished_prefix);
    for (std::size_t i = 0; i < random_name_length; ++i) {
        name += name_alphabet[pick(generator)];
    }
    name += extension;
    return name;
}

bool is_private_folder_name(std::string_view name) {
    return name.starts_with(unfinished_prefix) &&
           name.size() == unfinished_prefix.size() + random_name_length &&
           std::ranges::all_of(name.substr(unfinished_prefix.size()), [](char c) {
               return name_alphabet.find(c) != std::string_view::npos;
           });
}

void fail_to_create(const std::string& reason) {
    throw std::runtime_error("cannot create a file in the output folder: " + reason);
}

} // namespace atomic_output_names

AtomicOutput::~AtomicOutput() {
    if (!committed_ && !temp_path_.empty()) {
        remove_temporary();
    }
}

void AtomicOutput::commit() {
    // An interrupt may be waiting for the conversion to let go of its files: an output
    // finished meanwhile is not put in place either.
    if (stop_requested()) {
        throw std::runtime_error("stopped by an interrupt");
    }
    committed_path_ = place_output();
    committed_ = true;
    removed_on_interrupt_.reset();
    remove_temporary();
}

bool is_temporary_output_name(std::string_view file_name) {
    return file_name.starts_with(atomic_output_names::temporary_prefix);
}

} // namespace morvanta
