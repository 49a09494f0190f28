/*
 * Checks the path helpers against tables of examples: the extension and stem of a name, lexical
 * normalisation and the comparison key built from it, the order used to sort paths, wildcard
 * matching of names, the root and clean form of Windows paths, and joining a name to a folder.
 * Expected results are written with '/' and passed through native() where the platform writes its
 * own separator. Case handling splits by platform: on Windows the key, the order and pattern
 * matching ignore case, elsewhere they compare the bytes as given.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvanta {
namespace {

// The expected text in the platform's form: Windows writes its own separator.
std::string native(std::string path) {
#ifdef _WIN32
    // Only the expectation is converted; the inputs keep '/', and the helpers must still give the
    // native form for them on Windows.
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

struct NameRow {
    std::string path;
    std::string extension;
    std::string stem;
};

class NameParts : public testing::TestWithParam<NameRow> {};

TEST_P(NameParts, ExtensionAndStem) {
    const NameRow& row = GetParam();
    EXPECT_EQ(extension_of(row.path), row.extension);
    EXPECT_EQ(stem_of(row.path), row.stem);
}

// The extension is always lower-cased while the stem keeps its case. ".wav" counts as a name with
// no extension, yet "..wav" splits at its last dot into "." and ".wav". A trailing dot gives no
// extension, and a dot in a folder name is ignored.
INSTANTIATE_TEST_SUITE_P(
    Rules, NameParts,
    testing::Values(NameRow{"Song.wav", ".wav", "Song"}, NameRow{"X.WAV", ".wav", "X"},
                    NameRow{"b.FLAC", ".flac", "b"}, NameRow{"x.Wav", ".wav", "x"},
                    NameRow{"a.b.wav", ".wav", "a.b"}, NameRow{".wav", "", ".wav"},
                    NameRow{"..wav", ".wav", "."}, NameRow{"name.", "", "name."},
                    NameRow{"noext", "", "noext"}, NameRow{"dir.d/noext", "", "noext"},
                    NameRow{"/music/album/Track 01.FlAc", ".flac", "Track 01"},
                    NameRow{"caf\xc3\xa9.wav", ".wav", "caf\xc3\xa9"}));

// A bare name has an empty parent, while a name at the root keeps the root as its parent, so
// sibling_path puts the new name back under it.
TEST(Paths, FileNameParentAndSibling) {
    EXPECT_EQ(file_name_of("dir/sub/Song.wav"), "Song.wav");
    EXPECT_EQ(file_name_of("Song.wav"), "Song.wav");
    EXPECT_EQ(parent_of("dir/sub/Song.wav"), native("dir/sub"));
    EXPECT_EQ(parent_of("Song.wav"), native(""));
    EXPECT_EQ(parent_of("/Song.wav"), native("/"));
    EXPECT_EQ(sibling_path("dir/sub/Song.wav", "Song.flac"), native("dir/sub/Song.flac"));
    EXPECT_EQ(sibling_path("Song.wav", "Song_converted.flac"), native("Song_converted.flac"));
    EXPECT_EQ(sibling_path("/Song.wav", "Song.flac"), native("/Song.flac"));
}

TEST(Paths, NormalisedDropsRedundantSeparatorsAndDots) {
    EXPECT_EQ(normalised_path("dir//./a.wav"), native("dir/a.wav"));
    EXPECT_EQ(normalised_path("./a.wav"), native("a.wav"));
    EXPECT_EQ(normalised_path("/x/./y//z.wav"), native("/x/y/z.wav"));
    EXPECT_EQ(normalised_path("dir/"), native("dir"));
    // Purely lexical: ".." may cross a symbolic link, so it stays.
    EXPECT_EQ(normalised_path("a/../b.wav"), native("a/../b.wav"));
    // Paths that differ only in redundant separators and dot components get the same key.
    EXPECT_EQ(normalised_path_key("dir//./a.wav"), normalised_path_key("dir/a.wav"));
}

TEST(Paths, KeyFollowsThePlatformCaseRule) {
#ifdef _WIN32
    EXPECT_EQ(normalised_path_key("Dir/A.WAV"), normalised_path_key("dir\\a.wav"));
#else
    EXPECT_NE(normalised_path_key("Dir/A.WAV"), normalised_path_key("dir/a.wav"));
    // Outside Windows the key of a path that is already clean is the path unchanged.
    EXPECT_EQ(normalised_path_key("Dir/A.WAV"), "Dir/A.WAV");
#endif
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    // path_less serves directly as the std::sort comparator, so it must be a strict weak ordering.
    std::sort(paths.begin(), paths.end(),
              [](const std::string& a, const std::string& b) { return path_less(a, b); });
    return paths;
}

TEST(Paths, OrderIsByCodePointWithoutNumericRuns) {
    // Digits compare one character at a time: "track10" precedes "track2" because '1' < '2'.
    EXPECT_EQ(sorted({"track2.wav", "track10.wav", "track1.wav"}),
              (std::vector<std::string>{"track1.wav", "track10.wav", "track2.wav"}));
    // No locale: "é" (U+00E9) comes after "z".
    EXPECT_EQ(sorted({"\xc3\xa9t\xc3\xa9.wav", "zoo.wav"}),
              (std::vector<std::string>{"zoo.wav", "\xc3\xa9t\xc3\xa9.wav"}));
    // Code points, not UTF-16 units: U+FF5E sorts before U+1F600.
    EXPECT_EQ(sorted({"\xf0\x9f\x98\x80.wav", "\xef\xbd\x9e.wav"}),
              (std::vector<std::string>{"\xef\xbd\x9e.wav", "\xf0\x9f\x98\x80.wav"}));
}

TEST(Paths, OrderComparesComponentByComponent) {
    // As whole strings "a.wav" < "a/b.wav" ('.' < '/') and "a b/x" < "a/x" (' ' < '/').
    EXPECT_TRUE(path_less("a/b.wav", "a.wav"));
    EXPECT_FALSE(path_less("a.wav", "a/b.wav"));
    EXPECT_TRUE(path_less("a/x.wav", "a b/x.wav"));
    EXPECT_TRUE(path_less("/z/a.wav", "/zz.wav"));
    // Neither is less than the other: once empty and dot components are dropped, both are
    // dir/a.wav.
    EXPECT_FALSE(path_less("dir//a.wav", "dir/./a.wav"));
    EXPECT_FALSE(path_less("dir/./a.wav", "dir//a.wav"));
}

TEST(Paths, OrderFollowsThePlatformCaseRule) {
#ifdef _WIN32
    EXPECT_TRUE(path_less("a.wav", "B.wav"));
#else
    // Byte order puts every capital before every lower-case letter, so 'T' against 't' decides the
    // second pair before the digits are reached.
    EXPECT_TRUE(path_less("B.wav", "a.wav"));
    EXPECT_TRUE(path_less("Track3.wav", "track10.wav"));
#endif
}

TEST(Paths, PatternMatch) {
    // The star matches any prefix, the empty one included, but the dot and extension after it must
    // match up to the end of the name.
    EXPECT_TRUE(name_matches_pattern("a.wav", "*.wav"));
    EXPECT_TRUE(name_matches_pattern(".wav", "*.wav"));
    EXPECT_TRUE(name_matches_pattern("a.b.flac", "*.flac"));
    EXPECT_TRUE(name_matches_pattern("b.FLAC", "*.FLAC"));
    EXPECT_FALSE(name_matches_pattern("a.wav.bak", "*.wav"));
    EXPECT_FALSE(name_matches_pattern("a.wavx", "*.wav"));
    EXPECT_FALSE(name_matches_pattern("wav", "*.wav"));
    EXPECT_FALSE(name_matches_pattern("a.flac", "*.wav"));
#ifdef _WIN32
    EXPECT_TRUE(name_matches_pattern("x.Wav", "*.wav"));
    EXPECT_TRUE(name_matches_pattern("x.Wav", "*.WAV"));
    EXPECT_TRUE(name_matches_pattern("b.FLAC", "*.flac"));
#else
    EXPECT_FALSE(name_matches_pattern("x.Wav", "*.wav"));
    EXPECT_FALSE(name_matches_pattern("x.Wav", "*.WAV"));
    EXPECT_FALSE(name_matches_pattern("b.FLAC", "*.flac"));
#endif
}

// Network shares and device paths keep their whole root: "\\server\share" is not the root folder
// of the current drive with a folder "server" in it. Rows that Wine cannot open (volume GUIDs,
// GLOBALROOT) are covered only here.
struct WindowsRootRow {
    std::string path;
    // Counts the characters of the root, with its trailing separator when there is one: 3 for C:\,
    // 2 for the drive-relative C:, 12 for a share followed by a separator, 11 for a share with
    // none after it.
    std::size_t root_length;
    std::string normalised;
};

class WindowsRoots : public testing::TestWithParam<WindowsRootRow> {};

// Not guarded by _WIN32: both helpers take Windows forms on any platform, so these rows run
// everywhere.
TEST_P(WindowsRoots, RootAndCleanForm) {
    const WindowsRootRow& row = GetParam();
    EXPECT_EQ(windows_root_length(row.path), row.root_length) << row.path;
    EXPECT_EQ(windows_normalised_path(row.path), row.normalised) << row.path;
}

// Forward slashes become backslashes, and repeated separators and dot components after the root
// are removed. A root with no separator after it, such as a bare share or device, gains one in the
// clean form.
INSTANTIATE_TEST_SUITE_P(
    Forms, WindowsRoots,
    testing::Values(
        WindowsRootRow{R"(C:\Music\.\\a.wav)", 3, R"(C:\Music\a.wav)"},
        WindowsRootRow{"c:/Music//a.wav", 3, R"(c:\Music\a.wav)"},
        WindowsRootRow{"C:a.wav", 2, "C:a.wav"},
        WindowsRootRow{R"(\Music\a.wav)", 1, R"(\Music\a.wav)"},
        WindowsRootRow{R"(Music\\a.wav)", 0, R"(Music\a.wav)"},
        WindowsRootRow{R"(\\srv\share\x.wav)", 12, R"(\\srv\share\x.wav)"},
        WindowsRootRow{R"(\\srv\share\.\\Album\\x.wav)", 12, R"(\\srv\share\Album\x.wav)"},
        WindowsRootRow{"//srv/share/x.wav", 12, R"(\\srv\share\x.wav)"},
        WindowsRootRow{R"(\\srv\share)", 11, R"(\\srv\share\)"},
        WindowsRootRow{R"(\\?\UNC\srv\share\x.wav)", 18, R"(\\?\UNC\srv\share\x.wav)"},
        WindowsRootRow{R"(\\?\C:\Music\\x.wav)", 7, R"(\\?\C:\Music\x.wav)"},
        WindowsRootRow{R"(\\.\C:\x.wav)", 7, R"(\\.\C:\x.wav)"},
        WindowsRootRow{R"(\\?\Volume{0a1b2c3d-0000-0000-0000-100000000000}\Music\.\x.wav)", 49,
                       R"(\\?\Volume{0a1b2c3d-0000-0000-0000-100000000000}\Music\x.wav)"},
        WindowsRootRow{R"(\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy1\x\\y.wav)", 48,
                       R"(\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy1\x\y.wav)"},
        WindowsRootRow{R"(\\?\globalroot\Device\Cdrom0)", 28, R"(\\?\globalroot\Device\Cdrom0\)"}));

TEST(Paths, NameJoinedToItsFolderAlone) {
    EXPECT_EQ(path_in_folder("dir/sub", "a.wav"), native("dir/sub/a.wav"));
    EXPECT_EQ(path_in_folder("/music", "a.wav"), native("/music/a.wav"));
    const std::string long_name(250, 'n');
    // A long name is joined as given, with no shortening.
    EXPECT_EQ(path_in_folder("dir", long_name + ".wav"), native("dir/" + long_name + ".wav"));
}

} // namespace
} // namespace morvanta
