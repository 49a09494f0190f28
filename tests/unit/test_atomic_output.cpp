#include "platform/atomic_output.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanta {
namespace {

using test::TempDir;

std::set<std::string> folder_names(const test::fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : test::fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(AtomicOutput, TemporaryFileSitsBesideTargetWithTheExtension) {
    TempDir dir;
    const std::string target = (dir / "Song.flac").string();
    AtomicOutput output(target, ".flac");
    const test::fs::path temp(output.temp_path());
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_EQ(temp.extension(), ".flac");
    EXPECT_NE(temp.filename(), "Song.flac");
    EXPECT_TRUE(test::fs::is_regular_file(temp));
    EXPECT_EQ(test::fs::file_size(temp), 0U);
    EXPECT_FALSE(test::fs::exists(target));
}

TEST(AtomicOutput, TemporaryFileGetsTheUsualPermissions) {
    TempDir dir;
    const mode_t mask = umask(022);
    AtomicOutput output((dir / "a.wav").string(), ".wav");
    umask(mask);
    struct stat status {};
    ASSERT_EQ(stat(output.temp_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644U);
}

TEST(AtomicOutput, UncommittedTemporaryIsRemoved) {
    TempDir dir;
    test::write_text(dir / "a.wav", "existing");
    {
        AtomicOutput output((dir / "a.wav").string(), ".wav");
        test::write_text(output.temp_path(), "half written");
    }
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"a.wav"});
    EXPECT_EQ(test::read_bytes(dir / "a.wav"),
              test::Bytes({'e', 'x', 'i', 's', 't', 'i', 'n', 'g'}));
}

TEST(AtomicOutput, CommitReplacesTheTarget) {
    TempDir dir;
    test::write_text(dir / "a.wav", "existing");
    {
        AtomicOutput output((dir / "a.wav").string(), ".wav");
        test::write_text(output.temp_path(), "new");
        output.commit();
    }
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"a.wav"});
    EXPECT_EQ(test::read_bytes(dir / "a.wav"), test::Bytes({'n', 'e', 'w'}));
}

TEST(AtomicOutput, TwoOutputsForOneTargetGetDifferentTemporaries) {
    TempDir dir;
    AtomicOutput first((dir / "a.wav").string(), ".wav");
    AtomicOutput second((dir / "a.wav").string(), ".wav");
    EXPECT_NE(first.temp_path(), second.temp_path());
}

TEST(AtomicOutput, LongAndUnicodeTargetNames) {
    TempDir dir;
    const std::string name = std::string(240, 'x') + "\u00e9\u97f3.flac";
    AtomicOutput output((dir / name).string(), ".flac");
    test::write_text(output.temp_path(), "audio");
    output.commit();
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{name});
}

TEST(AtomicOutput, MissingFolderThrowsWithTheReason) {
    TempDir dir;
    try {
        AtomicOutput output((dir / "missing" / "a.wav").string(), ".wav");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "cannot create a file in the output folder: No such file or directory");
    }
}

TEST(AtomicOutput, CommitOntoAFolderFailsAndLeavesItAlone) {
    TempDir dir;
    test::fs::create_directory(dir / "a.wav");
    test::write_text(dir / "a.wav" / "inside", "kept");
    {
        AtomicOutput output((dir / "a.wav").string(), ".wav");
        EXPECT_THROW(output.commit(), std::runtime_error);
    }
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"a.wav"});
    EXPECT_TRUE(test::fs::exists(dir / "a.wav" / "inside"));
}

TEST(ReplaceFile, ReportsTheSystemReason) {
    TempDir dir;
    EXPECT_EQ(replace_file((dir / "none").string(), (dir / "b").string()),
              "No such file or directory");
    test::write_text(dir / "a", "a");
    EXPECT_EQ(replace_file((dir / "a").string(), (dir / "b").string()), "");
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"b"});
}

} // namespace
} // namespace morvanta
