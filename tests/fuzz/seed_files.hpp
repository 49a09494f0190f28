#pragma once

#include <filesystem>

namespace morvanta::fuzz {

// Small valid inputs for the fuzz targets to start from, made in code so that every part the
// readers know is reached from the first run: WAVs of each sample format that libsndfile writes
// and of 12 valid bits, WAVs with INFO lists and ID3v2.2/2.3/2.4 tags (a compressed frame and a
// picture among them), native and Ogg FLACs of several depths with comments, a picture, an ID3v2
// tag before the marker and the stored chunks of a WAV, and JPEG and PNG headers. Each kind goes
// into a folder of its own: wav/, flac/ and image/ under folder.
void write_seeds(const std::filesystem::path& folder);

} // namespace morvanta::fuzz
