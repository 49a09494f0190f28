#include "convert/sample_md5.hpp"

#include <nettle/md5.h>

#include <algorithm>
#include <bit>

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

template <typename Sample>
void SampleMd5::pack_and_add(const Sample* samples, std::size_t count, unsigned shift) {
    packed_.resize(count * bytes_per_sample_);
    std::uint8_t* out = packed_.data();
    for (std::size_t i = 0; i < count; ++i) {
        // An arithmetic shift keeps the sign, as the right-justified value has it.
        const auto value =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(samples[i]) >> shift);
        for (std::size_t byte = 0; byte < bytes_per_sample_; ++byte) {
            *out++ = static_cast<std::uint8_t>(value >> (8 * byte));
        }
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

bool is_md5_set(const Md5Digest& digest) {
    return std::any_of(digest.begin(), digest.end(), [](std::uint8_t byte) { return byte != 0; });
}

} // namespace morvanta
