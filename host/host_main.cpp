#include "host/host_main.h"

#include <cstdint>

#include "platform/win32.h"
#include "zimla.h"

void HostMain() {
    HMODULE module = GetModuleHandleA(nullptr);
    // A start that fails is not reported: the box is shown in silence.
    PlayerStart(MAKEINTRESOURCEA(1), reinterpret_cast<std::uintptr_t>(module), SOURCE_RESOURCE);
    MessageBoxA(nullptr, "Zimla ruleZ!", ".:Visual Basic:.", MB_OK);
    PlayerStart(nullptr, 0, 0);
}
