/*
 * Names the sample encoding of a libsndfile format and reads it from a file. The format is masked
 * to its subtype bits and looked up in a fixed table. Both readers funnel into one helper that
 * takes the opened handle, names its encoding and closes it, so every failure to open ends as
 * nullopt.
 */
#include "convert/sample_encoding.hpp"

#include "convert/conversions.hpp"
#include "convert/sndfile_file.hpp"

#include <memory>
#include <tuple>

namespace morvanta {

namespace {

// One row of the lookup table: a subtype constant and the name returned for it.
struct EncodingName {
    int subtype;
    const char* name;
};

// Every subtype that libsndfile 1.2's sndfile.h defines, in its order.
constexpr EncodingName encoding_names[] = {
    {SF_FORMAT_PCM_S8, "PCM_S8"},
    {SF_FORMAT_PCM_16, "PCM_16"},
    {SF_FORMAT_PCM_24, "PCM_24"},
    {SF_FORMAT_PCM_32, "PCM_32"},
    {SF_FORMAT_PCM_U8, "PCM_U8"},
    {SF_FORMAT_FLOAT, "FLOAT"},
    {SF_FORMAT_DOUBLE, "DOUBLE"},
    {SF_FORMAT_ULAW, "ULAW"},
    {SF_FORMAT_ALAW, "ALAW"},
    {SF_FORMAT_IMA_ADPCM, "IMA_ADPCM"},
    {SF_FORMAT_MS_ADPCM, "MS_ADPCM"},
    {SF_FORMAT_GSM610, "GSM610"},
    {SF_FORMAT_VOX_ADPCM, "VOX_ADPCM"},
    {SF_FORMAT_NMS_ADPCM_16, "NMS_ADPCM_16"},
    {SF_FORMAT_NMS_ADPCM_24, "NMS_ADPCM_24"},
    {SF_FORMAT_NMS_ADPCM_32, "NMS_ADPCM_32"},
    {SF_FORMAT_G721_32, "G721_32"},
    {SF_FORMAT_G723_24, "G723_24"},
    {SF_FORMAT_G723_40, "G723_40"},
    {SF_FORMAT_DWVW_12, "DWVW_12"},
    {SF_FORMAT_DWVW_16, "DWVW_16"},
    {SF_FORMAT_DWVW_24, "DWVW_24"},
    {SF_FORMAT_DWVW_N, "DWVW_N"},
    {SF_FORMAT_DPCM_8, "DPCM_8"},
    {SF_FORMAT_DPCM_16, "DPCM_16"},
    {SF_FORMAT_VORBIS, "VORBIS"},
    {SF_FORMAT_OPUS, "OPUS"},
    {SF_FORMAT_ALAC_16, "ALAC_16"},
    {SF_FORMAT_ALAC_20, "ALAC_20"},
    {SF_FORMAT_ALAC_24, "ALAC_24"},
    {SF_FORMAT_ALAC_32, "ALAC_32"},
    {SF_FORMAT_MPEG_LAYER_I, "MPEG_LAYER_I"},
    {SF_FORMAT_MPEG_LAYER_II, "MPEG_LAYER_II"},
    {SF_FORMAT_MPEG_LAYER_III, "MPEG_LAYER_III"},
};

} // namespace

std::string sample_encoding_name(int format) {
    // Masking drops the container bits, so FLAC with PCM_24 samples and WAV with PCM_24 both give
    // "PCM_24".
    const int subtype = format & SF_FORMAT_SUBMASK;
    for (const auto& entry : encoding_names) {
        if (entry.subtype == subtype) {
            return entry.name;
        }
    }
    // Reached for any subtype the table lacks.
    return "UNKNOWN";
}

namespace {

// Taken by value, so the handle is released here whether or not it opened.
std::optional<std::string> encoding_name_of(SoundFile file) {
    if (!file.is_open()) {
        return std::nullopt;
    }
    std::string name = sample_encoding_name(file.info().format);
    // Only the header was read: a reader's close has nothing to report.
    std::ignore = file.close();
    return name;
}

} // namespace

std::optional<std::string> read_sample_encoding_name(const std::string& path) {
    // A zeroed SF_INFO lets libsndfile learn the format from the file's header.
    return encoding_name_of(SoundFile::open(path, SoundFileMode::read, SF_INFO{}));
}

std::optional<std::string> read_sample_encoding_name(const InputFile& file) {
    // Opened as the conversion opens it, so that libsndfile never walks a WAV's own chunks.
    try {
        return encoding_name_of(open_audio_input(file));
    } catch (const AudioFailure&) {
        return std::nullopt;
    }
}

} // namespace morvanta
