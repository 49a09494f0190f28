// An output takes its input's permission bits, less the umask, as the flac tool's do: a private
// recording stays private, a shared one stays shared. Both ways, checked with stat.

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

namespace morvanta::test {
namespace {

struct ModeRow {
    const char* name;
    mode_t input;
    mode_t umask;
    mode_t output;
};

class OutputPermissions : public testing::TestWithParam<ModeRow> {};

mode_t permissions_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777U;
}

TEST_P(OutputPermissions, FollowTheInputLessTheUmask) {
    const ModeRow& row = GetParam();
    TempDir dir;
    write_sound_file(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, test_signal(800, 1));
    write_sound_file(dir / "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1,
                     test_signal(800, 2));
    ASSERT_EQ(::chmod((dir / "a.wav").c_str(), row.input), 0);
    ASSERT_EQ(::chmod((dir / "b.flac").c_str(), row.input), 0);
    const mode_t previous = ::umask(row.umask); // the child inherits it
    const CommandResult run = run_morvanta({(dir / "a.wav").string(), (dir / "b.flac").string()});
    ::umask(previous);
    ASSERT_NE(run.output.find("Successfully converted: 2\n"), std::string::npos) << run.output;
    EXPECT_EQ(permissions_of(dir / "a.flac"), row.output);
    EXPECT_EQ(permissions_of(dir / "b.wav"), row.output);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputPermissions,
    testing::Values(ModeRow{"Private", 0600, 022, 0600}, ModeRow{"GroupReadable", 0640, 022, 0640},
                    ModeRow{"WorldWritableLessUmask", 0666, 022, 0644},
                    ModeRow{"ReadOnly", 0444, 077, 0400}, ModeRow{"Executable", 0755, 027, 0750}),
    [](const testing::TestParamInfo<ModeRow>& row) { return std::string(row.param.name); });

} // namespace
} // namespace morvanta::test
