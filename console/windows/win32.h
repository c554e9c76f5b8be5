// The Win32 API, as the platform layer and the Windows tests include it: only the core of
// <windows.h>, and without its min and max macros, which would break std::min and std::max.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
