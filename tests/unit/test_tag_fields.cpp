/*
 * Checks the fixed table of nine tag fields and the ordered `Metadata` record that the tag phases
 * fill. Each table row must be reachable, as the very same entry, through its key, its INFO id and
 * its ID3v2 frame id. Lookups match exactly, and only among names of their own kind. `Metadata`
 * keeps entries in first-insertion order. `set` on an existing key replaces the value in place,
 * `merge` applies the other record's entries in that record's order, and equality compares order
 * as well as content.
 */
#include "tags/metadata.hpp"
#include "tags/tag_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morvanta {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies the record's iteration into a vector of pairs, so one `EXPECT_EQ` checks both the entries
// and their order.
Entries entries_of(const Metadata& record) {
    return Entries(record.begin(), record.end());
}

// What one field's row must hold; `expected_rows` below lists them in the same order as
// `TAG_FIELDS`.
struct Row {
    std::string_view key, info_id, frame_id;
    std::vector<std::string_view> vorbis_names_read; // preference order, own name first
};

// The nine rows in their fixed order, which is the order every tag phase walks.
const std::array<Row, 9> expected_rows{{
    {"title", "INAM", "TIT2", {"title"}},
    {"artist", "IART", "TPE1", {"artist"}},
    {"album", "IPRD", "TALB", {"album"}},
    {"date", "ICRD", "TDRC", {"date", "year"}},
    {"genre", "IGNR", "TCON", {"genre"}},
    {"tracknumber", "ITRK", "TRCK", {"tracknumber"}},
    {"comment", "ICMT", "COMM", {"comment"}},
    {"albumartist", "IAAR", "TPE2", {"albumartist", "album artist", "album_artist"}},
    {"composer", "IMUS", "TCOM", {"composer"}},
}};

// The parameter is a row index used in both `expected_rows` and `TAG_FIELDS`, so the table's order
// is checked along with its content.
class TagFieldRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TagFieldRow, EveryLookupFindsTheSameRow) {
    const std::size_t index = GetParam();
    const Row& row = expected_rows[index];
    const TagField& field = TAG_FIELDS[index];
    EXPECT_EQ(field.key, row.key);
    EXPECT_EQ(field.info_id, row.info_id);
    EXPECT_EQ(field.frame_id, row.frame_id);
    // The Vorbis name written for a field is always its key; the synonyms appear only among the
    // names read.
    EXPECT_EQ(field.vorbis_name, row.key);
    EXPECT_EQ(vorbis_names_read(field), row.vorbis_names_read);
    // The lookups return pointers into `TAG_FIELDS`, so comparing addresses proves they reach the
    // same entry and not merely an equal one.
    EXPECT_EQ(field_by_key(row.key), &field);
    EXPECT_EQ(field_by_info_id(row.info_id), &field);
    EXPECT_EQ(field_by_frame_id(row.frame_id), &field);
}

// `Range` is half-open, so 0..8 covers the nine rows; each case is named after its key, so a
// failure names the field.
INSTANTIATE_TEST_SUITE_P(Table, TagFieldRow, ::testing::Range<std::size_t>(0, 9),
                         [](const auto& param_info) {
                             return std::string(expected_rows[param_info.param].key);
                         });

TEST(TagFields, NamesOutsideTheTableHaveNoRow) {
    // Matching is exact and case-sensitive: a lower-case INFO or frame id, a capitalised key, a
    // trailing space and the empty name all miss.
    for (const std::string_view name :
         {"", "ISFT", "TXXX", "inam", "Title", "TITLE", "INAM ", "tit2", "APIC", "ISBJ"}) {
        EXPECT_EQ(field_by_info_id(name), nullptr) << name;
        EXPECT_EQ(field_by_frame_id(name), nullptr) << name;
        EXPECT_EQ(field_by_key(name), nullptr) << name;
    }
    // Each kind of name is looked up only among its own kind.
    EXPECT_EQ(field_by_key("INAM"), nullptr);
    EXPECT_EQ(field_by_info_id("title"), nullptr);
    EXPECT_EQ(field_by_frame_id("INAM"), nullptr);
    // Synonyms are read, never looked up as keys.
    for (const std::string_view synonym : {"year", "album artist", "album_artist"}) {
        EXPECT_EQ(field_by_key(synonym), nullptr) << synonym;
    }
}

TEST(Metadata, StartsEmpty) {
    const Metadata record;
    EXPECT_TRUE(record.empty());
    EXPECT_EQ(record.size(), 0U);
    EXPECT_FALSE(record.contains("title"));
    EXPECT_EQ(record.get("title"), std::nullopt);
    EXPECT_EQ(record.begin(), record.end());
}

// Artist is set first, then title, then artist again; the second `set` changes only the value, so
// artist stays first with "A2".
TEST(Metadata, ReplacingKeepsThePosition) {
    Metadata record;
    record.set("artist", "A1");
    record.set("title", "T");
    record.set("artist", "A2");
    EXPECT_EQ(entries_of(record), (Entries{{"artist", "A2"}, {"title", "T"}}));
    EXPECT_EQ(record.get("artist"), "A2");
    EXPECT_TRUE(record.contains("title"));
    EXPECT_FALSE(record.contains("album"));
}

// An empty string is a stored value: the record is no longer empty, and `get` returns "" rather
// than `std::nullopt`.
TEST(Metadata, EmptyValueIsAValue) {
    Metadata record;
    record.set("comment", "");
    EXPECT_FALSE(record.empty());
    EXPECT_TRUE(record.contains("comment"));
    EXPECT_EQ(record.get("comment"), "");
}

TEST(Metadata, ValuesAreStoredAsTheyCome) {
    Metadata record;
    // The explicit length of 8 keeps the embedded NUL and everything after it; without it the
    // string would end after "a".
    const std::string value("a\0b \xE2\x82\xAC ", 8);
    record.set("title", value);
    EXPECT_EQ(record.get("title"), value);
}

TEST(Metadata, MergeSetsTheOtherRecordsEntriesInItsOrder) {
    Metadata info;
    info.set("title", "Info title");
    info.set("artist", "Info artist");
    info.set("date", "1999");
    Metadata id3;
    id3.set("album", "Album");
    id3.set("artist", "ID3 artist");
    id3.set("comment", "");
    // Worked case: info holds title, artist, date and id3 holds album, artist, comment. The artist
    // value is replaced where it stands, album and comment are appended in id3's order, and id3
    // itself is left unchanged.
    info.merge(id3);
    EXPECT_EQ(entries_of(info), (Entries{{"title", "Info title"},
                                         {"artist", "ID3 artist"},
                                         {"date", "1999"},
                                         {"album", "Album"},
                                         {"comment", ""}}));
    EXPECT_EQ(entries_of(id3),
              (Entries{{"album", "Album"}, {"artist", "ID3 artist"}, {"comment", ""}}));
}

TEST(Metadata, MergeIntoEmptyAndOfEmpty) {
    Metadata source;
    source.set("genre", "Jazz");
    Metadata target;
    target.merge(source);
    // Merging into an empty record gives an equal copy, and merging an empty record changes
    // nothing.
    EXPECT_EQ(target, source);
    target.merge(Metadata{});
    EXPECT_EQ(target, source);
}

TEST(Metadata, EqualityFollowsOrder) {
    Metadata a;
    a.set("title", "T");
    a.set("artist", "A");
    Metadata b;
    b.set("artist", "A");
    b.set("title", "T");
    // The same two entries inserted in the opposite order compare unequal.
    EXPECT_NE(a, b);
    b = Metadata{};
    b.set("title", "x");
    b.set("artist", "A");
    b.set("title", "T");
    // The title first set to "x" keeps its first place when replaced, so b ends as title, artist,
    // just like a.
    EXPECT_EQ(a, b);
}

} // namespace
} // namespace morvanta
