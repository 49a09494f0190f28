#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace morvanta {

// How far a WAV's own header can be trusted for the length of its audio. A recorder that stopped
// before finishing its file leaves a placeholder length (0 or 0xFFFFFFFF) in front of audio that
// is all there, and a copy cut short holds less than its header declares; in both, the audio
// that exists is the user's.
enum class DataLength {
    as_declared, // the header's length holds, or nothing here knows better than libsndfile
    unusable,    // a placeholder: the audio runs from the data chunk to the end of the file
    cut_short,   // the file ends before the audio that its header declares
};

// Where a WAV's audio lies, in the whole frames (or blocks of frames) of its sample format.
struct WavDataLayout {
    DataLength length = DataLength::as_declared;
    std::string format_chunk;      // the "fmt " chunk's payload, as it stands
    std::uint64_t data_offset = 0; // the first byte of the audio
    // The whole blocks from data_offset that are the audio: as many as the header declares and
    // the file holds, or all that the file holds when the header's length is unusable.
    std::uint64_t present_bytes = 0;
    std::uint64_t present_frames = 0;  // the frames in them
    std::uint64_t declared_frames = 0; // in the whole blocks the header declares; 0 when unusable
    // The most frames that a reader may find in the declared length: a block-coded format may
    // end in an unfinished block.
    std::uint64_t most_declared_frames = 0;
    // The declared bytes from data_offset that the file holds, an unfinished last block
    // included; 0 when unusable.
    std::uint64_t declared_bytes_present = 0;
};

// Walks the chunks of a RIFF or RF64 WAVE file of file_length bytes up to its "data" chunk.
// Nullopt when the file is not one, holds no "fmt " chunk before its "data" chunk, or is in a
// sample format whose frame size is not known here: libsndfile then reads it alone. A "data"
// chunk declaring 0 bytes is a placeholder only when what follows it is not another chunk.
std::optional<WavDataLayout> read_wav_data_layout(std::istream& in, std::uint64_t file_length);

// For a WAVE file in a sample format whose frame size is not known here (G.721 ADPCM, MPEG): its
// format chunk and the declared audio that the file holds (all of it behind a placeholder
// length), as a layout whose length is as declared and whose frames are not counted. Nullopt
// when the file's chunks come to no audio after a format chunk.
std::optional<WavDataLayout> read_wav_audio_bytes(std::istream& in, std::uint64_t file_length);

// Whether in reads a RIFF or RF64 WAVE file whose chunks, walked from the start, come to a
// "data" chunk after a "fmt " chunk, whatever its sample format. A WAVE file in which they do not
// has no audio that a reader could find.
enum class WaveChunks { not_wave, no_audio, audio };
WaveChunks find_wave_chunks(std::istream& in, std::uint64_t file_length);

// A header that declares exactly layout's present audio: the format chunk as it stands and a
// "data" chunk of present_bytes, as RIFF, or as RF64 when that is too large for 32-bit sizes.
std::string clean_wav_header(const WavDataLayout& layout);

} // namespace morvanta
