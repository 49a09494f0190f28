/*
 * Defines both availability flags, false until start-up sets them.
 */
#include "convert/library_flags.hpp"

namespace morvanta {

bool AUDIO_LIBRARY_AVAILABLE = false;
bool TAG_LIBRARY_AVAILABLE = false;

} // namespace morvanta
