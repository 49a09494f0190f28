/*
 * Collects the fixed texts of the console: titles and the usage line, the pieces of each file's
 * report block, the fragments that failure and warning messages are assembled from around names
 * and counts, the library messages, and the widths of the rule lines. Callers append these
 * string_view pieces to a std::string, as batch.cpp does with success_prefix and an output's file
 * name.
 */
#pragma once

#include <string_view>

// Every fixed text the program prints, in one place so the transcripts and the code agree.
namespace morvanta::text {

inline constexpr std::string_view program_title = "Morvanta";
inline constexpr std::string_view usage_line =
    "Usage: Drag and drop WAV/FLAC files or folders onto this executable";
inline constexpr std::string_view press_any_key = "Press any key to exit...";
inline constexpr std::string_view no_files_found = "Error: No WAV or FLAC files found";
inline constexpr std::string_view total_files_prefix = "Total files to process: ";
// Begins with the closing bracket because batch.cpp writes "[index/total" before it and the file
// name after it.
inline constexpr std::string_view processing_prefix = "] Processing: ";
// The two leading spaces indent each per-file line under its Processing line.
inline constexpr std::string_view file_not_found = "  ERROR: File not found";
inline constexpr std::string_view converting_wav_to_flac = "  Converting: WAV \u2192 FLAC";
inline constexpr std::string_view converting_flac_to_wav = "  Converting: FLAC \u2192 WAV";
inline constexpr std::string_view success_prefix = "  \u2713 SUCCESS: ";
inline constexpr std::string_view failed_prefix = "  \u2717 FAILED: ";
inline constexpr std::string_view skipped_unsupported = "  SKIPPED: Unsupported file format";
// A failure's message: the prefix, the input's file name, the separator, the reason.
inline constexpr std::string_view error_converting_prefix = "Error converting ";
// Gives messages such as "Error converting song.flac: cannot open the file: " followed by the open
// failure's reason.
inline constexpr std::string_view error_converting_separator = ": ";
inline constexpr std::string_view summary_title = "CONVERSION SUMMARY";
// These two lines announce the ffmpeg and libFLAC fallbacks when FLAC decoding moves on to them;
// the first decoder has no notice.
inline constexpr std::string_view using_ffmpeg = "  Using FFmpeg for conversion...";
inline constexpr std::string_view using_libflac = "  Using libFLAC for conversion...";
// Between the output's name and the end of the reason a conversion is refused for.
inline constexpr std::string_view output_name_is_an_input =
    " is one of the files being converted, so it is not replaced";
inline constexpr std::string_view output_name_is_an_output =
    " was written earlier in this run, so it is not replaced";
inline constexpr std::string_view output_name_too_long =
    " would be too long a name (a file name holds at most 255 characters)";
inline constexpr std::string_view id3_warning_prefix = "  Warning: Could not write ID3v2 tags: ";
// The warnings under a success line, around their frame counts.
inline constexpr std::string_view wav_length_unusable_warning =
    "  Warning: the WAV header gives no usable length; the audio up to the end of the file was "
    "converted (";
inline constexpr std::string_view wav_length_unusable_warning_end = " frames)";
// The number of frames the file holds goes after this piece, and the number its header declares
// goes after the middle one.
inline constexpr std::string_view wav_ends_early_warning =
    "  Warning: the WAV ends early: it holds ";
inline constexpr std::string_view wav_ends_early_warning_middle = " of the ";
inline constexpr std::string_view wav_ends_early_warning_end = " frames its header declares";

// Printed at start-up for each unusable library, whereas audio_library_required is printed when a
// batch cannot run without it.
inline constexpr std::string_view audio_library_not_found =
    "Error: Audio library libsndfile with FLAC support not found. "
    "Install it with: sudo apt-get install libsndfile1";
inline constexpr std::string_view tag_library_not_found =
    "Error: Tag library TagLib not found; tags and covers will not be carried. "
    "Install it with: sudo apt-get install libtag1v5";
inline constexpr std::string_view audio_library_required =
    "Error: libsndfile with FLAC support is required to convert audio files.";
inline constexpr std::string_view audio_library_install_hint =
    "Install it with: sudo apt-get install libsndfile1";

// The banner rule is used by the usage screen, and the report rule by the batch header and
// summary.
inline constexpr std::size_t banner_rule_width = 50;
inline constexpr std::size_t report_rule_width = 70;

} // namespace morvanta::text
