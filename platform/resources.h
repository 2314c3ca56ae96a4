// The executable's resource table. Each linked-in resource source adds its
// entry at start-up; FindResourceA on the program's own module searches it.
#pragma once

#include "platform/win32.h"

constexpr WORD RESOURCE_TYPE_RCDATA = 10;

struct ResourceEntry {
    WORD type;       // integer resource type, RESOURCE_TYPE_RCDATA
    WORD id;         // integer identifier
    WORD language;   // 1033, English (United States)
    const unsigned char* data;
    DWORD size;
};

// Adds an entry to the table; always returns true (for use in a static initialiser).
bool RegisterResource(const ResourceEntry* entry);
