/*
 * Checks, without decoding any audio, that a FLAC file's frame headers can all be found and agree
 * with STREAMINFO. FlacFileFrameScan skips to the first frame and feeds the file in 64 KiB blocks
 * to a FrameHeaderScan. FrameHeaderScan keeps a sliding window of bytes and runs one CRC-16 over
 * every byte it passes. It treats a 0xFF byte as a frame start only where that CRC is zero and a
 * header with a valid CRC-8 parses there. Each header found is checked against the declared format
 * and against the sample numbering of the frames before it; confirms() then sums up the scan.
 */
#include "convert/flac_frames.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvanta {

namespace {

using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;

// Table k gives a byte's share of the CRC once k more bytes have followed it, so that eight
// bytes are taken in one step: this runs over every byte of the file.
constexpr Crc16Tables make_crc16_tables() {
    // Table 0 is the MSB-first CRC-16 with polynomial 0x8005: the register that results from a
    // byte placed in its top half and shifted out bit by bit.
    Crc16Tables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        tables[0][byte] = crc;
    }
    // Table k is table k-1 pushed through one more zero byte: shift left eight and fold the top
    // byte back in through table 0.
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint16_t previous = tables[k - 1][byte];
            tables[k][byte] =
                static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

// Built at compile time, so the scan never pays for the tables.
constexpr Crc16Tables crc16_tables = make_crc16_tables();

// CRC-8 with polynomial 0x07 and initial value 0. parse_frame_header runs it over the header bytes
// before the header's own CRC byte.
std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// The frame or sample number, coded like UTF-8 extended to 36 bits; advances at.
std::optional<std::uint64_t> read_coded_number(std::span<const std::uint8_t> bytes, std::size_t& at,
                                               bool variable_blocks) {
    if (at >= bytes.size()) {
        return std::nullopt;
    }
    const std::uint8_t first = bytes[at++];
    std::size_t more = 0;
    std::uint64_t value = 0;
    // The leading byte's high bits give the count of continuation bytes. For example, 0xC3 0x81
    // gives (3 << 6) | 1 = 193.
    if ((first & 0x80) == 0) {
        value = first;
    } else if ((first & 0xE0) == 0xC0) {
        value = first & 0x1Fu;
        more = 1;
    } else if ((first & 0xF0) == 0xE0) {
        value = first & 0x0Fu;
        more = 2;
    } else if ((first & 0xF8) == 0xF0) {
        value = first & 0x07u;
        more = 3;
    } else if ((first & 0xFC) == 0xF8) {
        value = first & 0x03u;
        more = 4;
    } else if ((first & 0xFE) == 0xFC) {
        value = first & 0x01u;
        more = 5;
    } else if (first == 0xFE && variable_blocks) {
        more = 6; // only a sample number needs 36 bits
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < more; ++i) {
        // Each continuation byte must have the form 10xxxxxx; a truncated or malformed number
        // rejects the header.
        if (at >= bytes.size() || (bytes[at] & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = value << 6 | (bytes[at++] & 0x3Fu);
    }
    return value;
}

std::optional<unsigned> read_big_endian(std::span<const std::uint8_t> bytes, std::size_t& at,
                                        std::size_t count) {
    // Fails rather than reading past the span. Callers ask for at most two bytes, so the value
    // always fits.
    if (at + count > bytes.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[at++];
    }
    return value;
}

std::optional<unsigned> read_block_size(unsigned code, std::span<const std::uint8_t> bytes,
                                        std::size_t& at) {
    // Code 1 gives 192 and codes 2 to 5 give 576 to 4608. Codes 6 and 7 store the size minus one
    // in 8 or 16 trailing bits. Codes 8 to 15 give 256 to 32768; for example, code 12 gives 256 <<
    // 4 = 4096.
    if (code == 1) {
        return 192;
    }
    if (code >= 2 && code <= 5) {
        return 576U << (code - 2);
    }
    if (code == 6 || code == 7) {
        const auto value = read_big_endian(bytes, at, code == 6 ? 1 : 2);
        return value ? std::optional<unsigned>(*value + 1) : std::nullopt;
    }
    if (code >= 8) {
        return 256U << (code - 8);
    }
    return std::nullopt; // 0 is reserved
}

std::optional<unsigned> read_sample_rate(unsigned code, std::span<const std::uint8_t> bytes,
                                         std::size_t& at, unsigned declared) {
    // Code 0 takes STREAMINFO's rate and codes 1 to 11 index this table. Code 12 is kHz in one
    // byte, 13 is Hz in two bytes and 14 is tens of Hz in two bytes.
    static constexpr std::array<unsigned, 12> coded{0,     88200, 176400, 192000, 8000,  16000,
                                                    22050, 24000, 32000,  44100,  48000, 96000};
    if (code == 0) {
        return declared;
    }
    if (code < coded.size()) {
        return coded[code];
    }
    if (code == 12) {
        const auto khz = read_big_endian(bytes, at, 1);
        return khz ? std::optional<unsigned>(*khz * 1000) : std::nullopt;
    }
    if (code == 13 || code == 14) {
        const auto value = read_big_endian(bytes, at, 2);
        return value ? std::optional<unsigned>(*value * (code == 14 ? 10 : 1)) : std::nullopt;
    }
    return std::nullopt; // 15 is invalid
}

std::optional<unsigned> bits_of(unsigned code, unsigned declared) {
    // Codes 3 and 0 in the table are entries with no depth, so bits code 3 rejects the header,
    // while code 0 takes the declared depth.
    static constexpr std::array<unsigned, 8> coded{0, 8, 12, 0, 16, 20, 24, 32};
    if (code == 0) {
        return declared;
    }
    return coded[code] != 0 ? std::optional<unsigned>(coded[code]) : std::nullopt;
}

} // namespace

// Only the first difference is reported, checked in the order rate, channels, depth.
std::optional<std::string> describe_frame_disagreement(const AudioFormat& declared,
                                                       const AudioFormat& frame,
                                                       std::uint64_t at_sample) {
    const auto describe = [at_sample](const char* what, unsigned in_frame, unsigned in_stream,
                                      const char* unit) {
        return std::string(what) + " is " + std::to_string(in_frame) + unit +
               " in the frame at sample " + std::to_string(at_sample) + " but " +
               std::to_string(in_stream) + unit + " in STREAMINFO";
    };
    if (frame.sample_rate != declared.sample_rate) {
        return describe("the sample rate", frame.sample_rate, declared.sample_rate, " Hz");
    }
    if (frame.channels != declared.channels) {
        return describe("the channel count", frame.channels, declared.channels, "");
    }
    if (frame.bits_per_sample != declared.bits_per_sample) {
        return describe("the bit depth", frame.bits_per_sample, declared.bits_per_sample, " bits");
    }
    return std::nullopt;
}

std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> bytes,
                                              const AudioFormat& declared) {
    // A frame starts with the 14-bit sync 0xFFF8 followed by a zero reserved bit. The lowest bit
    // of byte 1 is the blocking strategy. Five bytes is the shortest header possible.
    if (bytes.size() < 5 || bytes[0] != 0xFF || (bytes[1] & 0xFE) != 0xF8) {
        return std::nullopt;
    }
    FrameHeader header;
    header.variable_blocks = (bytes[1] & 0x01) != 0;
    const unsigned block_code = bytes[2] >> 4U;
    const unsigned rate_code = bytes[2] & 0x0FU;
    const unsigned channel_code = bytes[3] >> 4U;
    const unsigned bits_code = (bytes[3] >> 1U) & 0x07U;
    if (channel_code > 10 || (bytes[3] & 0x01) != 0) {
        return std::nullopt; // reserved values, which no decoder reads
    }
    // Codes 8 to 10 are the stereo decorrelation modes, all of which hold two channels.
    header.format.channels = channel_code < 8 ? channel_code + 1 : 2;
    const auto bits = bits_of(bits_code, declared.bits_per_sample);
    std::size_t at = 4;
    // The order of these calls is the order of the header's trailing fields: the coded number,
    // then any block-size bytes, then any rate bytes. Each call advances at past its own field.
    const auto number = read_coded_number(bytes, at, header.variable_blocks);
    const auto block_size = read_block_size(block_code, bytes, at);
    const auto rate = read_sample_rate(rate_code, bytes, at, declared.sample_rate);
    // The check on at makes sure the CRC-8 byte exists; it is compared with the CRC of every
    // header byte before it.
    if (!bits || !number || !block_size || !rate || at >= bytes.size() ||
        crc8(bytes.first(at)) != bytes[at]) {
        return std::nullopt;
    }
    header.format.bits_per_sample = *bits;
    header.format.sample_rate = *rate;
    header.number = *number;
    header.block_size = *block_size;
    // The header's length includes its CRC-8 byte.
    header.length = at + 1;
    return header;
}

std::uint16_t update_frame_crc16(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    const auto& t = crc16_tables;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // Eight bytes per step: the first two are folded into the register, whose halves are then
    // looked up in tables 7 and 6 beside the six following bytes.
    for (; left >= 8; left -= 8, p += 8) {
        crc = static_cast<std::uint16_t>(crc ^ (p[0] << 8 | p[1]));
        crc =
            static_cast<std::uint16_t>(t[7][crc >> 8] ^ t[6][crc & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                       t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    // Any remaining tail of fewer than eight bytes goes through the ordinary one-byte update.
    for (; left > 0; --left, ++p) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ *p]);
    }
    return crc;
}

FrameHeaderScan::FrameHeaderScan(const AudioFormat& declared) : declared_(declared) {}

void FrameHeaderScan::add(std::span<const std::uint8_t> bytes) {
    if (disagreement_) {
        return; // the answer is known
    }
    window_.insert(window_.end(), bytes.begin(), bytes.end());
    // Only start positions with room for a whole header after them are examined. The last
    // max_frame_header_bytes - 1 bytes wait for more input or for finish().
    if (window_.size() >= max_frame_header_bytes) {
        examine(window_.size() - (max_frame_header_bytes - 1));
    }
    // Only the bytes that a header starting in them could still need are kept.
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(examined_));
    // Counts the bytes dropped from the window so far.
    position_ += examined_;
    examined_ = 0;
}

// Examines every byte left over, so headers near the end of the stream are tried too. A header cut
// off by the end fails parse_frame_header.
void FrameHeaderScan::finish() {
    examine(window_.size());
    window_.clear();
    examined_ = 0;
}

void FrameHeaderScan::examine(std::size_t end_of_complete_headers) {
    while (examined_ < end_of_complete_headers && !disagreement_) {
        const std::uint8_t* from = window_.data() + examined_;
        const auto* sync = static_cast<const std::uint8_t*>(
            std::memchr(from, 0xFF, end_of_complete_headers - examined_));
        const std::size_t at = sync != nullptr ? static_cast<std::size_t>(sync - window_.data())
                                               : end_of_complete_headers;
        crc_ = update_frame_crc16(crc_, {from, at - examined_});
        examined_ = at;
        if (sync == nullptr) {
            return;
        }
        // A frame can start only where everything before it closes with a CRC-16 of zero.
        if (crc_ == 0) {
            const std::span<const std::uint8_t> rest(window_.data() + at, window_.size() - at);
            if (const auto header = parse_frame_header(rest, declared_)) {
                consider(*header);
            }
        }
        // The sync byte enters the CRC and the scan moves on by one byte, even after a header is
        // found. Every byte of a frame therefore reaches the CRC, which must then be zero again
        // where the next frame starts.
        crc_ = update_frame_crc16(crc_, {window_.data() + at, 1});
        ++examined_;
    }
}

void FrameHeaderScan::consider(const FrameHeader& header) {
    // The first frame sets the blocking strategy, the block size used to turn fixed frame numbers
    // into sample numbers, and the sample the run starts at.
    if (!any_frame_) {
        any_frame_ = true;
        variable_blocks_ = header.variable_blocks;
        first_block_size_ = header.block_size;
        first_sample_ = header.variable_blocks ? header.number : header.number * header.block_size;
    }
    if (header.variable_blocks != variable_blocks_) {
        numbering_consistent_ = false;
    }
    const std::uint64_t first_sample =
        header.variable_blocks ? header.number : header.number * first_block_size_;
    disagreement_ = describe_frame_disagreement(declared_, header.format, first_sample);
    if (!disagreement_ && numbering_consistent_) {
        // Each frame must begin exactly where the covered samples end. For example, fixed blocks
        // of 4096 in frames 0, 1 and 2 start at samples 0, 4096 and 8192, leaving covered_ at
        // 12288.
        if (first_sample >= first_sample_ && first_sample - first_sample_ == covered_) {
            covered_ += header.block_size;
        } else {
            // A frame repeated, moved or lost: a decoder that follows the frames would not
            // give the stream's samples in order, and libFLAC passes a repeated one on.
            numbering_consistent_ = false;
        }
    }
}

struct FlacFileFrameScan::State {
    State(const InputFile& flac_file, const AudioFormat& declared)
        : file(flac_file), scan(declared) {}

    InputFileStream file;
    FrameHeaderScan scan;
    std::vector<std::uint8_t> block;
    // Set when the first frame cannot be reached or a read fails; confirms() then always answers
    // false.
    bool unsure = false;
    bool finished = false;

    // Moves the file to its first frame: past an ID3v2 tag that some taggers put first, the
    // "fLaC" marker and the metadata blocks.
    bool find_first_frame() {
        std::array<std::uint8_t, 10> id3{};
        // A file shorter than ten bytes is taken as not reaching a frame.
        if (!read(id3)) {
            return false;
        }
        std::streamoff start = 0;
        if (id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3') {
            std::streamoff size = 0;
            for (std::size_t i = 6; i < 10; ++i) {
                size = size << 7 | (id3[i] & 0x7F);
            }
            start = 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
        }
        file.seekg(start);
        std::array<std::uint8_t, 4> marker{};
        if (!read(marker) || std::memcmp(marker.data(), "fLaC", marker.size()) != 0) {
            return false; // an Ogg stream or no FLAC at all
        }
        for (;;) {
            std::array<std::uint8_t, 4> block_header{};
            if (!read(block_header)) {
                return false;
            }
            // Each metadata block header is a flags byte, whose top bit marks the last block, and
            // a 24-bit length. The block body is skipped with a seek.
            const std::streamoff length =
                block_header[1] << 16 | block_header[2] << 8 | block_header[3];
            file.seekg(length, std::ios::cur);
            if ((block_header[0] & 0x80) != 0) {
                // The stream's state after the last seek says whether the first frame was reached.
                return static_cast<bool>(file);
            }
        }
    }

    template <std::size_t N> bool read(std::array<std::uint8_t, N>& bytes) {
        return static_cast<bool>(
            file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(N)));
    }
};

namespace {

// Bytes read per step: a few times a frame, a small fraction of a second's scanning.
constexpr std::size_t scan_block_bytes = std::size_t{64} << 10;

} // namespace

FlacFileFrameScan::FlacFileFrameScan(const InputFile& flac_file, const AudioFormat& declared)
    : state_(std::make_unique<State>(flac_file, declared)) {
    // A scan that cannot find the first frame is finished at once, so step() reads nothing.
    state_->unsure = !state_->find_first_frame();
    state_->finished = state_->unsure;
    state_->block.resize(scan_block_bytes);
}

FlacFileFrameScan::~FlacFileFrameScan() = default;

bool FlacFileFrameScan::step() {
    State& state = *state_;
    if (state.finished) {
        return false;
    }
    state.file.read(reinterpret_cast<char*>(state.block.data()),
                    static_cast<std::streamsize>(state.block.size()));
    const auto got = static_cast<std::size_t>(state.file.gcount());
    state.scan.add({state.block.data(), got});
    // A short read ends the scan. bad() separates a read error, which makes the result unsure,
    // from the end of the file. A disagreement also ends the scan early.
    if (got < state.block.size() || state.scan.disagreement()) {
        state.unsure = state.file.bad();
        state.scan.finish();
        state.finished = true;
    }
    return !state.finished;
}

void FlacFileFrameScan::run_to_end() {
    while (step()) {
    }
}

std::optional<std::string> FlacFileFrameScan::disagreement() const {
    return state_->scan.disagreement();
}

// True only when the scan ran to the end without a read error or disagreement, the numbering
// stayed consecutive, and the frames cover exactly the samples STREAMINFO declares.
bool FlacFileFrameScan::confirms(std::uint64_t stream_samples) const {
    const State& state = *state_;
    return state.finished && !state.unsure && !state.scan.disagreement() &&
           state.scan.numbering_consistent() && state.scan.samples_covered() == stream_samples;
}

} // namespace morvanta
