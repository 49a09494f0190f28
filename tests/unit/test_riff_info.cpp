/*
 * Checks the RIFF INFO reader and remover against a table of WAVE files built byte by byte, then
 * against a few filesystem situations and a corpus of files from the test data folder. Each table
 * case is written into a fresh temporary directory. The reader must return the case's fields in
 * order and leave the file byte-identical. The remover must leave exactly the expected bytes and
 * no second entry in the directory. Separate tests cover missing paths, directories, kept
 * permissions, a read-only folder, a sparse file over 4 GiB and the exact bytes kept from one
 * corpus file.
 */
#include "tags/riff_info.hpp"

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace morvanta::test {
namespace {

using namespace std::string_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// One table row. The name becomes the gtest instance name, so it must be unique and contain only
// letters, digits and underscores.
struct Case {
    std::string name;
    Bytes file;
    Fields fields;                      // what the reader returns, in order
    std::optional<Bytes> after_removal; // the remover's output; nullopt: the file stays as it was
};

// Turns a row's pairs into a Metadata by calling set once per pair, in the row's order, so the
// reader's result can be compared with EXPECT_EQ.
Metadata record_of(const Fields& fields) {
    Metadata record;
    for (const auto& [key, value] : fields) {
        record.set(key, value);
    }
    return record;
}

// Returns a copy of bytes with replacement written over it from offset on, keeping the size, so
// offset plus the replacement's length must not pass bytes.size(). The table uses offset 0 to
// change the form id and offset 8 to change the form type.
Bytes with_bytes_at(Bytes bytes, std::size_t offset, std::string_view replacement) {
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<long>(offset));
    return bytes;
}

// Fills size bytes with i * 7 + i / 256, cut to 8 bits. Because 7 * 256 is a multiple of 256, the
// i * 7 term alone would make bytes i and i + 256 equal. The i / 256 term shifts each later run of
// 256 by one: i = 1 gives 7, and i = 256 gives 1793, stored as 1. So a body copied from an offset
// 256 bytes off does not compare equal.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    }
    return bytes;
}

// Builds the table from shared pieces. A value such as "Song\0" carries a trailing NUL that the
// reader drops, so it reads back as "Song".
std::vector<Case> cases() {
    const Bytes fmt = pcm_fmt_chunk();
    const Bytes pcm = pcm_chunks();
    // An odd-sized data chunk, so the walk must step over a pad byte to reach the chunk after it;
    // the missing_pad_byte case below builds the same chunk with without_pad().
    const Bytes odd_data = riff_chunk("data", Bytes(3, 0x11));
    const Bytes song = info_list({{"INAM", "Song\0"s}});
    // The base file for many cases. Its 12-byte header holds "RIFF" at 0, the size at 4 and "WAVE"
    // at 8, which is what the with_bytes_at edits and the cut at 12 + pcm.size() + 10 rely on.
    // That cut keeps the 8-byte LIST header and 2 of the 4 bytes of "INFO".
    const Bytes typical = riff_wave({pcm, song});
    // The IART subchunk is 8 header bytes plus "Artist\0" (7 bytes) and a pad byte, 16 in all. So
    // the cuts 4, 10 and 14 bytes from the end fall inside its value (leaving "Arti"), inside its
    // size field and inside its id.
    const Bytes song_and_artist =
        riff_wave({pcm, info_list({{"INAM", "Song\0"s}, {"IART", "Artist\0"s}})});
    // An INFO list whose one subchunk claims 0xFFFFFFEF bytes but holds only "Big\0\0". The reader
    // is expected to take what is there up to the end and drop the trailing NULs, giving "Big".
    const Bytes huge_value =
        list_chunk("INFO", concat({text_bytes("INAM"), le32(0xFFFFFFEF), text_bytes("Big\0\0"s)}));
    // A LIST of a type other than INFO, holding a labl subchunk; the reader must skip it and the
    // remover must keep it.
    const Bytes adtl =
        list_chunk("adtl", riff_chunk("labl", concat({le32(1), text_bytes("x\0"s)})));
    // INAM and IART subchunks with no LIST header around them. INAM is 8 + 5 bytes plus a pad, 14
    // in all, so a forged list size of 4 + 14 covers "INFO" and INAM only. IART then falls outside
    // the list, is walked as a top-level chunk and is kept by the remover.
    const Bytes two_subchunks = info_subchunks({{"INAM", "Song\0"s}, {"IART", "A\0"s}});

    // A nullopt after_removal means the remover must leave the file alone, as for inputs that are
    // not RIFF WAVE. Otherwise the remover keeps every other chunk in order and rewrites the RIFF
    // size, as no_info_only_the_riff_size_changes shows by starting from size 0. In
    // missing_pad_byte_after_odd_data, the byte after the data chunk is "L" of "LIST". The walk
    // takes it as the pad, so the expected output keeps that "L" and drops the misread rest.
    return {
        {"empty_file", {}, {}, std::nullopt},
        {"shorter_than_riff_header", concat({text_bytes("RIFF"), le32(4)}), {}, std::nullopt},
        {"not_riff", with_bytes_at(typical, 0, "RIFX"), {}, std::nullopt},
        {"rf64", with_bytes_at(typical, 0, "RF64"), {}, std::nullopt},
        {"not_wave", with_bytes_at(typical, 8, "AVI "), {}, std::nullopt},
        {"typical", typical, {{"title", "Song"}}, riff_wave({pcm})},
        {"info_before_data",
         riff_wave({fmt, song, pcm_data_chunk()}),
         {{"title", "Song"}},
         riff_wave({fmt, pcm_data_chunk()})},
        {"info_after_odd_sized_data_and_its_pad_byte",
         riff_wave({fmt, odd_data, song}),
         {{"title", "Song"}},
         riff_wave({fmt, odd_data})},
        {"nul_padded_values",
         riff_wave({pcm, info_list({{"INAM", "Song\0"s}, {"ITRK", "3\0\0"s}})}),
         {{"title", "Song"}, {"tracknumber", "3"}},
         riff_wave({pcm})},
        {"interior_nul_kept",
         riff_wave({pcm, info_list({{"INAM", "a\0b\0"s}})}),
         {{"title", "a\0b"s}},
         riff_wave({pcm})},
        {"latin1_text_read_as_windows_1252",
         riff_wave({pcm, info_list({{"INAM", "Caf\xE9\0"s}})}),
         {{"title", "Caf\xC3\xA9"}},
         riff_wave({pcm})},
        {"windows_1252_punctuation_and_its_undefined_bytes",
         riff_wave({pcm, info_list({{"ICMT", "\x93Hi\x94 \x80\x81"}})}),
         {{"comment", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC\xC2\x81"}},
         riff_wave({pcm})},
        {"one_ill_formed_byte_makes_the_whole_value_windows_1252",
         riff_wave({pcm, info_list({{"IART", "Bj\xC3\xB6rk \xFF"}})}),
         {{"artist", "Bj\xC3\x83\xC2\xB6rk \xC3\xBF"}},
         riff_wave({pcm})},
        {"overlong_and_surrogate_forms_are_not_utf8",
         riff_wave({pcm, info_list({{"ICMT", "\xC0\xAF\xED\xA0\x80"}})}),
         {{"comment", "\xC3\x80\xC2\xAF\xC3\xAD\xC2\xA0\xE2\x82\xAC"}},
         riff_wave({pcm})},
        {"well_formed_utf8_kept_as_it_is",
         riff_wave({pcm, info_list({{"ICMT", "d\xF0\x9F\x8E\xB5\xE2\x82\xAC\xC3\xB6"}})}),
         {{"comment", "d\xF0\x9F\x8E\xB5\xE2\x82\xAC\xC3\xB6"}},
         riff_wave({pcm})},
        {"odd_subchunk_then_next",
         riff_wave({pcm, info_list({{"IART", "abc"}, {"INAM", "x\0"s}})}),
         {{"artist", "abc"}, {"title", "x"}},
         riff_wave({pcm})},
        {"all_nine_ids",
         riff_wave({pcm, info_list({{"IMUS", "m"},
                                    {"IAAR", "aa"},
                                    {"ICMT", "c"},
                                    {"ITRK", "1"},
                                    {"IGNR", "g"},
                                    {"ICRD", "2001"},
                                    {"IPRD", "al"},
                                    {"IART", "ar"},
                                    {"INAM", "t"}})}),
         {{"composer", "m"},
          {"albumartist", "aa"},
          {"comment", "c"},
          {"tracknumber", "1"},
          {"genre", "g"},
          {"date", "2001"},
          {"album", "al"},
          {"artist", "ar"},
          {"title", "t"}},
         riff_wave({pcm})},
        {"unknown_and_lower_case_ids_skipped",
         riff_wave({pcm, info_list({{"ISFT", "Tool\0"s}, {"inam", "no\0"s}, {"INAM", "T\0"s}})}),
         {{"title", "T"}},
         riff_wave({pcm})},
        {"repeated_id_last_value_wins_in_place",
         riff_wave({pcm, info_list({{"INAM", "One\0"s}, {"IART", "A\0"s}, {"INAM", "Two\0"s}})}),
         {{"title", "Two"}, {"artist", "A"}},
         riff_wave({pcm})},
        {"empty_and_all_nul_values",
         riff_wave({pcm, info_list({{"INAM", ""}, {"IART", "\0\0"s}})}),
         {{"title", ""}, {"artist", ""}},
         riff_wave({pcm})},
        {"two_info_lists_first_read_both_removed",
         riff_wave({pcm, song, info_list({{"IART", "Two\0"s}})}),
         {{"title", "Song"}},
         riff_wave({pcm})},
        {"empty_first_info_list_ends_the_walk",
         riff_wave({pcm, info_list({}), song}),
         {},
         riff_wave({pcm})},
        {"other_list_type_skipped_and_kept",
         riff_wave({adtl, pcm, song}),
         {{"title", "Song"}},
         riff_wave({adtl, pcm})},
        {"other_chunks_kept_in_order",
         riff_wave({riff_chunk("junk", "abc"), fmt, song, riff_chunk("id3 ", "ID3"),
                    pcm_data_chunk(), info_list({{"IART", "x"}}), riff_chunk("LIST", "ab")}),
         {{"title", "Song"}},
         riff_wave({riff_chunk("junk", "abc"), fmt, riff_chunk("id3 ", "ID3"), pcm_data_chunk(),
                    riff_chunk("LIST", "ab")})},
        {"cut_inside_a_value",
         truncated(song_and_artist, song_and_artist.size() - 4),
         {{"title", "Song"}, {"artist", "Arti"}},
         riff_wave({pcm})},
        {"cut_inside_a_subchunk_size",
         truncated(song_and_artist, song_and_artist.size() - 10),
         {{"title", "Song"}},
         riff_wave({pcm})},
        {"cut_inside_a_subchunk_id",
         truncated(song_and_artist, song_and_artist.size() - 14),
         {{"title", "Song"}},
         riff_wave({pcm})},
        {"cut_inside_the_list_type",
         truncated(typical, 12 + pcm.size() + 10),
         {},
         riff_wave({pcm})},
        {"list_of_size_0_moves_back_to_its_type",
         riff_wave({pcm, concat({text_bytes("LIST"), le32(0)}), song}),
         {{"title", "Song"}},
         riff_wave({pcm, concat({text_bytes("LIST"), le32(0)})})},
        {"list_of_size_1_moves_back_then_skips_its_pad",
         riff_wave({pcm, concat({text_bytes("LIST"), le32(1), text_bytes("xx")}), song}),
         {{"title", "Song"}},
         riff_wave({pcm, concat({text_bytes("LIST"), le32(1), text_bytes("xx")})})},
        {"info_list_of_size_0",
         riff_wave({pcm, concat({text_bytes("LIST"), le32(0), text_bytes("INFO")}), song}),
         {},
         riff_wave({pcm})},
        {"info_list_shorter_than_its_subchunks",
         riff_wave({pcm, list_chunk("INFO", two_subchunks, forged_size(4 + 14))}),
         {{"title", "Song"}},
         riff_wave({pcm, riff_chunk("IART", "A\0"s)})},
        {"forged_huge_subchunk_size_reads_to_the_end",
         riff_wave({pcm, huge_value}),
         {{"title", "Big"}},
         riff_wave({pcm})},
        {"forged_huge_info_list_size",
         riff_wave({pcm, info_list({{"INAM", "Song\0"s}}, forged_size(0xFFFFFFF0))}),
         {{"title", "Song"}},
         riff_wave({pcm})},
        {"forged_huge_chunk_before_info",
         riff_wave({fmt, riff_chunk("data", Bytes(8, 0), forged_size(0xFFFFFFF0)), song}),
         {},
         riff_wave({fmt})},
        {"missing_pad_byte_after_odd_data",
         riff_wave({fmt, riff_chunk("data", Bytes(3, 0x11), without_pad()), song}),
         {},
         riff_wave(
             {fmt, concat({riff_chunk("data", Bytes(3, 0x11), without_pad()), text_bytes("L")})})},
        {"riff_size_ends_walk_before_info",
         riff_wave({pcm, song}, 4 + static_cast<std::uint32_t>(pcm.size())),
         {},
         riff_wave({pcm})},
        {"riff_size_beyond_file",
         riff_wave({pcm, song}, 0xFFFFFFFF),
         {{"title", "Song"}},
         riff_wave({pcm})},
        {"trailing_fragment_dropped",
         concat({riff_wave({pcm}), text_bytes("abc")}),
         {},
         riff_wave({pcm})},
        {"overlong_last_chunk_dropped",
         concat({riff_wave({pcm}), text_bytes("junk"), le32(100), text_bytes("xy")}),
         {},
         riff_wave({pcm})},
        {"no_info_only_the_riff_size_changes",
         riff_wave({pcm, riff_chunk("junk", "abc")}, 0),
         {},
         riff_wave({pcm, riff_chunk("junk", "abc")})},
        {"header_only", riff_wave({}), {}, riff_wave({})},
        // Chunks and values larger than the reader's window onto the file, and runs of chunks
        // that cross its edges.
        {"large_chunks_across_read_windows",
         riff_wave({fmt, riff_chunk("data", pattern(50001)), riff_chunk("junk", pattern(17000)),
                    info_list({{"ICMT", std::string(20000, 'c')}, {"INAM", "t"}}),
                    riff_chunk("tail", "abc")}),
         {{"comment", std::string(20000, 'c')}, {"title", "t"}},
         riff_wave({fmt, riff_chunk("data", pattern(50001)), riff_chunk("junk", pattern(17000)),
                    riff_chunk("tail", "abc")})},
        {"many_empty_chunks",
         riff_wave({fmt, Bytes(8 * 5000, 0), song, Bytes(8 * 5000, 0)}),
         {{"title", "Song"}},
         riff_wave({fmt, Bytes(8 * 5000, 0), Bytes(8 * 5000, 0)})},
    };
}

// Value-parameterised fixture; each Case runs both tests below, each in its own temporary
// directory.
class RiffInfoTable : public ::testing::TestWithParam<Case> {};

// Reading back the file afterwards checks that the reader never writes to it.
TEST_P(RiffInfoTable, ReaderReturnsTheFirstInfoListsFields) {
    TempDir dir;
    const auto path = dir / "in.wav";
    write_bytes(path, GetParam().file);
    EXPECT_EQ(read_riff_info(path.string()), record_of(GetParam().fields));
    EXPECT_EQ(read_bytes(path), GetParam().file);
}

// When after_removal is nullopt, value_or falls back to the input bytes, so the file must be
// unchanged. The directory must then hold exactly one entry, whether the remover rewrote the file
// or gave up.
TEST_P(RiffInfoTable, RemoverKeepsEveryOtherChunk) {
    TempDir dir;
    const auto path = dir / "in.wav";
    write_bytes(path, GetParam().file);
    remove_riff_info_lists(path.string());
    EXPECT_EQ(read_bytes(path), GetParam().after_removal.value_or(GetParam().file));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
}

// Names each instance after Case::name.
INSTANTIATE_TEST_SUITE_P(Table, RiffInfoTable, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// A path that does not exist: the reader gives an empty record, and the remover creates nothing,
// which the directory staying empty proves.
TEST(RiffInfo, MissingFileIsSilent) {
    TempDir dir;
    EXPECT_TRUE(read_riff_info((dir / "none.wav").string()).empty());
    remove_riff_info_lists((dir / "none.wav").string());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A directory at the path: the reader gives an empty record, and the remover leaves it a
// directory.
TEST(RiffInfo, FolderIsNotAFile) {
    TempDir dir;
    fs::create_directory(dir / "x.wav");
    EXPECT_TRUE(read_riff_info((dir / "x.wav").string()).empty());
    remove_riff_info_lists((dir / "x.wav").string());
    EXPECT_TRUE(fs::is_directory(dir / "x.wav"));
}

// Sets mode 0640 before removal and expects the same mode afterwards, so a remover that writes a
// new file must carry the permissions over.
TEST(RiffInfo, RemoverKeepsPermissions) {
    TempDir dir;
    const auto path = dir / "in.wav";
    write_bytes(path, tiny_pcm_wav({info_list({{"INAM", "x"}})}));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    remove_riff_info_lists(path.string());
    EXPECT_EQ(read_bytes(path), tiny_pcm_wav());
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Root is not bound by directory permissions, so the test would prove nothing under it. With the
// folder r-x for its owner, no new file can be created there, and the remover must leave the
// original bytes. Write permission is given back before reading so the folder is usable again.
TEST(RiffInfo, RemoverInAReadOnlyFolderLeavesTheFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    TempDir dir;
    const auto path = dir / "in.wav";
    const Bytes original = tiny_pcm_wav({info_list({{"INAM", "x"}})});
    write_bytes(path, original);
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    remove_riff_info_lists(path.string());
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(read_bytes(path), original);
}

// The retained chunks would need a RIFF size above 0xFFFFFFFF. After the 0xFFFFFFF0-byte data body
// only 15 bytes remain under that limit, and "WAVE" plus the data and junk chunk headers already
// need 20. So the remover must leave the file as it is: same size, same modification time and no
// extra entry.
TEST(RiffInfo, RemoverLeavesAFileWhoseRetainedSizeOverflowsTheRiffSize) {
    TempDir dir;
    const auto path = dir / "big.wav";
    // Sparse: a data chunk of 0xFFFFFFF0 bytes and a chunk after it, 4 GiB + 28 bytes in all.
    const Bytes head = riff_wave({concat({text_bytes("data"), le32(0xFFFFFFF0)})});
    const Bytes tail =
        concat({text_bytes("LIST"), le32(4), text_bytes("INFO"), text_bytes("junk"), le32(0)});
    write_bytes(path, head);
    std::error_code error;
    // The offset just past the data body, where the tail goes. resize_file can fail where the
    // filesystem cannot hold a file this large, and then the test is skipped rather than failed.
    const std::uintmax_t length = head.size() + 0xFFFFFFF0ULL;
    fs::resize_file(path, length, error);
    if (error) {
        GTEST_SKIP() << "no sparse 4 GiB file here: " << error.message();
    }
    {
        // Opened with in|out so the existing content is kept; an out-only fstream would truncate
        // the file to zero.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(length));
        out.write(reinterpret_cast<const char*>(tail.data()),
                  static_cast<std::streamsize>(tail.size()));
        ASSERT_TRUE(out.good());
    }
    // An unchanged modification time shows the remover did not write to the file at all.
    const auto before = fs::last_write_time(path);
    remove_riff_info_lists(path.string());
    EXPECT_EQ(fs::file_size(path), length + tail.size());
    EXPECT_EQ(fs::last_write_time(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Files written by other programs (tests/data).
struct CorpusCase {
    // The file name under the test data folder; it is also the copy's name and the source of the
    // test name.
    std::string file;
    Fields fields;
};

class RiffInfoCorpus : public ::testing::TestWithParam<CorpusCase> {};

// Works on a copy in a temporary directory so the corpus stays intact. After removal the reader
// must find nothing.
TEST_P(RiffInfoCorpus, ReaderAndRemover) {
    TempDir dir;
    const auto path = dir / GetParam().file;
    fs::copy_file(test_data(GetParam().file), path);
    EXPECT_EQ(read_riff_info(path.string()), record_of(GetParam().fields));
    remove_riff_info_lists(path.string());
    EXPECT_TRUE(read_riff_info(path.string()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Taglib, RiffInfoCorpus,
    ::testing::Values(
        CorpusCase{"two-id3-chunks-two-info-lists.wav",
                   {{"artist", "Artist1"}, {"title", "Title1"}, {"album", "Album1"}}},
        CorpusCase{"unsigned-8-bit-extensible.wav",
                   {{"date", "2003-01-30 03:28:45 UTC"}, {"comment", "kabal@CAPELLA"}}},
        // Its INFO list follows an odd-sized data chunk without the pad byte; honouring the pad
        // byte misses it, as every reader that follows the RIFF layout does.
        CorpusCase{"odd-data-chunk-without-pad-byte.wav", {}},
        CorpusCase{"garbage-chunk-after-id3.wav", {}}, CorpusCase{"two-byte-fmt-chunk.wav", {}},
        CorpusCase{"zero-size-chunks.wav", {}}, CorpusCase{"rf64-unknown-data-size.wav", {}}),
    [](const auto& param_info) {
        // The test name is the file name up to its first dot, with hyphens turned into underscores
        // because gtest names allow neither. For example, "two-byte-fmt-chunk.wav" becomes
        // "two_byte_fmt_chunk".
        std::string name = param_info.param.file.substr(0, param_info.param.file.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Pins the exact bytes kept for the corpus file whose odd data chunk lacks its pad byte.
TEST(RiffInfoCorpusBytes, MissingPadByteKeepsEverythingUpToTheBrokenChunk) {
    TempDir dir;
    const auto path = dir / "odd-data-chunk-without-pad-byte.wav";
    fs::copy_file(test_data("odd-data-chunk-without-pad-byte.wav"), path);
    const Bytes original = read_bytes(path);
    remove_riff_info_lists(path.string());
    // fmt (24 bytes) and data (8 + 14083 + the byte taken as its pad) survive; the "ISTt" chunk
    // read one byte late claims more than the file holds.
    Bytes expected = truncated(original, 14128);
    // The kept part is the 12-byte header, 24 bytes of fmt, 8 + 14083 bytes of data and the 1 byte
    // taken as pad, 14128 in all. The RIFF size at offset 4 is the file less the 8-byte "RIFF" id
    // and size field, 14120.
    const Bytes size = le32(14128 - 8);
    std::copy(size.begin(), size.end(), expected.begin() + 4);
    EXPECT_EQ(read_bytes(path), expected);
}

} // namespace
} // namespace morvanta::test
