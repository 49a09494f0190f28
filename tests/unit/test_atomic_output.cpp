/*
 * Exercises AtomicOutput, which gives out a temporary file inside a private ".morvanta-" folder
 * beside the target and, on commit, moves it onto the target or, given OutputNames, onto the free
 * name or its alternative. Each test makes a TempDir, builds an output, writes through
 * temp_path(), then either commits or lets the destructor run. It then checks the folder listing
 * and the file contents. The helpers read the folder directly instead of asking the object under
 * test, and the last tests cover name recognition and replace_file's reported reason.
 */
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

// Lists only the direct entries, so a leftover private folder or temporary shows up as an extra
// name in the set comparisons below.
std::set<std::string> folder_names(const test::fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : test::fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The one ".morvanta-*" entry of a folder.
test::fs::path temporary_in(const test::fs::path& folder) {
    // Stays empty when nothing matches, so later checks on the path fail. A second match is
    // flagged, but the last one found is still returned.
    test::fs::path found;
    for (const auto& entry : test::fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".morvanta-")) {
            EXPECT_TRUE(found.empty()) << "more than one temporary";
            found = entry.path();
        }
    }
    return found;
}

// Canonical paths are compared so links in the temp folder's own path do not matter. lstat makes
// sure the private entry is itself a directory, not a link to one, and mode 0700 gives no access
// to group or others. The temporary exists and is empty, and the target is not created before
// commit.
TEST(AtomicOutput, TemporaryFileSitsInAPrivateFolderBesideTargetWithTheExtension) {
    TempDir dir;
    const std::string target = (dir / "Song.flac").string();
    AtomicOutput output(target, ".flac");
    const test::fs::path temp(output.temp_path());
    const test::fs::path private_folder = temporary_in(dir.path());
    EXPECT_EQ(test::fs::canonical(temp).parent_path(), test::fs::canonical(private_folder));
    struct stat status {};
    ASSERT_EQ(lstat(private_folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    EXPECT_EQ(temp.extension(), ".flac");
    EXPECT_NE(temp.filename(), "Song.flac");
    EXPECT_TRUE(test::fs::is_regular_file(temp));
    EXPECT_EQ(test::fs::file_size(temp), 0U);
    EXPECT_FALSE(test::fs::exists(target));
}

TEST(AtomicOutput, TemporaryFileGetsTheUsualPermissions) {
    TempDir dir;
    // The umask is forced to 022 so the expected 0644 does not depend on the runner's umask. It is
    // restored at once so later tests are unaffected.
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
        // Leaving this scope without commit must remove both the temporary and its private folder,
        // and the original a.wav must keep its bytes.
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
        // After commit the destructor removes nothing more. Only a.wav is left, now holding the
        // new bytes.
        output.commit();
    }
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"a.wav"});
    EXPECT_EQ(test::read_bytes(dir / "a.wav"), test::Bytes({'n', 'e', 'w'}));
}

TEST(AtomicOutput, TwoOutputsForOneTargetGetDifferentTemporaries) {
    TempDir dir;
    AtomicOutput first((dir / "a.wav").string(), ".wav");
    AtomicOutput second((dir / "a.wav").string(), ".wav");
    // Two live outputs for one target must not share a temporary, or each would write over the
    // other's bytes.
    EXPECT_NE(first.temp_path(), second.temp_path());
}

TEST(AtomicOutput, LongAndUnicodeTargetNames) {
    TempDir dir;
    // The name is 250 bytes in UTF-8 (240 + 2 + 3 + 5), near the common 255-byte limit for one
    // name. It must come out of commit unchanged.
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
        // The message joins a fixed prefix with the system's text for the failure, here the one
        // for a missing folder.
        EXPECT_STREQ(error.what(),
                     "cannot create a file in the output folder: No such file or directory");
    }
}

// A folder already at the target makes commit throw. The destructor then removes the temporary,
// and the folder and its contents stay.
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

// Runs once with a regular file and once with a dangling link that appears at the free name after
// construction. Either counts as taken, so commit falls back to the second name and committed_path
// reports it. The entry at the free name is kept; 13 is the length of "another run's".
TEST(AtomicOutput, FreeNameThatAppearedMeanwhileIsKeptAndTheOtherNameUsed) {
    for (const bool dangling_link : {false, true}) {
        TempDir dir;
        const test::fs::path free = dir / "a.flac";
        AtomicOutput output(OutputNames(free.string(), (dir / "a_converted.flac").string()),
                            ".flac");
        if (dangling_link) {
            test::fs::create_symlink(dir / "nowhere", free);
        } else {
            test::write_text(free, "another run's");
        }
        test::write_text(output.temp_path(), "ours");
        output.commit();
        EXPECT_EQ(output.committed_path(), (dir / "a_converted.flac").string());
        EXPECT_EQ(test::read_bytes(dir / "a_converted.flac"), test::Bytes({'o', 'u', 'r', 's'}));
        EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.flac", "a_converted.flac"}));
        if (dangling_link) {
            EXPECT_TRUE(test::fs::is_symlink(free));
        } else {
            EXPECT_EQ(test::read_bytes(free).size(), 13U);
        }
    }
}

TEST(AtomicOutput, FreeNameIsTakenWhileFree) {
    TempDir dir;
    AtomicOutput output(OutputNames((dir / "a.wav").string(), (dir / "a_converted.wav").string()),
                        ".wav");
    test::write_text(output.temp_path(), "ours");
    output.commit();
    // With nothing at the first name, commit takes it and the alternative name is never created.
    EXPECT_EQ(output.committed_path(), (dir / "a.wav").string());
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"a.wav"});
}

TEST(AtomicOutput, WithoutAnotherNameATakenNameFailsTheOutput) {
    TempDir dir;
    {
        // An empty second name means there is no fallback, so a file that appears at the first
        // name makes commit fail.
        AtomicOutput output(OutputNames((dir / "a.wav").string(), std::string()), ".wav");
        test::write_text(dir / "a.wav", "theirs");
        test::write_text(output.temp_path(), "ours");
        try {
            output.commit();
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            // The message names the taken file by its last component only.
            EXPECT_STREQ(error.what(),
                         "cannot put the finished output in place: a.wav appeared meanwhile");
        }
    }
    // After the failed commit the other file keeps its bytes, and the destructor has removed our
    // temporary and its folder.
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"a.wav"});
    EXPECT_EQ(test::read_bytes(dir / "a.wav"), test::Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
}

// What someone else who can write to the folder may do while an output is written: move the
// temporary away and put a link to a file of their choice in its place, and plant links at
// the output's names. The writes and the commit still reach only the output's own file.
TEST(AtomicOutput, LinksPlantedInTheFolderNeverRedirectTheOutput) {
    TempDir dir;
    TempDir elsewhere;
    test::write_text(elsewhere / "victim", "precious");
    AtomicOutput output(OutputNames((dir / "a.wav").string(), (dir / "a_converted.wav").string()),
                        ".wav");
    // The private folder is renamed away and replaced by a link to a folder elsewhere. That folder
    // holds a link to victim under the temporary's name, and both output names become links to
    // victim.
    const test::fs::path temporary = temporary_in(dir.path());
    const std::string temp_name = test::fs::path(output.temp_path()).filename().string();
    test::fs::rename(temporary, dir / "moved-away");
    test::fs::create_directory(elsewhere / "folder");
    test::fs::create_symlink(elsewhere / "victim", elsewhere / "folder" / temp_name);
    test::fs::create_directory_symlink(elsewhere / "folder", temporary);
    test::fs::create_symlink(elsewhere / "victim", dir / "a.wav");
    test::fs::create_symlink(elsewhere / "victim", dir / "a_converted.wav");

    // The checks below require that neither this write nor the commit follow any planted link.
    test::write_text(output.temp_path(), "ours");
    output.commit();

    EXPECT_EQ(test::read_bytes(elsewhere / "victim"),
              test::Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    // The second name is used although a link sits there: the link entry is replaced, not
    // followed. The first name counts as taken and keeps its link.
    EXPECT_EQ(output.committed_path(), (dir / "a_converted.wav").string());
    EXPECT_FALSE(test::fs::is_symlink(dir / "a_converted.wav"));
    EXPECT_EQ(test::read_bytes(dir / "a_converted.wav"), test::Bytes({'o', 'u', 'r', 's'}));
    EXPECT_TRUE(test::fs::is_symlink(dir / "a.wav"));
    // The moved folder is not found by its old name, so it stays where it was put.
    EXPECT_TRUE(test::fs::is_empty(dir / "moved-away"));
}

TEST(AtomicOutput, OwnFilesAreRecognisedByName) {
    TempDir dir;
    AtomicOutput output((dir / "a.wav").string(), ".wav");
    // Both the private folder's name and the temporary's file name must be recognised. A name
    // without the prefix's leading dot must not be.
    EXPECT_TRUE(is_temporary_output_name(temporary_in(dir.path()).filename().string()));
    EXPECT_TRUE(is_temporary_output_name(test::fs::path(output.temp_path()).filename().string()));
    EXPECT_FALSE(is_temporary_output_name("a.wav"));
    EXPECT_FALSE(is_temporary_output_name("morvanta-a.wav"));
}

TEST(ReplaceFile, ReportsTheSystemReason) {
    TempDir dir;
    // replace_file returns an empty string on success and the system's error text otherwise. After
    // success only the destination name remains.
    EXPECT_EQ(replace_file((dir / "none").string(), (dir / "b").string()),
              "No such file or directory");
    test::write_text(dir / "a", "a");
    EXPECT_EQ(replace_file((dir / "a").string(), (dir / "b").string()), "");
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"b"});
}

} // namespace
} // namespace morvanta
