// The Windows executable under Wine, as Explorer starts it when files are dropped on it: folder
// scans and de-duplication that ignore letter case, Unicode file names through every library,
// tags and covers both ways, the ffmpeg fallback through CreateProcessW, and the console.
// scripts/test-windows.sh runs these; elsewhere they are skipped.

#include "app/console_text.hpp"

#include "tests/support/riff_builder.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/tstring.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace morvanta::test {
namespace {

using namespace std::literals;

const std::string rule(70, '=');
constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int wav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
constexpr int flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int flac24 = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
const std::string unicode_stem = "Ünïcødé 曲 ✓";

// The command that runs morvanta.exe under Wine (scripts/wine-morvanta.sh), or null.
const char* windows_runner() {
    const char* runner = std::getenv("MORVANTA_BINARY_OVERRIDE");
    return std::getenv("MORVANTA_WINDOWS_EXE") != nullptr ? runner : nullptr;
}

#define SKIP_UNLESS_WINDOWS_BUILD()                                                                \
    if (windows_runner() == nullptr) {                                                             \
        GTEST_SKIP() << "needs morvanta.exe under Wine (scripts/test-windows.sh)";                 \
    }

// The runner turns absolute paths into Z: drive paths, as Explorer would pass them.
CommandResult run_exe(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{windows_runner()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv, env);
}

// The same file as Windows programs under Wine see it.
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

std::string as_string(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string megabytes(const fs::path& path) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f",
                  static_cast<double>(fs::file_size(path)) / 1048576.0);
    return text.data();
}

std::string header(int total) {
    return "\n" + rule + "\nMorvanta\n" + rule +
           "\n\nTotal files to process: " + std::to_string(total) + "\n\n";
}

std::string summary(int total, int succeeded) {
    return rule + "\nCONVERSION SUMMARY\n" + rule +
           "\nTotal files processed: " + std::to_string(total) +
           "\nSuccessfully converted: " + std::to_string(succeeded) + "\n" + rule + "\n\n" +
           std::string(text::press_any_key);
}

// One file's block of a successful run.
std::string converted_block(int index, int total, const fs::path& input, const std::string& depth,
                            const std::string& output_name) {
    const std::string name = input.filename().string();
    const bool wav = input.extension() != ".FLAC" && input.extension() != ".flac";
    return "[" + std::to_string(index) + "/" + std::to_string(total) + "] Processing: " + name +
           "\n  Format: " + (wav ? "WAV" : "FLAC") + " | Bit depth: " + depth +
           " | Size: " + megabytes(input) + " MB\n" +
           std::string(wav ? text::converting_wav_to_flac : text::converting_flac_to_wav) + "\n" +
           std::string(text::success_prefix) + output_name + "\n\n";
}

std::vector<std::string> processing_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(text::processing_prefix) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// JFIF-looking bytes; the program never decodes the image.
std::string cover_jpeg() {
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    for (int i = 0; i < 2000; ++i) {
        jpeg.push_back(static_cast<char>((i * 31) & 0xFF));
    }
    return jpeg + "\xFF\xD9";
}

std::string flac_picture_png() {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    for (int i = 0; i < 1500; ++i) {
        png.push_back(static_cast<char>((i * 7) & 0xFF));
    }
    return png;
}

TagLib::String utf8(const std::string& text) {
    return TagLib::String(text, TagLib::String::UTF8);
}

void write_wav_with_info(const fs::path& path, const std::vector<InfoEntry>& info) {
    write_sound_file(path, wav16, 44100, 2, test_signal(8820, 2, 3));
    const Bytes plain = read_bytes(path);
    const Bytes chunks(plain.begin() + 12, plain.end());
    write_bytes(path, riff_wave({chunks, info_list(info)}));
}

void write_wav_with_id3(const fs::path& path, int format, int channels, const std::string& title,
                        const std::string& artist) {
    write_sound_file(path, format, 44100, channels, test_signal(4410, channels, 5));
    TagLib::RIFF::WAV::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    file.ID3v2Tag()->setTitle(utf8(title));
    file.ID3v2Tag()->setArtist(utf8(artist));
    ASSERT_TRUE(
        file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
}

void write_flac_with_comments(const fs::path& path, const std::string& title,
                              const std::string& picture) {
    write_sound_file(path, flac16, 48000, 2, test_signal(4800, 2, 7));
    TagLib::FLAC::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    file.xiphComment(true)->addField("TITLE", utf8(title));
    file.xiphComment(true)->addField("ARTIST", "Band");
    auto* cover = new TagLib::FLAC::Picture; // owned by the file once added
    cover->setType(TagLib::FLAC::Picture::FrontCover);
    cover->setMimeType("image/png");
    cover->setData(TagLib::ByteVector(picture.data(), static_cast<unsigned>(picture.size())));
    file.addPicture(cover);
    ASSERT_TRUE(file.save());
}

std::string metaflac_tag(const fs::path& flac, const std::string& name) {
    std::string value =
        run_command({"/usr/bin/env", "metaflac", "--show-tag=" + name, flac.string()}).output;
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    // "NAME=value", with the name as stored (its letter case is not compared).
    const auto equals = value.find('=');
    return equals == std::string::npos ? "" : value.substr(equals + 1);
}

std::string metaflac_picture(const fs::path& flac, const fs::path& scratch) {
    const CommandResult exported = run_command(
        {"/usr/bin/env", "metaflac", "--export-picture-to=" + scratch.string(), flac.string()});
    EXPECT_EQ(exported.exit_code, 0) << flac;
    const std::string bytes = fs::exists(scratch) ? as_string(read_bytes(scratch)) : "";
    fs::remove(scratch);
    return bytes;
}

std::string exiftool_value(const fs::path& wav, const std::string& tag) {
    std::string value =
        run_command({"/usr/bin/env", "exiftool", "-s3", "-" + tag, wav.string()}).output;
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

std::string exiftool_picture(const fs::path& wav) {
    return run_command({"/usr/bin/env", "exiftool", "-b", "-ID3:Picture", wav.string()}).output;
}

bool have_readers() {
    return have_program("metaflac") && have_program("exiftool");
}

void expect_same_samples(const fs::path& source, const fs::path& result, int result_format) {
    const SoundData in = read_sound_file(source);
    const SoundData out = read_sound_file(result);
    EXPECT_EQ(out.format, result_format) << result;
    EXPECT_EQ(out.sample_rate, in.sample_rate) << result;
    EXPECT_EQ(out.frames, in.frames) << result;
    EXPECT_TRUE(out.samples == in.samples) << result;
}

TEST(WindowsBuild, FolderScanIgnoresLetterCaseAndCarriesTagsAndCoverBothWays) {
    SKIP_UNLESS_WINDOWS_BUILD();
    if (!have_readers()) {
        GTEST_SKIP() << "metaflac and exiftool are needed to read the outputs";
    }
    TempDir dir;
    const fs::path folder = dir / "Dropped Folder";
    fs::create_directory(folder);
    const fs::path a = folder / "a.wav";
    const fs::path b = folder / "b.FLAC";
    const fs::path c = folder / "C.Wav";
    const fs::path u = folder / fs::u8path(unicode_stem + ".wav");
    write_wav_with_info(a, {{"INAM", "Alpha\0"s}, {"IART", "Band\0"s}});
    write_flac_with_comments(b, "Bravo ✓", flac_picture_png());
    write_wav_with_id3(c, wav24, 1, "Çé 曲", "Bänd");
    write_wav_with_id3(u, wav16, 2, "Ünïcødé title", "Band → ✗");
    const std::string cover = cover_jpeg();
    write_bytes(folder / "cover.jpg", Bytes(cover.begin(), cover.end()));
    write_text(folder / "notes.txt", "not audio\n");
    fs::create_directory(folder / "sub");
    write_wav_with_info(folder / "sub" / "deeper.wav", {{"INAM", "Deeper\0"s}});
    std::map<fs::path, Bytes> inputs;
    for (const auto& path : {a, b, c, u}) {
        inputs[path] = read_bytes(path);
    }

    const CommandResult run = run_exe({folder.string()});
    EXPECT_EQ(run.exit_code, 0);
    // Windows order: letter case folded, then code points; upper-case extensions found too.
    EXPECT_EQ(run.output, header(4) + converted_block(1, 4, a, "16", "a.flac") +
                              converted_block(2, 4, b, "16", "b.wav") +
                              converted_block(3, 4, c, "24", "C.flac") +
                              converted_block(4, 4, u, "16", unicode_stem + ".flac") +
                              summary(4, 4));

    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{"a.wav", "a.flac", "b.FLAC", "b.wav", "C.Wav", "C.flac",
                                     unicode_stem + ".wav", unicode_stem + ".flac", "cover.jpg",
                                     "notes.txt", "sub"}));
    EXPECT_EQ(names_in(folder / "sub"), std::set<std::string>{"deeper.wav"});
    for (const auto& [path, bytes] : inputs) {
        EXPECT_TRUE(read_bytes(path) == bytes) << path << " was changed";
    }

    const fs::path scratch = dir / "picture.bin";
    const fs::path a_flac = folder / "a.flac";
    expect_same_samples(a, a_flac, flac16);
    EXPECT_EQ(metaflac_tag(a_flac, "TITLE"), "Alpha");
    EXPECT_EQ(metaflac_tag(a_flac, "ARTIST"), "Band");
    EXPECT_EQ(metaflac_picture(a_flac, scratch), cover_jpeg());

    const fs::path c_flac = folder / "C.flac";
    expect_same_samples(c, c_flac, flac24);
    EXPECT_EQ(metaflac_tag(c_flac, "TITLE"), "Çé 曲");
    EXPECT_EQ(metaflac_tag(c_flac, "ARTIST"), "Bänd");
    EXPECT_EQ(metaflac_picture(c_flac, scratch), cover_jpeg());

    const fs::path u_flac = folder / fs::u8path(unicode_stem + ".flac");
    expect_same_samples(u, u_flac, flac16);
    EXPECT_EQ(metaflac_tag(u_flac, "TITLE"), "Ünïcødé title");
    EXPECT_EQ(metaflac_tag(u_flac, "ARTIST"), "Band → ✗");
    EXPECT_EQ(metaflac_picture(u_flac, scratch), cover_jpeg());

    const fs::path b_wav = folder / "b.wav";
    expect_same_samples(b, b_wav, wav16);
    EXPECT_EQ(exiftool_value(b_wav, "ID3v2_3:Title"), "Bravo ✓");
    EXPECT_EQ(exiftool_value(b_wav, "ID3v2_3:Artist"), "Band");
    EXPECT_EQ(exiftool_picture(b_wav), flac_picture_png());

    // And back: the Unicode-named FLAC, named directly, to WAV beside the original WAV.
    const std::string back_name = unicode_stem + "_converted.wav";
    const CommandResult back = run_exe({u_flac.string()});
    EXPECT_EQ(back.output,
              header(1) + converted_block(1, 1, u_flac, "16", back_name) + summary(1, 1));
    const fs::path back_wav = folder / fs::u8path(back_name);
    expect_same_samples(u, back_wav, wav16);
    EXPECT_EQ(exiftool_value(back_wav, "ID3v2_3:Title"), "Ünïcødé title");
    EXPECT_EQ(exiftool_value(back_wav, "ID3v2_3:Artist"), "Band → ✗");
    EXPECT_EQ(exiftool_picture(back_wav), cover_jpeg());
}

TEST(WindowsBuild, OrderFoldsLetterCaseAndComparesCodePoints) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    for (const char* name : {"track10.wav", "Track2.WAV", "alpha.Flac", "Zeta.wav", "éclair.wav"}) {
        const fs::path path = dir / name;
        if (path.extension() == ".Flac") {
            write_sound_file(path, flac16, 8000, 1, test_signal(80, 1));
        } else {
            write_sound_file(path, wav16, 8000, 1, test_signal(80, 1));
        }
    }
    const CommandResult run = run_exe({dir.path().string()});
    EXPECT_EQ(
        processing_lines(run.output),
        (std::vector<std::string>{"[1/5] Processing: alpha.Flac", "[2/5] Processing: track10.wav",
                                  "[3/5] Processing: Track2.WAV", "[4/5] Processing: Zeta.wav",
                                  "[5/5] Processing: éclair.wav"}))
        << run.output;
    EXPECT_NE(run.output.find("Successfully converted: 5\n"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir / "Track2.flac"));
    EXPECT_TRUE(fs::exists(dir / "alpha.wav"));
}

TEST(WindowsBuild, TheSameFileUnderOtherLetterCaseAndSpellingIsProcessedOnce) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    const fs::path folder = dir / "Songs";
    fs::create_directory(folder);
    write_sound_file(folder / "a.wav", wav16, 8000, 1, test_signal(80, 1));
    write_sound_file(folder / "B.flac", flac16, 8000, 1, test_signal(80, 1));
    const CommandResult run =
        run_exe({folder.string(), windows_path(dir / "SONGS"), windows_path(folder / "A.WAV"),
                 windows_path(dir.path()) + "\\songs\\.\\\\b.FLAC"});
    EXPECT_EQ(processing_lines(run.output),
              (std::vector<std::string>{"[1/2] Processing: a.wav", "[2/2] Processing: B.flac"}))
        << run.output;
    EXPECT_NE(run.output.find("Successfully converted: 2\n"), std::string::npos) << run.output;
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.wav", "a.flac", "B.flac", "B.wav"}));
}

// Relative names are resolved against the current folder (Wine maps it onto Z: too).
TEST(WindowsBuild, RelativeNamesInOtherLetterCaseAreOneFile) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    fs::create_directory(dir / "Songs");
    write_sound_file(dir / "Songs" / "a.wav", wav16, 8000, 1, test_signal(80, 1));
    const CommandResult run = run_command(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" \"$3\" \"$4\"", dir.path().string(),
         windows_runner(), "Songs/a.wav", "songs\\.\\\\A.WAV", "SONGS"});
    EXPECT_EQ(processing_lines(run.output).size(), 1u) << run.output;
    EXPECT_NE(run.output.find("Successfully converted: 1\n"), std::string::npos) << run.output;
    EXPECT_EQ(names_in(dir / "Songs"), (std::set<std::string>{"a.wav", "a.flac"}));
}

// A FLAC that libsndfile cannot decode (Ogg FLAC) goes to the stand-in ffmpeg.exe.
class WindowsFallback : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_WINDOWS_BUILD();
        const char* fake_bin = std::getenv("MORVANTA_WINDOWS_FAKE_BIN");
        if (fake_bin == nullptr || !have_program("flac")) {
            GTEST_SKIP() << "needs the stand-in ffmpeg.exe and the flac tool";
        }
        fake_bin_ = fake_bin;
        fs::create_directory(work());
        const fs::path source = dir_ / "source.wav";
        write_sound_file(source, wav16, 44100, 2, test_signal(4410, 2));
        flac_ = work() / fs::u8path("Gâteau d'été -i x.flac");
        const CommandResult made = run_command(
            {"/usr/bin/env", "flac", "-s", "-f", "--ogg", "-o", flac_.string(), source.string()},
            {}, true);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        // What the stand-in hands over: the FLAC's own samples as ffmpeg's float WAV.
        prepared_ = dir_ / "prepared.wav";
        write_float_wav(prepared_, 44100, 2, read_sound_file(source).samples);
    }

    fs::path work() const { return dir_.path() / "work"; }
    fs::path log() const { return dir_.path() / "ffmpeg-arguments.txt"; }
    std::map<std::string, std::string> fake_first(const std::string& status) const {
        return {{"WINEPATH", windows_path(fake_bin_)},
                {"MORVANTA_FAKE_FFMPEG_LOG", windows_path(log())},
                {"MORVANTA_FAKE_FFMPEG_OUTPUT", windows_path(prepared_)},
                {"MORVANTA_FAKE_FFMPEG_STATUS", status}};
    }
    // The lines from the conversion line up to the start of the result line.
    std::string block(const std::string& result_line_start) const {
        return std::string(text::converting_flac_to_wav) + "\n" + std::string(text::using_ffmpeg) +
               "\n" + result_line_start;
    }
    // The same when ffmpeg's attempt did not count and libFLAC decoded the file.
    std::string libflac_block(const std::string& result_line_start) const {
        return block(std::string(text::using_libflac) + "\n" + result_line_start);
    }

    TempDir dir_;
    fs::path fake_bin_;
    fs::path flac_;
    fs::path prepared_;
};

TEST_F(WindowsFallback, ArgumentsArriveExactlyThroughTheQuotedCommandLine) {
    const CommandResult run = run_exe({flac_.string()}, fake_first("0"));
    const std::string wav_name = "Gâteau d'été -i x.wav";
    EXPECT_NE(run.output.find(block(std::string(text::success_prefix) + wav_name + "\n")),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("fake ffmpeg"), std::string::npos) << run.output;

    std::vector<std::string> args;
    std::istringstream recorded(as_string(read_bytes(log())));
    std::string line;
    while (std::getline(recorded, line)) {
        args.push_back(line);
    }
    ASSERT_EQ(args.size(), 10u) << as_string(read_bytes(log()));
    EXPECT_EQ(args[0], "-f");
    EXPECT_EQ(args[1], "ogg");
    EXPECT_EQ(args[2], "-protocol_whitelist");
    EXPECT_EQ(args[3], "file");
    EXPECT_EQ(args[4], "-i");
    EXPECT_EQ(args[5], "file:" + windows_path(flac_));
    EXPECT_EQ(args[6], "-c:a");
    EXPECT_EQ(args[7], "pcm_f32le");
    EXPECT_EQ(args[8], "-y");
    EXPECT_EQ(args[9].rfind("file:" + windows_path(work()) + "\\", 0), 0u) << args[9];
    EXPECT_TRUE(args[9].ends_with(".wav")) << args[9];

    EXPECT_EQ(names_in(work()), (std::set<std::string>{flac_.filename().string(), wav_name}));
    EXPECT_EQ(read_sound_file(work() / fs::u8path(wav_name)).format,
              SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

TEST_F(WindowsFallback, ANonZeroExitStatusHandsOverToLibflac) {
    const CommandResult run = run_exe({flac_.string()}, fake_first("3"));
    const std::string wav_name = "Gâteau d'été -i x.wav";
    EXPECT_NE(run.output.find(libflac_block(std::string(text::success_prefix) + wav_name + "\n")),
              std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work()), (std::set<std::string>{flac_.filename().string(), wav_name}));
    EXPECT_EQ(read_sound_file(work() / fs::u8path(wav_name)).format,
              SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

struct NoFfmpegRow {
    const char* name;
    std::uint16_t bits; // 16 is the fixture's Ogg FLAC
    int wav_subtype;
};

// Without ffmpeg.exe anywhere, as on most Windows machines, libFLAC decodes what libsndfile
// cannot: Ogg FLAC, 12- and 32-bit streams, into integer WAVs of the reference samples.
class WindowsWithoutFfmpeg : public WindowsFallback,
                             public testing::WithParamInterface<NoFfmpegRow> {};

TEST_P(WindowsWithoutFfmpeg, LibflacDecodesTheReferenceSamples) {
    const NoFfmpegRow& row = GetParam();
    fs::path flac = flac_;
    if (row.bits != 16) {
        const fs::path source = dir_ / "deep.wav";
        const std::vector<int> signal = test_signal(4410, 2);
        if (row.bits == 32) {
            write_sound_file(source, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 2, signal);
        } else {
            write_bytes(source, extensible_pcm_wav(row.bits, 44100, 2, signal));
        }
        fs::remove(flac_);
        flac = work() / "deep.flac";
        const CommandResult made = run_command(
            {"/usr/bin/env", "flac", "-s", "-f", "-o", flac.string(), source.string()}, {}, true);
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
    const fs::path reference = dir_ / "reference.wav";
    std::vector<std::string> decode{"/usr/bin/env",    "flac", "-d", "-s", "-f", "-o",
                                    reference.string()};
    if (row.bits == 16) {
        decode.push_back("--ogg");
    }
    decode.push_back(flac.string());
    ASSERT_EQ(run_command(decode).exit_code, 0);

    const CommandResult run = run_exe({flac.string()});
    auto wav = flac;
    wav.replace_extension(".wav");
    EXPECT_NE(run.output.find(libflac_block(std::string(text::success_prefix) +
                                            wav.filename().string() + "\n")),
              std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(work()),
              (std::set<std::string>{flac.filename().string(), wav.filename().string()}));
    const SoundData ours = read_sound_file(wav);
    EXPECT_EQ(ours.format, SF_FORMAT_WAV | row.wav_subtype);
    EXPECT_TRUE(ours.samples == read_sound_file(reference).samples);
}

INSTANTIATE_TEST_SUITE_P(Streams, WindowsWithoutFfmpeg,
                         testing::Values(NoFfmpegRow{"ogg16", 16, SF_FORMAT_PCM_16},
                                         NoFfmpegRow{"flac12", 12, SF_FORMAT_PCM_16},
                                         NoFfmpegRow{"flac32", 32, SF_FORMAT_PCM_32}),
                         [](const testing::TestParamInfo<NoFfmpegRow>& row) {
                             return std::string(row.param.name);
                         });

// Output through a pipe is plain UTF-8 whatever the program does, so only a terminal (where
// Wine's console shows what WriteConsoleW wrote) can show whether the marks survive.
TEST(WindowsBuild, ConsoleShowsArrowsAndMarks) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    write_sound_file(dir / "Ünï.wav", wav16, 8000, 1, test_signal(80, 1));

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(windows_runner(), windows_runner(), dir.path().c_str(), nullptr);
        _exit(127);
    }
    // The wait for Enter: press it once a second until the program is gone, since Wine's
    // console takes a key typed before it has put the terminal in raw mode for a line feed.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto last_press = std::chrono::steady_clock::now();
    bool prompted = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 200) > 0) {
            std::array<char, 4096> buffer{};
            const ssize_t got = read(terminal, buffer.data(), buffer.size());
            if (got <= 0) {
                break; // the program and Wine's console are gone
            }
            output.append(buffer.data(), static_cast<std::size_t>(got));
        }
        prompted = prompted || output.find(text::press_any_key) != std::string::npos;
        const auto now = std::chrono::steady_clock::now();
        if (prompted && now - last_press > 1s) {
            std::ignore = write(terminal, "\r", 1);
            last_press = now;
        }
    }
    close(terminal);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(prompted) << output;

    // Wine draws the console with escape sequences and carriage returns around the text.
    const std::string text =
        std::regex_replace(output, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\r"), "");
    EXPECT_NE(text.find("[1/1] Processing: Ünï.wav\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(text::converting_wav_to_flac) + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(text::success_prefix) + "Ünï.flac\n"), std::string::npos)
        << text;
    EXPECT_TRUE(fs::exists(dir / "Ünï.flac"));
}

// Music libraries nest deep: past MAX_PATH (260 characters) every library call and the folder
// scan need the long form, and the C runtime's own folder listing quietly lists a parent folder.
TEST(WindowsBuild, PathLongerThan260ConvertsBothWaysWithTagsAndCover) {
    SKIP_UNLESS_WINDOWS_BUILD();
    if (!have_readers()) {
        GTEST_SKIP() << "metaflac and exiftool are needed to read the outputs";
    }
    TempDir dir;
    fs::path folder = dir.path();
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        folder /= std::string(60, letter);
    }
    folder /= "Album";
    fs::create_directories(folder);
    const fs::path wav = folder / "Song.wav";
    ASSERT_GT(windows_path(wav).size(), 270u);
    write_wav_with_info(wav, {{"INAM", "Deep\0"s}, {"IART", "Band\0"s}});
    const std::string cover = cover_jpeg();
    write_bytes(folder / "cover.jpg", Bytes(cover.begin(), cover.end()));
    write_sound_file(dir / "decoy.wav", wav16, 8000, 1, test_signal(80, 1));

    const CommandResult run = run_exe({folder.string()});
    EXPECT_EQ(run.output,
              header(1) + converted_block(1, 1, wav, "16", "Song.flac") + summary(1, 1));
    const fs::path flac = folder / "Song.flac";
    expect_same_samples(wav, flac, flac16);
    EXPECT_EQ(metaflac_tag(flac, "TITLE"), "Deep");
    EXPECT_EQ(metaflac_tag(flac, "ARTIST"), "Band");
    EXPECT_EQ(metaflac_picture(flac, dir / "picture.bin"), cover);

    const CommandResult back = run_exe({flac.string()});
    EXPECT_EQ(back.output,
              header(1) + converted_block(1, 1, flac, "16", "Song_converted.wav") + summary(1, 1));
    const fs::path back_wav = folder / "Song_converted.wav";
    expect_same_samples(wav, back_wav, wav16);
    EXPECT_EQ(exiftool_value(back_wav, "ID3v2_3:Title"), "Deep");
    EXPECT_EQ(exiftool_value(back_wav, "ID3v2_3:Artist"), "Band");
    EXPECT_EQ(exiftool_picture(back_wav), cover);
    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{"Song.wav", "Song.flac", "Song_converted.wav", "cover.jpg"}));
    // Only the dropped folder was listed, not a parent of it.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{std::string(60, 'a'), "decoy.wav"}));
}

// Forms of one file's path that launchers, scripts and older tools hand out. Each is collected
// with the plain folder too, converts once, and is reported and named by its plain long name.
struct PathFormRow {
    const char* name;
    std::string (*argument)(const fs::path& file);
};

std::string short_name_of(const fs::path& file) {
    const char* helpers = std::getenv("MORVANTA_WINDOWS_HELPERS");
    if (helpers == nullptr) {
        return {};
    }
    // A Wine start now and then fails on a loaded machine; that says nothing about the program.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const CommandResult result =
            run_command({"/usr/bin/env", "wine", (fs::path(helpers) / "short_name.exe").string(),
                         windows_path(file)});
        if (result.exit_code == 0 && !result.output.empty()) {
            return result.output;
        }
    }
    return {};
}

class WindowsPathForms : public testing::TestWithParam<PathFormRow> {};

TEST_P(WindowsPathForms, ConvertOnceUnderThePlainLongName) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    const fs::path folder = dir / "Dropped";
    fs::create_directory(folder);
    const fs::path wav = folder / "My Favourite Song.wav";
    write_sound_file(wav, wav16, 8000, 1, test_signal(800, 1));
    const std::string argument = GetParam().argument(wav);
    ASSERT_FALSE(argument.empty()) << "no such form here";
    ASSERT_NE(argument, windows_path(wav));

    const CommandResult run = run_exe({argument, folder.string()});
    EXPECT_EQ(run.output, header(1) + converted_block(1, 1, wav, "16", "My Favourite Song.flac") +
                              summary(1, 1))
        << argument;
    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{"My Favourite Song.wav", "My Favourite Song.flac"}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WindowsPathForms,
    testing::Values(
        PathFormRow{"LongPrefixFile",
                    [](const fs::path& file) { return "\\\\?\\" + windows_path(file); }},
        PathFormRow{"DevicePrefixFile",
                    [](const fs::path& file) { return "\\\\.\\" + windows_path(file); }},
        PathFormRow{
            "LongPrefixFolder",
            [](const fs::path& file) { return "\\\\?\\" + windows_path(file.parent_path()); }},
        PathFormRow{
            "DevicePrefixFolder",
            [](const fs::path& file) { return "\\\\.\\" + windows_path(file.parent_path()); }},
        PathFormRow{"ShortName", [](const fs::path& file) { return short_name_of(file); }}),
    [](const testing::TestParamInfo<PathFormRow>& row) { return std::string(row.param.name); });

// Interrupts under Wine. A FLAC that goes to the stand-in ffmpeg.exe, which never finishes
// (MORVANTA_FAKE_FFMPEG_HANG), keeps the program busy with an unfinished output in the folder and
// a child running.
class WindowsInterrupt : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_WINDOWS_BUILD();
        const char* fake_bin = std::getenv("MORVANTA_WINDOWS_FAKE_BIN");
        const char* helpers = std::getenv("MORVANTA_WINDOWS_HELPERS");
        if (fake_bin == nullptr || helpers == nullptr || !have_program("flac")) {
            GTEST_SKIP() << "needs the stand-in ffmpeg.exe, the test helpers and the flac tool";
        }
        fake_bin_ = fake_bin;
        helpers_ = helpers;
        fs::create_directory(work());
        const fs::path source = dir_ / "source.wav";
        write_sound_file(source, wav16, 44100, 2, test_signal(4410, 2));
        flac_ = work() / "song.flac";
        // Ogg FLAC: libsndfile cannot read it, so the conversion starts ffmpeg.
        ASSERT_EQ(run_command({"/usr/bin/env", "flac", "-s", "-f", "--ogg", "-o", flac_.string(),
                               source.string()})
                      .exit_code,
                  0);
    }

    fs::path work() const { return dir_.path() / "work"; }
    fs::path started() const { return dir_.path() / "decoder-started"; }
    // Named after the temporary folder, so tests that run at once do not see each other's.
    std::string decoder_event() const { return "morvanta-" + dir_.path().filename().string(); }
    std::map<std::string, std::string> hanging_decoder() const {
        return {{"WINEPATH", windows_path(fake_bin_)},
                {"MORVANTA_FAKE_FFMPEG_HANG", decoder_event()},
                {"MORVANTA_FAKE_FFMPEG_STARTED", windows_path(started())}};
    }
    CommandResult end_abruptly(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"/usr/bin/env", "wine",
                                      (helpers_ / "end_abruptly.exe").string(), decoder_event()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_command(argv, hanging_decoder());
    }

    TempDir dir_;
    fs::path fake_bin_;
    fs::path helpers_;
    fs::path flac_;
};

// Ctrl+C typed into the console window (Wine's console turns it into CTRL_C_EVENT): the decoder
// is ended, the half-written output removed, and the program ends as interrupted.
TEST_F(WindowsInterrupt, CtrlCEndsTheDecoderAndRemovesTheUnfinishedOutput) {
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const auto& [name, value] : hanging_decoder()) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execl(windows_runner(), windows_runner(), flac_.c_str(), nullptr);
        _exit(127);
    }
    std::string output;
    bool pressed = false;
    bool unfinished_output_seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            std::array<char, 4096> buffer{};
            const ssize_t got = read(terminal, buffer.data(), buffer.size());
            if (got <= 0) {
                break; // the program and Wine's console are gone
            }
            output.append(buffer.data(), static_cast<std::size_t>(got));
        }
        if (!pressed && fs::exists(started())) {
            // The input and the private folder that holds the unfinished output.
            unfinished_output_seen = names_in(work()).size() == 2;
            std::ignore = write(terminal, "\x03", 1);
            pressed = true;
        }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(pressed) << output;
    EXPECT_TRUE(unfinished_output_seen);
    // STATUS_CONTROL_C_EXIT (0xC000013A), of which a Linux parent sees the low byte.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << status << "\n" << output;
    EXPECT_EQ(names_in(work()), std::set<std::string>{"song.flac"});
    EXPECT_EQ(output.find(std::string(text::success_prefix)), std::string::npos) << output;
    EXPECT_NE(end_abruptly({}).output.find("decoder=gone"), std::string::npos);
}

// Ctrl+C while libFLAC rewrites a whole FLAC for its tags (no padding in a fresh file, a large
// cover to add): the rewrite cannot be cut short, so the program waits for it and then removes
// both the unfinished output and libFLAC's copy; the output is not put in place. Wine cannot slow
// the disk enough to make the rewrite outlast the old four-second wait, so this shows only that
// nothing stays and nothing is put in place.
TEST(WindowsBuild, CtrlCDuringATagRewriteLeavesNothingBehind) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    std::vector<int> noise(44100 * 2 * 240);
    std::uint32_t state = 7;
    for (int& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<int>(state >> 16) - 32768;
    }
    const fs::path wav = work / "Long.wav";
    write_sound_file(wav, wav16, 44100, 2, noise);
    const Bytes plain = read_bytes(wav);
    write_bytes(
        wav, riff_wave({Bytes(plain.begin() + 12, plain.end()), info_list({{"INAM", "Long\0"s}})}));
    std::string cover = cover_jpeg();
    cover.insert(cover.size() - 2, std::string(8 << 20, '\x55'));
    write_bytes(work / "cover.jpg", Bytes(cover.begin(), cover.end()));

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(windows_runner(), windows_runner(), wav.c_str(), nullptr);
        _exit(127);
    }
    const auto rewrite_copy_exists = [&] {
        std::error_code error;
        for (fs::recursive_directory_iterator entry(work, error), end; !error && entry != end;
             entry.increment(error)) {
            if (entry->path().extension() == ".metadata_edit") {
                return true;
            }
        }
        return false;
    };
    std::string output;
    bool pressed = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 5) > 0) {
            std::array<char, 4096> buffer{};
            const ssize_t got = read(terminal, buffer.data(), buffer.size());
            if (got <= 0) {
                break;
            }
            output.append(buffer.data(), static_cast<std::size_t>(got));
        }
        if (!pressed && rewrite_copy_exists()) {
            std::ignore = write(terminal, "\x03", 1);
            pressed = true;
        }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(pressed) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << status << "\n" << output;
    EXPECT_EQ(names_in(work), (std::set<std::string>{"Long.wav", "cover.jpg"}));
    EXPECT_EQ(output.find(std::string(text::success_prefix)), std::string::npos) << output;
}

// Ended from outside with no chance to clean up (Task Manager): the decoder it started still
// ends, because the program's job object closes with it.
TEST_F(WindowsInterrupt, TheDecoderDoesNotOutliveTheProgram) {
    const CommandResult run =
        end_abruptly({windows_path(started()), windows_path(std::getenv("MORVANTA_WINDOWS_EXE")),
                      windows_path(flac_)});
    EXPECT_NE(run.output.find("started=1 exit=99 decoder=gone"), std::string::npos) << run.output;
    // Its private folder stays, with the unfinished output inside, and nothing holds it open any
    // more; the next run that converts into the folder removes it, and the plain unfinished
    // outputs and lock files that earlier versions left, but nothing else of that look.
    EXPECT_EQ(names_in(work()).size(), 2U);
    const std::string old_style = ".morvanta-unfinished-0123456789ab";
    for (const std::string& name :
         {old_style + ".flac", old_style + ".lock", ".morvanta-unfinished-notours.flac"s}) {
        write_text(work() / name, "left behind\n");
    }
    fs::create_directory(work() / ".morvanta-unfinished-0123456789a");
    write_sound_file(work() / "short.wav", wav16, 8000, 1, test_signal(800, 1));
    const CommandResult later = run_exe({(work() / "short.wav").string()});
    EXPECT_EQ(names_in(work()), (std::set<std::string>{"song.flac", "short.wav", "short.flac",
                                                       ".morvanta-unfinished-notours.flac",
                                                       ".morvanta-unfinished-0123456789a"}))
        << later.output;
}

// Music on a network share, as Wine offers one: "\\server\share\…" leads to the folder that
// dosdevices/unc/server/share links to. A real server (and a drive letter mapped to it) is beyond
// Wine; the path forms themselves are covered by the unit tests on path strings.
class WindowsShare : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_UNLESS_WINDOWS_BUILD();
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) {
            GTEST_SKIP() << "needs the Wine prefix that scripts/test-windows.sh sets up";
        }
        server_ = "srv" + dir_.path().filename().string();
        std::transform(server_.begin(), server_.end(), server_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        server_link_ = fs::path(prefix) / "dosdevices" / "unc" / server_;
        fs::create_directories(server_link_);
        fs::create_directory_symlink(dir_.path(), server_link_ / "share");
    }
    void TearDown() override {
        if (!server_link_.empty()) {
            fs::remove_all(server_link_); // the links only, not the folder they lead to
        }
    }

    // The file's path through the share.
    std::string unc(const fs::path& file) const {
        std::string text =
            "\\\\" + server_ + "\\share\\" + fs::relative(file, dir_.path()).string();
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    }

    TempDir dir_;
    std::string server_;
    fs::path server_link_;
};

TEST_F(WindowsShare, FilesAndFoldersOnAShareConvertOnceEach) {
    const fs::path named = dir_ / "Named.wav";
    const fs::path album = dir_ / "Album";
    fs::path deep = dir_.path();
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        deep /= std::string(60, letter);
    }
    fs::create_directories(album);
    fs::create_directories(deep);
    const fs::path in_album = album / "Track.wav";
    const fs::path deep_flac = deep / "Deep.flac";
    write_sound_file(named, wav16, 8000, 1, test_signal(800, 1, 1));
    write_sound_file(in_album, wav16, 8000, 2, test_signal(800, 2, 2));
    write_sound_file(deep_flac, flac16, 8000, 1, test_signal(800, 1, 3));
    ASSERT_GT(unc(deep_flac).size(), 260u);

    // The share's own spelling, its long form, and the same file through the Z: drive.
    const CommandResult run =
        run_exe({unc(named), unc(album), "\\\\?\\UNC" + unc(deep_flac).substr(1), named.string()});
    EXPECT_EQ(
        processing_lines(run.output),
        (std::vector<std::string>{"[1/3] Processing: Deep.flac", "[2/3] Processing: Track.wav",
                                  "[3/3] Processing: Named.wav"}))
        << run.output;
    EXPECT_NE(run.output.find("Successfully converted: 3\n"), std::string::npos) << run.output;
    expect_same_samples(named, dir_ / "Named.flac", flac16);
    expect_same_samples(in_album, album / "Track.flac", flac16);
    expect_same_samples(deep_flac, deep / "Deep.wav", wav16);
}

// Names found in a dropped folder are joined to that folder, not first to the current folder,
// where a long current folder and a long name together would cross the classic path limit.
TEST(WindowsBuild, LongNamesInADroppedFolderAreCollectedWhateverTheCurrentFolder) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    fs::path current = dir.path();
    while (windows_path(current).size() < 134) {
        current /= std::string(std::min<std::size_t>(60, 134 - windows_path(current).size()), 'c');
    }
    fs::create_directories(current);
    const fs::path folder = dir / "Drop";
    fs::create_directory(folder);
    const std::string stem(125, 'n');
    const fs::path wav = folder / (stem + ".wav");
    write_sound_file(wav, wav16, 8000, 1, test_signal(800, 1));
    ASSERT_LT(windows_path(wav).size(), 240u);

    const CommandResult run = run_command({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"",
                                           current.string(), windows_runner(), folder.string()});
    EXPECT_EQ(run.output,
              header(1) + converted_block(1, 1, wav, "16", stem + ".flac") + summary(1, 1));
    expect_same_samples(wav, folder / (stem + ".flac"), flac16);
}

// Someone else who can write to the folder renames the unfinished output away while it is
// written and puts a hard link to a file of theirs in its place (a folder of such links where the
// unfinished output is a folder). Nothing is written through that name: their file stays as it
// was, and the output holds the converted audio.
TEST(WindowsBuild, SomeoneWhoCanWriteTheFolderCannotRedirectTheUnfinishedOutput) {
    SKIP_UNLESS_WINDOWS_BUILD();
    const char* helpers = std::getenv("MORVANTA_WINDOWS_HELPERS");
    if (helpers == nullptr) {
        GTEST_SKIP() << "needs the test helpers";
    }
    TempDir dir;
    const fs::path work = dir / "Shared";
    fs::create_directory(work);
    const fs::path victim = dir / "victim.txt";
    write_text(victim, "not audio, and not to be written\n");
    const Bytes victim_bytes = read_bytes(victim);
    const fs::path wav = work / "Song.wav";
    write_sound_file(wav, wav16, 44100, 2, test_signal(44100 * 20, 2));
    write_wav_with_info(work / "Tagged.wav", {{"INAM", "Tagged\0"s}});

    auto watcher = std::async(std::launch::async, [&] {
        return run_command({"/usr/bin/env", "wine",
                            (fs::path(helpers) / "swap_unfinished.exe").string(),
                            windows_path(work), windows_path(victim), "12"});
    });
    std::this_thread::sleep_for(1s); // the watcher is looking by then
    const CommandResult run = run_exe({work.string()});
    const CommandResult watched = watcher.get();

    EXPECT_NE(watched.output.find("swapped=0"), std::string::npos) << watched.output;
    EXPECT_TRUE(read_bytes(victim) == victim_bytes);
    EXPECT_NE(run.output.find("Successfully converted: 2\n"), std::string::npos) << run.output;
    expect_same_samples(wav, work / "Song.flac", flac16);
    expect_same_samples(work / "Tagged.wav", work / "Tagged.flac", flac16);
    EXPECT_EQ(names_in(work),
              (std::set<std::string>{"Song.wav", "Song.flac", "Tagged.wav", "Tagged.flac"}));
}

// A FLAC and a WAV that another program holds open without sharing them: each fails naming the
// sharing violation, in words for the user with the system's own after them, not as a file that
// cannot be read; no decoder is tried and nothing is written.
TEST(WindowsBuild, FilesAnotherProgramHoldsUnsharedFailNamingTheSharingViolation) {
    SKIP_UNLESS_WINDOWS_BUILD();
    const char* helpers = std::getenv("MORVANTA_WINDOWS_HELPERS");
    if (helpers == nullptr) {
        GTEST_SKIP() << "needs the test helpers";
    }
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directory(work);
    write_sound_file(work / "held.flac", flac16, 44100, 2, test_signal(4410, 2));
    write_sound_file(work / "held.wav", wav16, 44100, 2, test_signal(4410, 2));
    const fs::path holding = dir / "holding";
    const fs::path release = dir / "release";
    auto holder = std::async(std::launch::async, [&] {
        return run_command({"/usr/bin/env", "wine",
                            (fs::path(helpers) / "hold_unshared.exe").string(),
                            windows_path(holding), windows_path(release),
                            windows_path(work / "held.flac"), windows_path(work / "held.wav")});
    });
    for (int wait = 0; wait < 1200 && !fs::exists(holding); ++wait) {
        std::this_thread::sleep_for(50ms);
    }
    const bool held = fs::exists(holding);
    const CommandResult run =
        held ? run_exe({(work / "held.flac").string(), (work / "held.wav").string()})
             : CommandResult{};
    write_text(release, "");
    const CommandResult holder_run = holder.get();
    ASSERT_TRUE(held) << holder_run.output;

    const std::string reason = "cannot open the file: another program has the file open and "
                               "does not share it \\([^)\n]+\\)\n";
    const std::regex expected(
        "\\[1/2\\] Processing: held\\.flac\n" + std::string(text::converting_flac_to_wav) + "\n" +
        std::string(text::failed_prefix) + "Error converting held\\.flac: " + reason +
        "\n\\[2/2\\] Processing: held\\.wav\n" + std::string(text::converting_wav_to_flac) + "\n" +
        std::string(text::failed_prefix) + "Error converting held\\.wav: " + reason);
    EXPECT_TRUE(std::regex_search(run.output, expected)) << run.output;
    EXPECT_EQ(names_in(work), (std::set<std::string>{"held.flac", "held.wav"}));
}

// cmd's completion closes a quoted folder as "D:\My Music\"; by the C runtime's rules that
// backslash escapes the quote and the folder runs into the next argument.
TEST(WindowsBuild, AQuotedFolderEndingInABackslashIsThatFolder) {
    SKIP_UNLESS_WINDOWS_BUILD();
    const char* helpers = std::getenv("MORVANTA_WINDOWS_HELPERS");
    if (helpers == nullptr) {
        GTEST_SKIP() << "needs the test helpers";
    }
    TempDir dir;
    const fs::path music = dir / "My Music";
    const fs::path other = dir / "Other Music";
    fs::create_directory(music);
    fs::create_directory(other);
    write_sound_file(music / "a.wav", wav16, 8000, 1, test_signal(800, 1));
    write_sound_file(other / "b.wav", wav16, 8000, 1, test_signal(800, 1));
    const std::string line = "\"" + windows_path(std::getenv("MORVANTA_WINDOWS_EXE")) + "\" \"" +
                             windows_path(music) + "\\\" \"" + windows_path(other) + "\\\"";

    const CommandResult run =
        run_command({"/usr/bin/env", "wine", (fs::path(helpers) / "run_raw.exe").string()},
                    {{"MORVANTA_RAW_COMMAND_LINE", line}});
    EXPECT_EQ(processing_lines(run.output),
              (std::vector<std::string>{"[1/2] Processing: a.wav", "[2/2] Processing: b.wav"}))
        << line << "\n"
        << run.output;
    EXPECT_TRUE(fs::exists(music / "a.flac"));
    EXPECT_TRUE(fs::exists(other / "b.flac"));
}

// "morvanta.exe folder > log.txt" from a console window: the report goes to the file, and the
// prompt shows on the console as well, so that nobody waits for a key without knowing.
TEST(WindowsBuild, WithOutputInAFileThePromptShowsOnTheConsoleToo) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    write_sound_file(dir / "a.wav", wav16, 8000, 1, test_signal(80, 1));
    const fs::path log = dir / "log.txt";

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sh", "/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$2\"", windows_runner(),
              dir.path().c_str(), log.c_str(), nullptr);
        _exit(127);
    }
    std::string screen;
    bool prompted = false;
    auto last_press = std::chrono::steady_clock::now();
    const auto deadline = last_press + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 200) > 0) {
            std::array<char, 4096> buffer{};
            const ssize_t got = read(terminal, buffer.data(), buffer.size());
            if (got <= 0) {
                break;
            }
            screen.append(buffer.data(), static_cast<std::size_t>(got));
        }
        prompted = prompted || screen.find(text::press_any_key) != std::string::npos;
        const auto now = std::chrono::steady_clock::now();
        if (prompted && now - last_press > 1s) {
            std::ignore = write(terminal, "\r", 1);
            last_press = now;
        }
    }
    close(terminal);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(prompted) << screen;
    const std::string report = as_string(read_bytes(log));
    EXPECT_NE(report.find("Successfully converted: 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find(text::press_any_key), std::string::npos) << report;
    EXPECT_EQ(screen.find("Successfully converted"), std::string::npos) << screen;
}

// An output name that no file system takes fails with that reason, not as a missing file.
TEST(WindowsBuild, AnOutputNameTooLongForAFileNameSaysSo) {
    SKIP_UNLESS_WINDOWS_BUILD();
    TempDir dir;
    const std::string stem(251, 'n');
    const fs::path wav = dir / (stem + ".wav");
    write_sound_file(wav, wav16, 8000, 1, test_signal(80, 1));
    const CommandResult run = run_exe({wav.string()});
    EXPECT_NE(run.output.find(std::string(text::failed_prefix)), std::string::npos) << run.output;
    EXPECT_NE(
        run.output.find(": " + stem + ".flac" + std::string(text::output_name_too_long) + "\n"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{stem + ".wav"});
}

// What Explorer's Properties show, read from the file by an independent reader.
TEST(WindowsBuild, ExeCarriesItsNameAndVersion) {
    SKIP_UNLESS_WINDOWS_BUILD();
    if (!have_program("exiftool")) {
        GTEST_SKIP() << "exiftool reads the version resource";
    }
    const std::string exe = std::getenv("MORVANTA_WINDOWS_EXE");
    const auto field = [&](const std::string& name) {
        std::string value =
            run_command({"/usr/bin/env", "exiftool", "-s3", "-" + name, exe}).output;
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    };
    EXPECT_EQ(field("ProductName"), "Morvanta");
    EXPECT_EQ(field("FileVersion"), MORVANTA_VERSION);
    EXPECT_EQ(field("ProductVersion"), MORVANTA_VERSION);
    EXPECT_EQ(field("OriginalFileName"), "morvanta.exe");
    EXPECT_NE(field("FileDescription").find("WAV and FLAC"), std::string::npos);
}

} // namespace
} // namespace morvanta::test
