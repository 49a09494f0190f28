/*
 * Tests how libsndfile format codes map to sample encoding names, and which output subtype is
 * chosen when converting WAV to FLAC and back. Names are checked against a hand-written table of
 * subtype numbers, then on combined formats, unknown values and real files. The output tables pair
 * each source subtype with the expected target subtype and floating-point flag. Where libsndfile
 * can write the source, the test also writes a short file and adds the format the library reports
 * to the inputs. The mapping is thus checked on reported values as well as constants.
 */
#include "convert/format_choice.hpp"
#include "convert/sample_encoding.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

struct Row {
    int subtype;
    const char* name;
};

// The subtype values as sndfile.h of libsndfile 1.2 gives them, written out by hand so that the
// table checks the names against the numbers rather than against itself.
constexpr Row rows[] = {
    {0x0001, "PCM_S8"},         {0x0002, "PCM_16"},       {0x0003, "PCM_24"},
    {0x0004, "PCM_32"},         {0x0005, "PCM_U8"},       {0x0006, "FLOAT"},
    {0x0007, "DOUBLE"},         {0x0010, "ULAW"},         {0x0011, "ALAW"},
    {0x0012, "IMA_ADPCM"},      {0x0013, "MS_ADPCM"},     {0x0020, "GSM610"},
    {0x0021, "VOX_ADPCM"},      {0x0022, "NMS_ADPCM_16"}, {0x0023, "NMS_ADPCM_24"},
    {0x0024, "NMS_ADPCM_32"},   {0x0030, "G721_32"},      {0x0031, "G723_24"},
    {0x0032, "G723_40"},        {0x0040, "DWVW_12"},      {0x0041, "DWVW_16"},
    {0x0042, "DWVW_24"},        {0x0043, "DWVW_N"},       {0x0050, "DPCM_8"},
    {0x0051, "DPCM_16"},        {0x0060, "VORBIS"},       {0x0064, "OPUS"},
    {0x0070, "ALAC_16"},        {0x0071, "ALAC_20"},      {0x0072, "ALAC_24"},
    {0x0073, "ALAC_32"},        {0x0080, "MPEG_LAYER_I"}, {0x0081, "MPEG_LAYER_II"},
    {0x0082, "MPEG_LAYER_III"},
};

TEST(SampleEncodingName, EverySubtypeOfTheLibrary) {
    for (const Row& row : rows) {
        EXPECT_EQ(sample_encoding_name(row.subtype), row.name) << row.subtype;
    }
}

// The name depends only on the subtype bits; the major format and the endian flag are masked off
// first.
TEST(SampleEncodingName, IgnoresMajorFormatAndByteOrder) {
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_WAV | SF_FORMAT_PCM_24), "PCM_24");
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_FLAC | SF_FORMAT_PCM_S8), "PCM_S8");
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_AIFF | SF_FORMAT_FLOAT | SF_ENDIAN_BIG), "FLOAT");
}

// Zero and a subtype that is not in the table, even under a WAV major format, both map to
// "UNKNOWN".
TEST(SampleEncodingName, UnknownValues) {
    EXPECT_EQ(sample_encoding_name(0), "UNKNOWN");
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_WAV | 0x0099), "UNKNOWN");
}

// A µ-law WAV gives "ULAW"; a text file and a missing path both give nullopt.
TEST(SampleEncodingName, ReadFromAFile) {
    test::TempDir dir;
    test::write_sound_file(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1,
                           test::test_signal(10, 1));
    EXPECT_EQ(read_sample_encoding_name((dir / "a.wav").string()), "ULAW");
    test::write_text(dir / "b.wav", "not audio");
    EXPECT_EQ(read_sample_encoding_name((dir / "b.wav").string()), std::nullopt);
    EXPECT_EQ(read_sample_encoding_name((dir / "missing.wav").string()), std::nullopt);
}

// ---------------------------------------------------------------- output encodings

// The format libsndfile reports for a short file it wrote in this format.
int reported_format(const test::fs::path& path, int format) {
    // Writes 320 mono samples at 8000 Hz, opens the file for reading and returns SF_INFO.format.
    // If the open fails, it records a non-fatal failure and returns 0. The 0 has no subtype bits,
    // so the caller's subtype check fails too.
    test::write_sound_file(path, format, 8000, 1, test::test_signal(320, 1));
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return 0;
    }
    sf_close(file);
    return info.format;
}

struct WavSourceRow {
    int subtype;
    int flac_subtype;
    bool floating_point;
    bool written_by_libsndfile; // else only read (MPEG in WAV) or not WAV at all
};

// Every subtype libsndfile 1.2 reports for a WAV, and two whose names contain "PCM_16" without
// being 16-bit samples.
constexpr WavSourceRow wav_sources[] = {
    {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, false, true},
    {SF_FORMAT_PCM_24, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, true, true},
    {SF_FORMAT_DOUBLE, SF_FORMAT_PCM_24, true, true},
    {SF_FORMAT_ULAW, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_ALAW, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_IMA_ADPCM, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_MS_ADPCM, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_GSM610, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_G721_32, SF_FORMAT_PCM_24, false, true},
    {SF_FORMAT_MPEG_LAYER_III, SF_FORMAT_PCM_24, false, false},
    {SF_FORMAT_NMS_ADPCM_16, SF_FORMAT_PCM_24, false, false},
    {SF_FORMAT_DPCM_16, SF_FORMAT_PCM_24, false, false},
};

// Each row is checked under WAV, WAVEX and RF64, so the choice must ignore the major format. In
// the table, only PCM_16 stays 16-bit; every other subtype, 8- and 32-bit integers and floats
// included, goes to PCM_24. Only FLOAT and DOUBLE count as floating point.
TEST(OutputEncoding, FlacSubtypeForEachWavSubtype) {
    test::TempDir dir;
    for (const WavSourceRow& row : wav_sources) {
        const std::string name = sample_encoding_name(row.subtype);
        std::vector<int> formats{SF_FORMAT_WAV | row.subtype, SF_FORMAT_WAVEX | row.subtype,
                                 SF_FORMAT_RF64 | row.subtype};
        if (row.written_by_libsndfile) {
            // The file name comes from the encoding name, so each row writes its own file in the
            // shared directory.
            formats.push_back(reported_format(dir / (name + ".wav"), SF_FORMAT_WAV | row.subtype));
            EXPECT_EQ(formats.back() & SF_FORMAT_SUBMASK, row.subtype) << name;
        }
        for (const int format : formats) {
            EXPECT_EQ(flac_subtype_for_wav(format), row.flac_subtype) << name;
            EXPECT_EQ(is_floating_point_format(format), row.floating_point) << name;
        }
    }
}

struct FlacSourceRow {
    int subtype;
    int wav_subtype;
    bool written_by_libsndfile;
};

// What libsndfile 1.2 reports for 8-, 16- and 24-bit FLAC, and no subtype for the depths it
// cannot decode; 32-bit samples, should it report them, go to a float WAV. A name that contains
// "PCM_32" is not always 32-bit samples.
constexpr FlacSourceRow flac_sources[] = {
    {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, true},
    {SF_FORMAT_PCM_16, SF_FORMAT_PCM_16, true},
    {SF_FORMAT_PCM_24, SF_FORMAT_PCM_24, true},
    {SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, false},
    {0, SF_FORMAT_PCM_24, false},
    {SF_FORMAT_NMS_ADPCM_32, SF_FORMAT_PCM_24, false},
};

// 8- and 16-bit FLAC go to PCM_16, 24-bit stays PCM_24 and PCM_32 goes to FLOAT. Zero or an
// unrelated subtype falls back to PCM_24. No FLAC format counts as floating point.
TEST(OutputEncoding, WavSubtypeForEachFlacSubtype) {
    test::TempDir dir;
    for (const FlacSourceRow& row : flac_sources) {
        const std::string name = sample_encoding_name(row.subtype);
        std::vector<int> formats{SF_FORMAT_FLAC | row.subtype};
        if (row.written_by_libsndfile) {
            formats.push_back(
                reported_format(dir / (name + ".flac"), SF_FORMAT_FLAC | row.subtype));
            EXPECT_EQ(formats.back() & SF_FORMAT_SUBMASK, row.subtype) << name;
        }
        for (const int format : formats) {
            EXPECT_EQ(wav_subtype_for_flac(format), row.wav_subtype) << name;
            EXPECT_FALSE(is_floating_point_format(format)) << name;
        }
    }
}

} // namespace
} // namespace morvanta
