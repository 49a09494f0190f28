// The FLAC -> WAV tag phase on a WAV as either decoding path leaves it: the nine fields (any
// letter case, first value) as ID3v2.3 frames and the first picture as a front cover, nothing
// without text fields, and never a change to the audio. The WAV is read back with exiftool and
// ffprobe, the samples with libsndfile.

#include "tags/tag_transfer.hpp"

#include "tags/id3v2_writer.hpp"
#include "tests/support/tag_readers.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <sstream>

namespace morvanta::test {
namespace {

CommandResult tool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    return run_command(argv);
}

class TagsIntoWav : public testing::Test {
  protected:
    // A FLAC made by the flac tool, and the WAV as libsndfile's decoding path writes it.
    void SetUp() override {
        const fs::path source = dir / "source.wav";
        write_sound_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, test_signal(6000, 2));
        ASSERT_EQ(tool({"flac", "-s", "-f", "-o", flac, source}).exit_code, 0);
        const SoundData audio = read_sound_file(source);
        write_sound_file(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio.sample_rate, audio.channels,
                         audio.samples);
        fs::remove(source);
    }

    void set_tags(const std::vector<std::string>& name_values) {
        std::vector<std::string> argv{"metaflac"};
        for (const std::string& name_value : name_values) {
            argv.push_back("--set-tag=" + name_value);
        }
        argv.push_back(flac.string());
        ASSERT_EQ(tool(argv).exit_code, 0);
    }

    // type|mime|description|geometry|file, as metaflac takes it.
    void add_picture(int type, const std::string& mime_type, const std::string& bytes) {
        const fs::path file = dir / ("picture" + std::to_string(++pictures_added) + ".bin");
        write_text(file, bytes);
        ASSERT_EQ(tool({"metaflac",
                        "--import-picture-from=" + std::to_string(type) + "|" + mime_type +
                            "|source picture|1x1x24|" + file.string(),
                        flac})
                      .exit_code,
                  0);
    }

    // Runs the phase and checks what must hold for every input: the samples and the FLAC are
    // as they were.
    void transfer() {
        const Bytes flac_before = read_bytes(flac);
        const SoundData audio_before = read_sound_file(wav);
        transfer_tags_to_wav(flac.string(), wav.string());
        EXPECT_EQ(read_bytes(flac), flac_before);
        const SoundData audio_after = read_sound_file(wav);
        EXPECT_EQ(audio_after.format, audio_before.format);
        EXPECT_EQ(audio_after.frames, audio_before.frames);
        EXPECT_TRUE(audio_after.samples == audio_before.samples);
    }

    std::string extracted_picture() const {
        return tool({"exiftool", "-b", "-ID3:Picture", wav}).output;
    }

    TempDir dir;
    fs::path flac = dir / "Song.flac";
    fs::path wav = dir / "Song.morvanta-tmp-a1b2.wav";
    int pictures_added = 0;
};

TEST_F(TagsIntoWav, UpperCaseCommentsBecomeId3v23Frames) {
    set_tags({"TITLE=The Title", "ARTIST=The Artist"});
    transfer();
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "The Title");
    EXPECT_EQ(one_value(view, "ID3v2_3:Artist"), "The Artist");
    const auto probed = ffprobe_tags(wav);
    EXPECT_EQ(probed.at("title"), "The Title");
    EXPECT_EQ(probed.at("artist"), "The Artist");
}

TEST_F(TagsIntoWav, FieldNamesInAnyCaseAndEveryField) {
    set_tags({"tItLe=T", "Artist=A", "album=Al", "DATE=2001", "genre=G", "TrackNumber=7",
              "COMMENT=C", "albumartist=AA", "COMPOSER=Co"});
    transfer();
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "T");
    EXPECT_EQ(one_value(view, "ID3v2_3:Artist"), "A");
    EXPECT_EQ(one_value(view, "ID3v2_3:Album"), "Al");
    EXPECT_EQ(one_value(view, "ID3v2_3:Year"), "2001");
    EXPECT_EQ(one_value(view, "ID3v2_3:Genre"), "G");
    EXPECT_EQ(one_value(view, "ID3v2_3:Track"), "7");
    EXPECT_EQ(one_value(view, "ID3v2_3:Comment"), "C");
    EXPECT_EQ(one_value(view, "ID3v2_3:Band"), "AA");
    EXPECT_EQ(one_value(view, "ID3v2_3:Composer"), "Co");
}

// Names other taggers write for album artist and date: read when the field's own name is
// absent, in the order album artist, album_artist; the field's own name wins over both.
struct SynonymRow {
    std::string name;
    std::vector<std::string> comments;
    std::string exiftool_tag;
    std::string expected; // empty: no such frame
};

class SynonymsIntoWav : public TagsIntoWav, public testing::WithParamInterface<SynonymRow> {};

TEST_P(SynonymsIntoWav, GiveTheFrame) {
    std::vector<std::string> comments = GetParam().comments;
    comments.insert(comments.begin(), "TITLE=T");
    set_tags(comments);
    transfer();
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "T");
    if (GetParam().expected.empty()) {
        EXPECT_EQ(view.count(GetParam().exiftool_tag), 0U);
    } else {
        EXPECT_EQ(one_value(view, GetParam().exiftool_tag), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SynonymsIntoWav,
    testing::Values(
        SynonymRow{"album_artist_with_space", {"ALBUM ARTIST=Spaced"}, "ID3v2_3:Band", "Spaced"},
        SynonymRow{"album_artist_with_underscore", {"ALBUM_ARTIST=Under"}, "ID3v2_3:Band", "Under"},
        SynonymRow{"synonym_in_lower_case", {"album artist=lower"}, "ID3v2_3:Band", "lower"},
        SynonymRow{"own_name_wins",
                   {"ALBUM ARTIST=Spaced", "ALBUMARTIST=Own", "ALBUM_ARTIST=Under"},
                   "ID3v2_3:Band",
                   "Own"},
        SynonymRow{"space_before_underscore",
                   {"ALBUM_ARTIST=Under", "ALBUM ARTIST=Spaced"},
                   "ID3v2_3:Band",
                   "Spaced"},
        SynonymRow{"first_value_of_a_synonym",
                   {"ALBUM ARTIST=One", "ALBUM ARTIST=Two"},
                   "ID3v2_3:Band",
                   "One"},
        SynonymRow{"albumartists_is_no_synonym", {"ALBUMARTISTS=Plural"}, "ID3v2_3:Band", ""},
        SynonymRow{"year_as_date", {"YEAR=1999"}, "ID3v2_3:Year", "1999"},
        SynonymRow{"date_wins_over_year", {"YEAR=1999", "DATE=2001"}, "ID3v2_3:Year", "2001"}),
    [](const testing::TestParamInfo<SynonymRow>& row) { return row.param.name; });

TEST_F(TagsIntoWav, OnlyTheFirstOfTwoValues) {
    set_tags({"TITLE=T", "ARTIST=First", "ARTIST=Second"});
    transfer();
    EXPECT_EQ(one_value(exiftool_id3_view(wav), "ID3v2_3:Artist"), "First");
}

TEST_F(TagsIntoWav, PictureBecomesFrontCoverWithItsBytes) {
    set_tags({"TITLE=T"});
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01\x02 body", 8);
    add_picture(0, "image/png", png);
    transfer();
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "T");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureType"), "3");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureMIMEType"), "image/png");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureDescription"), "Cover");
    EXPECT_EQ(extracted_picture(), png);
}

TEST_F(TagsIntoWav, OnlyTheFirstOfSeveralPictures) {
    set_tags({"ARTIST=A"});
    add_picture(4, "image/jpeg", "first picture");
    add_picture(3, "image/png", "second picture");
    add_picture(3, "image/gif", "third picture");
    transfer();
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureMIMEType"), "image/jpeg");
    EXPECT_EQ(extracted_picture(), "first picture");
}

TEST_F(TagsIntoWav, PictureWithoutTextFieldsIsDroppedAndTheWavUntouched) {
    set_tags({"DESCRIPTION=not one of ours", "ENCODER=x"});
    add_picture(3, "image/png", "picture");
    const Bytes before = read_bytes(wav);
    transfer();
    EXPECT_EQ(read_bytes(wav), before);
}

// Every WAV the program writes is fresh; one that has a tag already keeps it as it is, rather
// than get a second that readers would not look at.
TEST_F(TagsIntoWav, AWavWithATagAlreadyIsLeftAsItIs) {
    {
        TagLib::RIFF::WAV::File file(wav.c_str());
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TALB", TagLib::String::UTF8);
        frame->setText("Existing");
        file.ID3v2Tag()->addFrame(frame);
        ASSERT_TRUE(
            file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v3));
    }
    set_tags({"TITLE=T"});
    add_picture(3, "image/png", "picture");
    const Bytes before = read_bytes(wav);
    EXPECT_THROW(transfer_tags_to_wav(flac.string(), wav.string()), Id3WriteFailure);
    EXPECT_EQ(read_bytes(wav), before);
}

TEST_F(TagsIntoWav, DescriptionIsNotAComment) {
    set_tags({"TITLE=T", "DESCRIPTION=Words"});
    transfer();
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "T");
    EXPECT_EQ(view.count("ID3v2_3:Comment"), 0U);
    EXPECT_FALSE(std::ranges::any_of(
        view, [](const auto& entry) { return entry.second.find("Words") != std::string::npos; }));
}

TEST_F(TagsIntoWav, UnicodeSurvivesByteForByte) {
    const std::string bmp = "Ünïcödé — 日本語";
    const std::string astral = " 🎵";
    set_tags({"TITLE=" + bmp + astral, "ARTIST=" + bmp});
    transfer();
    EXPECT_EQ(ffprobe_tags(wav).at("title"), bmp + astral);
    // exiftool 12.57 turns a UTF-16 surrogate pair into two CESU-8 sequences, so it checks only
    // characters of the Basic Multilingual Plane.
    EXPECT_EQ(one_value(exiftool_id3_view(wav), "ID3v2_3:Artist"), bmp);
}

TEST_F(TagsIntoWav, InputThatIsNotFlacChangesNothing) {
    write_text(flac, "not a flac file");
    const Bytes before = read_bytes(wav);
    EXPECT_THROW(transfer_tags_to_wav(flac.string(), wav.string()), std::exception);
    EXPECT_EQ(read_bytes(wav), before);
}

// The external decoder's output: 32-bit float, written by ffmpeg, INFO already removed.
TEST_F(TagsIntoWav, FloatWavFromTheExternalDecoder) {
    if (!have_program("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    ASSERT_EQ(tool({"ffmpeg", "-v", "error", "-i", flac, "-map_metadata", "-1", "-c:a", "pcm_f32le",
                    "-y", wav})
                  .exit_code,
              0);
    set_tags({"TITLE=T", "ARTIST=A"});
    add_picture(0, "image/jpeg", "jpeg bytes");
    const std::vector<float> samples_before = read_sound_file_float(wav);
    transfer_tags_to_wav(flac.string(), wav.string());
    EXPECT_TRUE(read_sound_file_float(wav) == samples_before);
    const auto view = exiftool_id3_view(wav);
    EXPECT_EQ(one_value(view, "ID3v2_3:Title"), "T");
    EXPECT_EQ(one_value(view, "ID3v2_3:Artist"), "A");
    EXPECT_EQ(one_value(view, "ID3v2_3:PictureType"), "3");
    EXPECT_EQ(extracted_picture(), "jpeg bytes");
}

} // namespace
} // namespace morvanta::test
