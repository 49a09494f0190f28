// The input file held open for a child process: only regular files, read where asked, and the
// path given to a child leads to the file that was opened, whatever happens to its name.

#include "platform/input_file.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace morvanta {
namespace {

using namespace morvanta::test;

TEST(InputFile, ReadsWhereAskedAndStopsAtTheEnd) {
    TempDir dir;
    write_text(dir / "a.flac", "fLaC and more");
    std::string reason;
    const std::optional<InputFile> file = InputFile::open((dir / "a.flac").string(), reason);
    ASSERT_TRUE(file) << reason;
    EXPECT_EQ(file->read_at(0, 4), (Bytes{'f', 'L', 'a', 'C'}));
    EXPECT_EQ(file->read_at(9, 100), (Bytes{'m', 'o', 'r', 'e'}));
    EXPECT_TRUE(file->read_at(100, 4).empty());
}

TEST(InputFile, RefusesAFolderAndAMissingFile) {
    TempDir dir;
    std::string reason;
    EXPECT_FALSE(InputFile::open(dir.path().string(), reason));
    EXPECT_FALSE(reason.empty());
    reason.clear();
    EXPECT_FALSE(InputFile::open((dir / "missing.flac").string(), reason));
    EXPECT_FALSE(reason.empty());
}

#ifndef _WIN32
TEST(InputFile, RefusesAFifoWithoutWaitingForAWriter) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.flac").c_str(), 0600), 0);
    std::string reason;
    EXPECT_FALSE(InputFile::open((dir / "fifo.flac").string(), reason));
    EXPECT_EQ(reason, "not a regular file");
}

TEST(InputFile, TheChildsPathLeadsToTheOpenedFileAfterTheNameIsReplaced) {
    TempDir dir;
    write_text(dir / "a.flac", "checked");
    std::string reason;
    const std::optional<InputFile> file = InputFile::open((dir / "a.flac").string(), reason);
    ASSERT_TRUE(file) << reason;
    fs::rename(dir / "a.flac", dir / "moved.flac");
    write_text(dir / "a.flac", "swapped in");
    EXPECT_EQ(read_bytes(file->path_for_child()), (Bytes{'c', 'h', 'e', 'c', 'k', 'e', 'd'}));
}
#endif

} // namespace
} // namespace morvanta
