#include "platform/file_identity.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace morvanta {
namespace {

constexpr std::uint64_t no_index = std::numeric_limits<std::uint64_t>::max();

TEST(FileIdentity, RealNumbersIdentifyTheFileWhateverThePath) {
    EXPECT_EQ(identity_from_system(7, 42, "a.wav"), identity_from_system(7, 42, "b/c.wav"));
    EXPECT_NE(identity_from_system(7, 42, "a.wav"), identity_from_system(7, 43, "a.wav"));
}

// Some network redirectors and virtual drives report index 0 (or all ones) for every file, or a
// volume without a serial number: the path tells those files apart instead.
struct NoIdentityRow {
    std::uint64_t volume;
    std::uint64_t file;
};

class NoIdentity : public testing::TestWithParam<NoIdentityRow> {};

TEST_P(NoIdentity, ThePathStandsInForIt) {
    const NoIdentityRow& row = GetParam();
    EXPECT_NE(identity_from_system(row.volume, row.file, "Album/1.wav"),
              identity_from_system(row.volume, row.file, "Album/2.wav"));
    EXPECT_EQ(identity_from_system(row.volume, row.file, "Album/1.wav"),
              identity_from_system(row.volume, row.file, "Album//./1.wav"));
    EXPECT_NE(identity_from_system(row.volume, row.file, "Album/1.wav"),
              identity_from_system(row.volume, row.file, "Other/1.wav"));
}

INSTANTIATE_TEST_SUITE_P(Reports, NoIdentity,
                         testing::Values(NoIdentityRow{7, 0}, NoIdentityRow{7, no_index},
                                         NoIdentityRow{0, 42}));

} // namespace
} // namespace morvanta
