// The input file held open for its whole conversion: only regular files, read where asked, by
// several readers at once through streams of their own, and the path given to a child leads to
// the file that was opened, whatever happens to its name.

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

// Streams read as file streams do, each at its own position: seeks past the end, short reads
// there, a seek back after them, reads larger than the read-ahead.
TEST(InputFile, StreamsReadAtPositionsOfTheirOwn) {
    TempDir dir;
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    write_text(dir / "a.wav", content);
    std::string reason;
    const std::optional<InputFile> file = InputFile::open((dir / "a.wav").string(), reason);
    ASSERT_TRUE(file) << reason;
    EXPECT_EQ(file->size(), content.size());
    InputFileStream first(*file);
    InputFileStream second(*file);

    std::string got(5, '\0');
    ASSERT_TRUE(first.seekg(100001).read(got.data(), 5));
    EXPECT_EQ(got, content.substr(100001, 5));
    ASSERT_TRUE(second.read(got.data(), 5));
    EXPECT_EQ(got, content.substr(0, 5));
    EXPECT_EQ(first.tellg(), 100006);

    std::string large(150000, '\0');
    ASSERT_TRUE(first.seekg(-150000, std::ios::end).read(large.data(), 150000));
    EXPECT_EQ(large, content.substr(50000));
    EXPECT_FALSE(first.read(got.data(), 5));
    EXPECT_EQ(first.gcount(), 0);
    first.clear();
    ASSERT_TRUE(first.seekg(1000000));
    EXPECT_FALSE(first.read(got.data(), 1));
    EXPECT_FALSE(first.bad());
    first.clear();
    ASSERT_TRUE(first.seekg(3).read(got.data(), 5));
    EXPECT_EQ(got, content.substr(3, 5));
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
    EXPECT_TRUE(file->child_path_leads_here());
    InputFileStream stream(*file);
    std::string text(7, '\0');
    EXPECT_TRUE(stream.read(text.data(), 7));
    EXPECT_EQ(text, "checked");
}
#endif

} // namespace
} // namespace morvanta
