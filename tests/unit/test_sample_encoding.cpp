#include "convert/sample_encoding.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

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

TEST(SampleEncodingName, IgnoresMajorFormatAndByteOrder) {
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_WAV | SF_FORMAT_PCM_24), "PCM_24");
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_FLAC | SF_FORMAT_PCM_S8), "PCM_S8");
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_AIFF | SF_FORMAT_FLOAT | SF_ENDIAN_BIG), "FLOAT");
}

TEST(SampleEncodingName, UnknownValues) {
    EXPECT_EQ(sample_encoding_name(0), "UNKNOWN");
    EXPECT_EQ(sample_encoding_name(SF_FORMAT_WAV | 0x0099), "UNKNOWN");
}

TEST(SampleEncodingName, ReadFromAFile) {
    test::TempDir dir;
    test::write_sound_file(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1,
                           test::test_signal(10, 1));
    EXPECT_EQ(read_sample_encoding_name((dir / "a.wav").string()), "ULAW");
    test::write_text(dir / "b.wav", "not audio");
    EXPECT_EQ(read_sample_encoding_name((dir / "b.wav").string()), std::nullopt);
    EXPECT_EQ(read_sample_encoding_name((dir / "missing.wav").string()), std::nullopt);
}

} // namespace
} // namespace morvanta
