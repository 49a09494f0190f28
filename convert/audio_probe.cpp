/*
 * Checks the linked libsndfile by encoding a short stereo 16-bit FLAC into memory and decoding it
 * back. The MemoryFile callbacks give libsndfile a seekable byte buffer through SF_VIRTUAL_IO: the
 * writer grows it, and after a rewind the reader reads the same bytes. The probe passes only if
 * every step succeeds and the stream reads back as FLAC with two channels and 64 frames. Every
 * sample must also equal what was written.
 */
#include "convert/audio_probe.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <vector>

namespace morvanta {

namespace {

// A growable in-memory file for libsndfile's virtual I/O, so the probe touches no disk.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

sf_count_t memory_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto& file = *static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = file.position;
    } else if (whence == SEEK_END) {
        base = static_cast<sf_count_t>(file.bytes.size());
    }
    const sf_count_t target = base + offset;
    // A target before the start fails with -1 and keeps the old position; a target past the end is
    // allowed.
    if (target < 0) {
        return -1;
    }
    file.position = target;
    return file.position;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* user) {
    auto& file = *static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file.bytes.size());
    const sf_count_t available = std::max<sf_count_t>(0, size - file.position);
    const sf_count_t n = std::min(count, available);
    if (n > 0) {
        std::memcpy(destination, file.bytes.data() + file.position, static_cast<std::size_t>(n));
        file.position += n;
    }
    return n;
}

sf_count_t memory_write(const void* source, sf_count_t count, void* user) {
    auto& file = *static_cast<MemoryFile*>(user);
    const auto end = static_cast<std::size_t>(file.position + count);
    // Writing beyond the end grows the buffer, and resize zero-fills any gap left by a seek past
    // the end.
    if (end > file.bytes.size()) {
        file.bytes.resize(end);
    }
    std::memcpy(file.bytes.data() + file.position, source, static_cast<std::size_t>(count));
    file.position += count;
    return count;
}

sf_count_t memory_tell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

constexpr int probe_channels = 2;
constexpr sf_count_t probe_frames = 64;

std::array<short, probe_channels * probe_frames> probe_signal() {
    std::array<short, probe_channels * probe_frames> samples{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Stepping by 977 modulo 20000 keeps samples between -10000 and 9999 while varying them,
        // e.g. index 1 gives -9023 and index 21 gives -9483, so silence or shifted data fails the
        // compare.
        samples[i] = static_cast<short>((static_cast<int>(i) * 977) % 20000 - 10000);
    }
    return samples;
}

} // namespace

// A libsndfile built without FLAC support opens WAVs fine and fails on every FLAC, so the only
// honest check is a real encode and decode of a short 16-bit stream.
bool probe_audio_library() {
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    MemoryFile file;
    const auto written = probe_signal();

    SF_INFO out_info{};
    out_info.samplerate = 44100;
    out_info.channels = probe_channels;
    out_info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (sf_format_check(&out_info) == 0) {
        return false;
    }
    SNDFILE* out = sf_open_virtual(&io, SFM_WRITE, &out_info, &file);
    if (out == nullptr) {
        return false;
    }
    const sf_count_t frames_written = sf_writef_short(out, written.data(), probe_frames);
    // The close result matters because closing finishes the encoded stream; a failure there leaves
    // nothing worth reading back.
    if (sf_close(out) != 0 || frames_written != probe_frames) {
        return false;
    }

    // The reader starts at the first byte, not where the writer stopped.
    file.position = 0;
    SF_INFO in_info{};
    SNDFILE* in = sf_open_virtual(&io, SFM_READ, &in_info, &file);
    if (in == nullptr) {
        return false;
    }
    std::array<short, probe_channels * probe_frames> read_back{};
    const sf_count_t frames_read = sf_readf_short(in, read_back.data(), probe_frames);
    std::ignore = sf_close(in); // a reader's close has nothing left to flush
    // An exact compare is right because 16-bit FLAC is lossless.
    return (in_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC &&
           in_info.channels == probe_channels && frames_read == probe_frames &&
           read_back == written;
}

} // namespace morvanta
