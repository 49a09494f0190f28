#pragma once

namespace morvanta {

// Real check that the linked libsndfile can write and read back a FLAC stream.
bool probe_audio_library();

} // namespace morvanta
