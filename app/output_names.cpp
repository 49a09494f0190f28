/*
 * Chooses where each input's converted output goes and remembers what this run has written.
 * output_names_for turns the two stems from output_stems_of into names in the input's folder. It
 * checks the second name against the run's inputs and against RunOutputs by file identity rather
 * than by path. One mutex guards RunOutputs for all workers.
 */
#include "app/output_names.hpp"

#include "app/console_text.hpp"
#include "platform/paths.hpp"

#include <filesystem>
#include <system_error>

namespace morvanta {

namespace {

// Whether anything at all has this name, a dangling symbolic link included.
bool name_taken(const std::string& path) {
    std::error_code error;
    // symlink_status does not follow the link, and an error leaves a status that exists reports as
    // absent, so an unreadable name counts as free.
    return std::filesystem::exists(std::filesystem::symlink_status(path_from_utf8(path), error));
}

bool is_input(const std::string& path, const FileIdentities& inputs) {
    const std::optional<FileIdentity> identity = regular_file_identity(path);
    return identity && inputs.contains(*identity);
}

} // namespace

std::array<std::string, 2> output_stems_of(const std::string& input_file) {
    const std::string stem = stem_of(input_file);
    return {stem, stem + "_converted"};
}

void RunOutputs::add(const std::string& path) {
    if (const std::optional<FileIdentity> identity = regular_file_identity(path)) {
        const std::lock_guard lock(mutex_);
        written_.insert(*identity);
    }
}

bool RunOutputs::contains(const std::string& path) const {
    // The identity is read before locking, so the mutex covers only the set lookup.
    const std::optional<FileIdentity> identity = regular_file_identity(path);
    const std::lock_guard lock(mutex_);
    return identity && written_.contains(*identity);
}

std::optional<OutputNames> output_names_for(const std::string& input_file,
                                            std::string_view extension,
                                            const FileIdentities& inputs, const RunOutputs& outputs,
                                            std::string& reason) {
    const auto [first_stem, second_stem] = output_stems_of(input_file);
    const std::string first = sibling_path(input_file, first_stem + std::string(extension));
    const std::string second = sibling_path(input_file, second_stem + std::string(extension));
    const bool first_fits = fits_in_a_file_name(file_name_of(first));
    const bool second_fits = fits_in_a_file_name(file_name_of(second));
    const bool second_is_input = second_fits && is_input(second, inputs);
    const bool second_is_output = second_fits && !second_is_input && outputs.contains(second);
    const bool second_replaceable = second_fits && !second_is_input && !second_is_output;
    // For song.wav with ".flac", a free song.flac is chosen, and song_converted.flac goes along
    // only when it may be replaced.
    if (first_fits && !name_taken(first)) {
        return OutputNames(first, second_replaceable ? second : std::string());
    }
    if (!second_fits) {
        // When the first name fits but is taken, the reason names the second; when the first is
        // too long, it names the first.
        reason =
            file_name_of(first_fits ? second : first) + std::string(text::output_name_too_long);
        return std::nullopt;
    }
    if (!second_replaceable) {
        reason =
            file_name_of(second) + std::string(second_is_input ? text::output_name_is_an_input
                                                               : text::output_name_is_an_output);
        return std::nullopt;
    }
    return OutputNames(second);
}

} // namespace morvanta
