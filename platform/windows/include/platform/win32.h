// The system services the player calls, on Windows: the system's own
// declarations. This folder comes first on the Windows build's include path,
// so the player's sources read the real API where the Linux build reads the
// layer in platform/.
#pragma once

// The system's min and max macros would break std::min and
// std::numeric_limits<T>::max in the player's code (the C++ library's own
// headers may have switched them off already).
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
#include <windows.h>
#include <mmsystem.h>
