#include "convert/sample_md5.hpp"

#include <nettle/md5.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvanta {

struct SampleMd5::Context {
    md5_ctx state{};
};

SampleMd5::SampleMd5(unsigned bits_per_sample)
    : context_(std::make_unique<Context>()), bits_per_sample_(bits_per_sample),
      bytes_per_sample_((bits_per_sample + 7) / 8) {
    md5_init(&context_->state);
}

SampleMd5::~SampleMd5() = default;

namespace {

// Fixed widths, so that the compiler unrolls the byte loop: this runs once per sample.
template <std::size_t Bytes, typename Sample>
void pack(const Sample* samples, std::size_t count, unsigned shift, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        // An arithmetic shift keeps the sign, as the right-justified value has it.
        const auto value =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(samples[i]) >> shift);
        for (std::size_t byte = 0; byte < Bytes; ++byte) {
            out[byte] = static_cast<std::uint8_t>(value >> (8 * byte));
        }
        out += Bytes;
    }
}

} // namespace

template <typename Sample>
void SampleMd5::pack_and_add(const Sample* samples, std::size_t count, unsigned shift) {
    packed_.resize(count * bytes_per_sample_);
    switch (bytes_per_sample_) {
    case 1:
        pack<1>(samples, count, shift, packed_.data());
        break;
    case 2:
        pack<2>(samples, count, shift, packed_.data());
        break;
    case 3:
        pack<3>(samples, count, shift, packed_.data());
        break;
    default:
        pack<4>(samples, count, shift, packed_.data());
        break;
    }
    md5_update(&context_->state, packed_.size(), packed_.data());
}

void SampleMd5::add(const std::int32_t* samples, std::size_t count) {
    pack_and_add(samples, count, 0);
}

void SampleMd5::add_left_justified(const std::int16_t* samples, std::size_t count) {
    if (bits_per_sample_ == 16 && std::endian::native == std::endian::little) {
        // The common case: the samples in memory are already the bytes the digest covers.
        md5_update(&context_->state, count * sizeof *samples,
                   reinterpret_cast<const std::uint8_t*>(samples));
        return;
    }
    pack_and_add(samples, count, 16 - std::min(bits_per_sample_, 16U));
}

void SampleMd5::add_left_justified(const std::int32_t* samples, std::size_t count) {
    pack_and_add(samples, count, 32 - std::min(bits_per_sample_, 32U));
}

Md5Digest SampleMd5::digest() {
    Md5Digest result{};
    md5_digest(&context_->state, result.size(), result.data());
    return result;
}

namespace {

// Blocks waiting for the hash at most; the decoding waits when they are all full.
constexpr std::size_t blocks_in_flight = 3;

struct SampleBlock {
    std::vector<std::int32_t> wide;
    std::vector<std::int16_t> narrow;
    bool is_narrow = false;
};

} // namespace

struct BackgroundSampleMd5::Shared {
    Shared(unsigned bits_per_sample, IdleWork work)
        : md5(bits_per_sample), idle_work(std::move(work)),
          idle_work_left(static_cast<bool>(idle_work)) {}

    SampleMd5 md5;
    IdleWork idle_work;
    bool idle_work_left; // idle_work has more to do and has not been abandoned
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SampleBlock> full;  // in order, waiting for the hash
    std::vector<SampleBlock> free; // buffers to reuse
    std::size_t in_flight = 0;     // taken from free and not yet given back
    bool finished = false;         // no more blocks will come
    std::thread worker;

    void hash_blocks() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !full.empty() || finished || idle_work_left; });
            if (full.empty()) {
                if (!idle_work_left) {
                    return;
                }
                lock.unlock();
                const bool more = idle_work();
                lock.lock();
                idle_work_left = idle_work_left && more;
                continue;
            }
            SampleBlock block = std::move(full.front());
            full.pop_front();
            lock.unlock();
            if (block.is_narrow) {
                md5.add_left_justified(block.narrow.data(), block.narrow.size());
            } else {
                md5.add_left_justified(block.wide.data(), block.wide.size());
            }
            lock.lock();
            free.push_back(std::move(block));
            --in_flight;
            changed.notify_all();
        }
    }

    // Queues the block for the hashing thread, or hashes it here when there is no such thread.
    template <typename Sample> void add(const Sample* samples, std::size_t count) {
        if (!worker.joinable()) {
            md5.add_left_justified(samples, count);
            return;
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return in_flight < blocks_in_flight; });
        SampleBlock block;
        if (!free.empty()) {
            block = std::move(free.back());
            free.pop_back();
        }
        ++in_flight;
        lock.unlock();
        if constexpr (sizeof(Sample) == sizeof(std::int16_t)) {
            block.is_narrow = true;
            block.narrow.assign(samples, samples + count);
        } else {
            block.is_narrow = false;
            block.wide.assign(samples, samples + count);
        }
        lock.lock();
        full.push_back(std::move(block));
        changed.notify_all();
    }

    void finish(bool abandon_idle_work) {
        {
            const std::lock_guard lock(mutex);
            finished = true;
            idle_work_left = idle_work_left && !abandon_idle_work;
        }
        changed.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
        // Without a thread the work is done here.
        while (idle_work_left) {
            idle_work_left = idle_work();
        }
    }
};

BackgroundSampleMd5::BackgroundSampleMd5(unsigned bits_per_sample, IdleWork idle_work)
    : shared_(std::make_unique<Shared>(bits_per_sample, std::move(idle_work))) {
    try {
        shared_->worker = std::thread([shared = shared_.get()] { shared->hash_blocks(); });
    } catch (const std::system_error&) {
        // No thread to be had: the blocks are hashed as they come instead.
    }
}

BackgroundSampleMd5::~BackgroundSampleMd5() {
    // A decoding that failed has no use for the rest of the idle work.
    shared_->finish(true);
}

void BackgroundSampleMd5::add_left_justified(const std::int16_t* samples, std::size_t count) {
    shared_->add(samples, count);
}

void BackgroundSampleMd5::add_left_justified(const std::int32_t* samples, std::size_t count) {
    shared_->add(samples, count);
}

void BackgroundSampleMd5::finish() {
    shared_->finish(false);
}

Md5Digest BackgroundSampleMd5::digest() {
    shared_->finish(false);
    return shared_->md5.digest();
}

bool is_md5_set(const Md5Digest& digest) {
    return std::any_of(digest.begin(), digest.end(), [](std::uint8_t byte) { return byte != 0; });
}

} // namespace morvanta
