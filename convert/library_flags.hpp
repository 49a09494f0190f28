#pragma once

namespace morvanta {

// Set once at start-up, read afterwards; tests set them to reach the "not usable" paths.
extern bool AUDIO_LIBRARY_AVAILABLE; // libsndfile can read and write FLAC
extern bool TAG_LIBRARY_AVAILABLE;   // the tag libraries are usable

// Real check that the linked libsndfile can write and read back a FLAC stream.
bool probe_audio_library();

} // namespace morvanta
