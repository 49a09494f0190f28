#include "convert/sample_md5.hpp"

#include <nettle/md5.h>

#include <algorithm>

namespace morvanta {

struct SampleMd5::Context {
    md5_ctx state{};
};

SampleMd5::SampleMd5(unsigned bits_per_sample)
    : context_(std::make_unique<Context>()), bytes_per_sample_((bits_per_sample + 7) / 8) {
    md5_init(&context_->state);
}

SampleMd5::~SampleMd5() = default;

void SampleMd5::add(const std::int32_t* samples, std::size_t count) {
    packed_.resize(count * bytes_per_sample_);
    std::uint8_t* out = packed_.data();
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint32_t>(samples[i]);
        for (std::size_t byte = 0; byte < bytes_per_sample_; ++byte) {
            *out++ = static_cast<std::uint8_t>(value >> (8 * byte));
        }
    }
    md5_update(&context_->state, packed_.size(), packed_.data());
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
