/*
 * Writes the seed inputs for fuzzing into three subfolders, wav, flac and image, of the folder
 * given. WAVs come from libsndfile in many sample formats, from hand-built RIFF bytes carrying
 * ID3v2 tags of each version and INFO lists, and from this program's own tag writer. FLACs come
 * from libFLAC at several bit depths, native and in Ogg, with and without tags, plus one made by
 * this program's WAV-to-FLAC conversion. All audio is one short tone at 8000 Hz, and the images
 * are minimal PNG and JPEG bytes.
 */
#include "tests/fuzz/seed_files.hpp"

#include "app/file_conversion.hpp"
#include "tags/flac_metadata.hpp"
#include "tags/id3v2_writer.hpp"
#include "tags/metadata.hpp"
#include "tags/tag_fields.hpp"
#include "tests/fuzz/riff_info_checks.hpp"
#include "tests/support/riff_builder.hpp"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta::fuzz {

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::concat;
using test::riff_chunk;
using test::text_bytes;

// A low rate and 300 frames keep each seed small, so mutations run fast while still spanning
// several FLAC frames.
constexpr int seed_rate = 8000;
constexpr int seed_frames = 300;

// A sine a little below full scale on each channel, as full-scale 32-bit samples.
std::vector<int> tone(int frames, int channels) {
    // Frame-major and channel-minor, the interleaved order both sf_writef_int and libFLAC's
    // interleaved call take.
    std::vector<int> samples;
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            // Each channel's phase steps at a different rate, so no two channels carry the same
            // signal.
            const double phase = 0.05 * (frame + 1) * (channel + 1);
            // 1.5e9 stays below the 32-bit limit of about 2.147e9, so no sample clips.
            samples.push_back(static_cast<int>(std::sin(phase) * 1.5e9));
        }
    }
    return samples;
}

void write_sound(const fs::path& path, int format, int channels) {
    SF_INFO info{};
    info.samplerate = seed_rate;
    info.channels = channels;
    info.format = format;
    // libsndfile scales the full-scale int samples to whatever coding the format asks for.
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sound == nullptr) {
        throw std::runtime_error("libsndfile cannot write " + path.string() + ": " +
                                 sf_strerror(nullptr));
    }
    const std::vector<int> samples = tone(seed_frames, channels);
    sf_writef_int(sound, samples.data(), seed_frames);
    sf_close(sound);
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    write_file(path, ByteView(bytes));
}

// Most significant byte first, keeping the low bytes of value: big_endian(16, 2) gives 00 10.
Bytes big_endian(std::uint32_t value, int bytes) {
    Bytes out;
    for (int byte = bytes - 1; byte >= 0; --byte) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
    }
    return out;
}

// ID3v2 synchsafe form, seven bits per byte with the top bit clear: 200 gives 00 00 01 48.
Bytes synchsafe(std::uint32_t value) {
    return {static_cast<std::uint8_t>((value >> 21U) & 0x7FU),
            static_cast<std::uint8_t>((value >> 14U) & 0x7FU),
            static_cast<std::uint8_t>((value >> 7U) & 0x7FU),
            static_cast<std::uint8_t>(value & 0x7FU)};
}

// One frame of an ID3v2 tag of the given major version, laid out as that version lays it out.
Bytes id3_frame(int version, std::string_view id, const Bytes& body, std::uint16_t flags = 0) {
    // Version 2 frames have a three-character id, a 3-byte size and no flag bytes.
    if (version == 2) {
        return concat(
            {text_bytes(id), big_endian(static_cast<std::uint32_t>(body.size()), 3), body});
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    // Version 4 stores the size synchsafe and version 3 as a plain 32-bit number; both follow it
    // with two flag bytes.
    return concat({text_bytes(id), version == 4 ? synchsafe(size) : big_endian(size, 4),
                   big_endian(flags, 2), body});
}

Bytes id3_tag(int version, const std::vector<Bytes>& frames) {
    Bytes body;
    for (const Bytes& frame : frames) {
        body.insert(body.end(), frame.begin(), frame.end());
    }
    // The header's size is synchsafe and counts only the frames, not the 10-byte header; the
    // revision and flag bytes stay zero.
    return concat({text_bytes("ID3"), Bytes{static_cast<std::uint8_t>(version), 0, 0},
                   synchsafe(static_cast<std::uint32_t>(body.size())), body});
}

// A zlib stream of one stored (uncompressed) deflate block, which any inflater reads.
Bytes zlib_stored(const Bytes& data) {
    // Adler-32 of the data, written big-endian after the block.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521U;
        b = (b + a) % 65521U;
    }
    // The stored block carries its length and that length's complement as 16-bit little-endian
    // values, so data is limited to 65535 bytes.
    const auto length = static_cast<std::uint16_t>(data.size());
    const auto inverse = static_cast<std::uint16_t>(~length);
    return concat({Bytes{0x78, 0x01, 0x01}, test::le16(length), test::le16(inverse), data,
                   big_endian((b << 16U) | a, 4)});
}

Bytes latin1_text(std::string_view text) {
    // A leading 0 text-encoding byte before the characters, as an ID3v2 text frame begins.
    return concat({Bytes{0}, text_bytes(text)});
}

Bytes tiny_png() {
    return concat({text_bytes("\x89PNG\r\n\x1a\n"), big_endian(13, 4), text_bytes("IHDR"),
                   big_endian(2, 4), big_endian(1, 4), Bytes{8, 3, 0, 0, 0}, big_endian(0, 4),
                   big_endian(6, 4), text_bytes("PLTE"), Bytes{0, 0, 0, 255, 255, 255},
                   big_endian(0, 4), big_endian(0, 4), text_bytes("IEND"), big_endian(0, 4)});
}

// The markers before the scan of a small baseline or progressive JPEG; the scan is left out.
Bytes tiny_jpeg(std::uint8_t frame_marker) {
    return concat({Bytes{0xFF, 0xD8, 0xFF, 0xE0}, big_endian(16, 2), text_bytes("JFIF"),
                   Bytes{0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, Bytes{0xFF, 0xFF, 0xD0},
                   Bytes{0xFF, frame_marker}, big_endian(17, 2), Bytes{8}, big_endian(16, 2),
                   big_endian(24, 2), Bytes{3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1},
                   Bytes{0xFF, 0xDA}, big_endian(8, 2), Bytes{1, 1, 0, 0, 63, 0},
                   Bytes{0xFF, 0xD9}});
}

Bytes apic_body(int version, const Bytes& image) {
    // Version 2 names the image by a three-letter format where later versions give a MIME type;
    // both then carry picture type 3 and the description Cover ended by a NUL.
    if (version == 2) {
        return concat(
            {Bytes{0}, text_bytes("PNG"), Bytes{3}, text_bytes("Cover"), Bytes{0}, image});
    }
    return concat(
        {Bytes{0}, text_bytes("image/png"), Bytes{0, 3}, text_bytes("Cover"), Bytes{0}, image});
}

// Tags of each version in WAVs, under either chunk id, with INFO lists around them.
void write_tagged_wavs(const fs::path& folder) {
    const Bytes png = tiny_png();
    const Bytes title = latin1_text("Title");
    // A compressed ID3v2.3 frame body starts with its inflated size as 4 big-endian bytes; the
    // 0x0080 flag passed below marks the frame as compressed.
    const Bytes compressed_title =
        concat({big_endian(static_cast<std::uint32_t>(title.size()), 4), zlib_stored(title)});
    const Bytes info = test::info_list({{"INAM", "Info title"},
                                        {"IART", "Info artist"},
                                        {"ICMT", "Info comment\xE9"},
                                        {"ICRD", "2024"}});
    // Between them these cover both chunk ids, ID3v2.2, 2.3 and 2.4, an INFO list before and after
    // the tag, a file with only INFO, and a 12-bit extensible file.
    const std::vector<std::pair<std::string, Bytes>> wavs{
        {"id3v22-in-id3-chunk.wav",
         test::tiny_pcm_wav(
             {riff_chunk("id3 ", id3_tag(2, {id3_frame(2, "TT2", title),
                                             id3_frame(2, "PIC", apic_body(2, png))}))})},
        {"id3v23-compressed-frame.wav",
         test::tiny_pcm_wav(
             {info, riff_chunk("ID3 ", id3_tag(3, {id3_frame(3, "TIT2", compressed_title, 0x0080),
                                                   id3_frame(3, "TPE1", latin1_text("Artist")),
                                                   id3_frame(3, "TYER", latin1_text("2023"))}))})},
        {"id3v24-utf8-and-picture.wav",
         test::tiny_pcm_wav(
             {riff_chunk(
                  "id3 ",
                  id3_tag(4, {id3_frame(4, "TIT2", concat({Bytes{3}, text_bytes("T\xC3\xADtulo")})),
                              id3_frame(4, "COMM",
                                        concat({Bytes{0}, text_bytes("eng"), Bytes{0},
                                                text_bytes("Note")})),
                              id3_frame(4, "APIC", apic_body(4, png))})),
              info})},
        {"info-only.wav", test::tiny_pcm_wav({info})},
        {"extensible-12-bit.wav", test::extensible_pcm_wav(12, seed_rate, 2, tone(64, 2))},
    };
    for (const auto& [name, bytes] : wavs) {
        write_bytes(folder / name, bytes);
    }
    // A tag as this program writes one, all nine fields and a picture.
    const fs::path written = folder / "all-fields-as-written.wav";
    write_sound(written, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1);
    Metadata fields;
    // Each field gets its own key followed by " value", so a field read back under the wrong key
    // shows.
    for (const TagField& field : TAG_FIELDS) {
        fields.set(field.key, std::string(field.key) + " value");
    }
    const CoverPicture picture{"image/png", std::string(png.begin(), png.end())};
    // Appends to the file libsndfile has just written and closed.
    append_id3v2_tag(written.string(), fields, &picture);
}

void write_sample_format_wavs(const fs::path& folder) {
    struct Format {
        std::string_view name;
        int format;
        int channels;
    };
    // Thirteen codings: integer, float, companded, ADPCM and GSM, plus extensible and RF64
    // containers.
    constexpr std::array<Format, 13> formats{{
        {"pcm-u8-mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
        {"pcm16-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"pcm24-mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
        {"pcm32-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2},
        {"float-mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"double-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2},
        {"alaw-mono.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1},
        {"ulaw-mono.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},
        {"ima-adpcm-stereo.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2},
        {"ms-adpcm-mono.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1},
        {"gsm610-mono.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},
        {"extensible-pcm16-six-channels.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6},
        {"rf64-pcm16-stereo.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2},
    }};
    for (const Format& format : formats) {
        write_sound(folder / format.name, format.format, format.channels);
    }
}

struct EncoderDeleter {
    // Lets unique_ptr free libFLAC objects with libFLAC's own functions on every way out,
    // including the throw below.
    void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
struct BlockDeleter {
    void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

struct FlacSeed {
    std::string_view name;
    unsigned bits;
    unsigned channels;
    bool ogg;
    bool tagged;
};

Block comment_block() {
    // Each entry is NAME=key; the last argument asks libFLAC to copy it, as entry is destroyed at
    // the end of each pass.
    Block block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    for (const TagField& field : TAG_FIELDS) {
        std::string entry = std::string(field.vorbis_name) + "=" + std::string(field.key);
        FLAC__StreamMetadata_VorbisComment_Entry comment{
            static_cast<FLAC__uint32>(entry.size()), reinterpret_cast<FLAC__byte*>(entry.data())};
        FLAC__metadata_object_vorbiscomment_append_comment(block.get(), comment, true);
    }
    return block;
}

Block picture_block() {
    Block block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    Bytes png = tiny_png();
    std::string mime_type = "image/png";
    block->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    // Copy flags again, since mime_type and png are locals that die when this function returns.
    FLAC__metadata_object_picture_set_mime_type(block.get(), mime_type.data(), true);
    FLAC__metadata_object_picture_set_data(block.get(), png.data(),
                                           static_cast<FLAC__uint32>(png.size()), true);
    return block;
}

// Small blocks, so that a few hundred samples make many frames for the mutations to reach.
void write_flac(const fs::path& path, const FlacSeed& seed) {
    const std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
    FLAC__stream_encoder_set_channels(encoder.get(), seed.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder.get(), seed.bits);
    FLAC__stream_encoder_set_sample_rate(encoder.get(), static_cast<std::uint32_t>(seed_rate));
    // 64-sample blocks split 300 frames into five FLAC frames: four of 64 and one of 44.
    FLAC__stream_encoder_set_blocksize(encoder.get(), 64);
    FLAC__stream_encoder_set_compression_level(encoder.get(), 5);
    // Created whether or not the seed is tagged, and kept alive until after finish, since the
    // encoder is handed only pointers to them.
    const Block comments = comment_block();
    const Block picture = picture_block();
    std::array<FLAC__StreamMetadata*, 2> blocks{comments.get(), picture.get()};
    if (seed.tagged) {
        FLAC__stream_encoder_set_metadata(encoder.get(), blocks.data(),
                                          static_cast<std::uint32_t>(blocks.size()));
    }
    // The Ogg and native initialisers take the same arguments, so one call serves both; the two
    // nulls are the progress callback and its client data.
    const auto init =
        seed.ogg ? FLAC__stream_encoder_init_ogg_file : FLAC__stream_encoder_init_file;
    if (init(encoder.get(), path.c_str(), nullptr, nullptr) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        throw std::runtime_error("libFLAC cannot write " + path.string());
    }
    std::vector<FLAC__int32> samples;
    for (const int sample : tone(seed_frames, static_cast<int>(seed.channels))) {
        // Shifted down to the seed's bit depth: at 16 bits 1.5e9 becomes about 22888, at 8 bits
        // about 89, and at 32 bits the shift is 0.
        samples.push_back(sample >> (32U - seed.bits));
    }
    FLAC__stream_encoder_process_interleaved(encoder.get(), samples.data(),
                                             static_cast<std::uint32_t>(seed_frames));
    FLAC__stream_encoder_finish(encoder.get());
}

void write_flacs(const fs::path& folder, const fs::path& wav_folder) {
    constexpr std::array<FlacSeed, 7> seeds{{
        {"pcm16-stereo-tagged.flac", 16, 2, false, true},
        {"pcm8-mono.flac", 8, 1, false, false},
        {"pcm12-mono.flac", 12, 1, false, false},
        {"pcm24-stereo.flac", 24, 2, false, false},
        {"pcm32-mono.flac", 32, 1, false, false},
        {"ogg-pcm16-stereo-tagged.flac", 16, 2, true, true},
        {"ogg-pcm24-mono.flac", 24, 1, true, false},
    }};
    for (const FlacSeed& seed : seeds) {
        write_flac(folder / seed.name, seed);
    }
    // Some taggers put an ID3v2 tag before the stream.
    const Bytes stream = read_file(folder / "pcm8-mono.flac");
    write_bytes(folder / "id3v2-before-the-marker.flac",
                concat({id3_tag(3, {id3_frame(3, "TIT2", latin1_text("Before"))}), stream}));
    // The chunks of a WAV besides its audio, stored in riff blocks by this program's conversion.
    const fs::path with_chunks = folder / "stored-wav-chunks.wav";
    write_bytes(with_chunks, test::tiny_pcm_wav({riff_chunk("smpl", Bytes(36, 1)),
                                                 riff_chunk("cue ", Bytes(28, 2)),
                                                 test::info_list({{"INAM", "Stored"}})}));
    const ConversionSettings settings;
    // Made by this program's own conversion, so its riff blocks hold the smpl, cue and INFO chunks
    // as that conversion stores them.
    convert_wav_to_flac(with_chunks.string(), (folder / "stored-wav-chunks.flac").string(),
                        settings);
    // The source WAV moves into the wav folder, which write_seeds has already created, and becomes
    // a seed there too.
    fs::rename(with_chunks, wav_folder / "extra-chunks.wav");
}

void write_images(const fs::path& folder) {
    write_bytes(folder / "indexed.png", tiny_png());
    // The two JPEGs differ only in the frame marker passed.
    write_bytes(folder / "baseline.jpg", tiny_jpeg(0xC0));
    write_bytes(folder / "progressive.jpg", tiny_jpeg(0xC2));
}

} // namespace

void write_seeds(const fs::path& folder) {
    const fs::path wav = folder / "wav";
    const fs::path flac = folder / "flac";
    const fs::path image = folder / "image";
    // Every subfolder exists before any writer runs, as write_flacs moves a file into wav.
    for (const fs::path& kind : {wav, flac, image}) {
        fs::create_directories(kind);
    }
    write_sample_format_wavs(wav);
    write_tagged_wavs(wav);
    write_flacs(flac, wav);
    write_images(image);
}

} // namespace morvanta::fuzz
