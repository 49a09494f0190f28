#pragma once

#include "convert/audio_format.hpp"

#include "platform/input_file.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvanta {

// Why a frame whose audio starts at at_sample cannot belong to a stream whose STREAMINFO
// declares the given format, in the reference decoder's terms; nullopt when it can.
std::optional<std::string> describe_frame_disagreement(const AudioFormat& declared,
                                                       const AudioFormat& frame,
                                                       std::uint64_t at_sample);

// What a native FLAC frame header says.
struct FrameHeader {
    AudioFormat format;           // fields the header leaves to STREAMINFO are STREAMINFO's
    unsigned block_size = 0;      // samples per channel in the frame
    bool variable_blocks = false; // the number is the first sample, not the frame's index
    std::uint64_t number = 0;
    std::size_t length = 0; // bytes, CRC-8 included
};

// The most bytes a frame header takes.
inline constexpr std::size_t max_frame_header_bytes = 16;

// The frame header at the start of bytes, with "as in STREAMINFO" fields resolved from
// declared; nullopt unless it is a well-formed header with a correct CRC-8.
std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> bytes,
                                              const AudioFormat& declared);

// The CRC-16 that closes every FLAC frame, continued over bytes from crc.
std::uint16_t update_frame_crc16(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// Follows the frame headers of a native FLAC stream in its raw bytes, without decoding them,
// and holds every frame's format to STREAMINFO.
//
// A frame header is a sync code, fields and a CRC-8; inside compressed audio such bytes turn up
// by chance, or are put there. A frame's bytes end with a CRC-16 over the whole frame, so
// wherever one frame ends and the next begins, the CRC-16 of everything from the first frame
// on is zero: only a header found at such a place counts. Every frame a decoder reads without
// losing sync is then checked, whatever was put inside the audio before it; a header hidden in
// the audio that passes both checks and disagrees is reported too, and an exact decoder then
// decides.
class FrameHeaderScan {
  public:
    explicit FrameHeaderScan(const AudioFormat& declared);

    // The stream's next bytes, starting at its first frame; any piece sizes.
    void add(std::span<const std::uint8_t> bytes);
    // No more bytes will come.
    void finish();

    // The first disagreement with STREAMINFO found, if any.
    const std::optional<std::string>& disagreement() const { return disagreement_; }
    // The samples from the first frame's on that the frames found cover without a gap: the
    // length of the stream when every frame has been seen.
    std::uint64_t samples_covered() const { return covered_; }
    // Whether the frames found were numbered in one way throughout (all by frame index, or all
    // by first sample), each following on from the one before, as a stream's are.
    bool numbering_consistent() const { return numbering_consistent_; }

  private:
    void examine(std::size_t end_of_complete_headers);
    void consider(const FrameHeader& header);

    AudioFormat declared_;
    std::vector<std::uint8_t> window_; // bytes kept for a header that straddles two pieces
    std::size_t examined_ = 0;         // bytes of window_ already looked at
    std::uint64_t position_ = 0;       // stream offset of window_'s first byte
    std::uint16_t crc_ = 0;            // CRC-16 of the stream up to window_[examined_]
    bool any_frame_ = false;
    bool variable_blocks_ = false;
    unsigned first_block_size_ = 0;
    std::uint64_t first_sample_ = 0;
    std::uint64_t covered_ = 0;
    bool numbering_consistent_ = true;
    std::optional<std::string> disagreement_;
};

// FrameHeaderScan over a native FLAC file, read at a position of its own in fixed-size blocks, a
// step at a time, so that it can keep pace with a decoding of the same file in another thread.
class FlacFileFrameScan {
  public:
    // Finds the first frame of flac_file, which must outlive the scan; the scan is unsure when
    // it cannot (an Ogg stream, a file it cannot read).
    FlacFileFrameScan(const InputFile& flac_file, const AudioFormat& declared);
    ~FlacFileFrameScan();
    FlacFileFrameScan(const FlacFileFrameScan&) = delete;
    FlacFileFrameScan& operator=(const FlacFileFrameScan&) = delete;

    // Reads and scans the next block; returns whether there is more to do.
    bool step();
    // Scans to the end of the file.
    void run_to_end();

    // The disagreement found, if any.
    std::optional<std::string> disagreement() const;
    // Whether every frame of a stream of stream_samples samples was found and agrees.
    bool confirms(std::uint64_t stream_samples) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace morvanta
