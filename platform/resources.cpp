// Resources of the program's own module, from the table that the linked-in
// resource sources fill at start-up. There is no other module: every lookup
// outside the program finds nothing.
#include "platform/resources.h"

#include <vector>

#include "platform/win32.h"

struct HINSTANCE__ {
    char unused;
};

namespace {
HINSTANCE__ ownModule;

// Built on first use, because resource sources register from their static
// initialisers, in an order the language leaves open.
std::vector<const ResourceEntry*>& Table() {
    static std::vector<const ResourceEntry*> table;
    return table;
}

bool IsOwnModule(HMODULE module) { return module == nullptr || module == &ownModule; }

const ResourceEntry* Entry(HRSRC resource) { return reinterpret_cast<const ResourceEntry*>(resource); }
}  // namespace

bool RegisterResource(const ResourceEntry* entry) {
    Table().push_back(entry);
    return true;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) { return moduleName ? nullptr : &ownModule; }

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    // Only integer identifiers and types are in the table; names find nothing.
    if (!IsOwnModule(module) || !IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) return nullptr;
    auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    auto typeId = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(type));
    for (const ResourceEntry* entry : Table())
        if (entry->id == id && entry->type == typeId)
            return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
    return nullptr;
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC resource) { return resource ? Entry(resource)->size : 0; }

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource) {
    return resource ? const_cast<unsigned char*>(Entry(resource)->data) : nullptr;
}

// A loaded resource is its bytes in place, so locking it only hands them out.
LPVOID WINAPI LockResource(HGLOBAL resourceData) { return resourceData; }
