#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace morvanta {

using Md5Digest = std::array<std::uint8_t, 16>;

// The MD5 that FLAC's STREAMINFO carries: of every sample, interleaved, as a little-endian
// signed integer of just enough whole bytes for the stream's bit depth.
class SampleMd5 {
  public:
    // bits_per_sample is the stream's depth (4 to 32).
    explicit SampleMd5(unsigned bits_per_sample);
    ~SampleMd5();
    SampleMd5(const SampleMd5&) = delete;
    SampleMd5& operator=(const SampleMd5&) = delete;

    // Adds samples given at the stream's depth (right-justified, sign-extended).
    void add(const std::int32_t* samples, std::size_t count);
    // Adds samples that fill their container from the top, as libsndfile hands them over: a
    // 12-bit sample read as 16 bits is the stream's value times 16.
    void add_left_justified(const std::int16_t* samples, std::size_t count);
    void add_left_justified(const std::int32_t* samples, std::size_t count);
    // The digest of everything added so far.
    Md5Digest digest();

  private:
    template <typename Sample>
    void pack_and_add(const Sample* samples, std::size_t count, unsigned shift);

    struct Context;
    std::unique_ptr<Context> context_;
    unsigned bits_per_sample_;
    std::size_t bytes_per_sample_;
    std::vector<std::uint8_t> packed_;
};

// Work for the hashing thread's idle moments, done in short steps: each call does a little and
// returns whether more remains. It must not throw.
using IdleWork = std::function<bool()>;

// SampleMd5 for samples that libsndfile hands over left-justified, hashed on a thread of its own
// so that the decoding does not wait for the hash where a core is free. Each block is copied into
// one of a few buffers of its own, so memory does not grow with the stream. Between blocks the
// thread does idle_work, which is abandoned if this object goes before finish().
class BackgroundSampleMd5 {
  public:
    explicit BackgroundSampleMd5(unsigned bits_per_sample, IdleWork idle_work = {});
    ~BackgroundSampleMd5();
    BackgroundSampleMd5(const BackgroundSampleMd5&) = delete;
    BackgroundSampleMd5& operator=(const BackgroundSampleMd5&) = delete;

    void add_left_justified(const std::int16_t* samples, std::size_t count);
    void add_left_justified(const std::int32_t* samples, std::size_t count);
    // Waits for the hash of everything added and for the idle work to be done.
    void finish();
    // The digest of everything added, once the hashing thread has caught up.
    Md5Digest digest();

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// Whether a STREAMINFO digest is set: encoders that cannot compute it leave it all zeros.
bool is_md5_set(const Md5Digest& digest);

} // namespace morvanta
