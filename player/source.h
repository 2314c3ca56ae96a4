// The data source: the loader reads a song image through these operations,
// whether the image is a module resource or a block of memory.
#pragma once

#include <cstdint>

struct SourceOps {
    const void* (*open)(const void* source);
    void (*read)(void* buffer, std::int32_t count);
    std::int32_t (*seek)(std::int32_t offset, std::int32_t origin);
    void (*close)(const void* value);
};

struct SourceState {
    std::int32_t size;      // bytes in the image
    std::int32_t position;  // offset of the next byte to read; may lie past size
    const std::uint8_t* base;
    // PlayerStart's context as given: the module handle for the resource
    // source (size, 32 bits wide, cannot hold a handle).
    std::uintptr_t context;
};

extern SourceState sourceState;
extern SourceOps activeSource;
extern const SourceOps resourceSourceOps;
extern const SourceOps memorySourceOps;

const void* SourceOpenResource(const void* source);
const void* SourceOpenMemory(const void* source);
void SourceRead(void* buffer, std::int32_t count);
std::int32_t SourceSeek(std::int32_t offset, std::int32_t origin);
void SourceClose(const void* value);
