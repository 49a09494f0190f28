#pragma once

// The Win32 API as the platform layer uses it: without the min/max macros that break
// std::min/std::max, and without the rarely used parts of windows.h.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
