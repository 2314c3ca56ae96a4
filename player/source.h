// The data source: the loader reads a song image through these operations,
// whether the image is a module resource or a block of memory. Each load has
// a source of its own, so that songs load on several threads at once.
#pragma once

#include <cstdint>

#include "loader/xm_loader.h"
#include "sequencer/mode.h"

struct SourceState {
    std::int32_t size;      // bytes in the image
    std::int32_t position;  // offset of the next byte to read; may lie past size
    const std::uint8_t* base;
    // PlayerStart's context as given: the module handle for the resource
    // source (size, 32 bits wide, cannot hold a handle).
    std::uintptr_t context;
};

struct SourceOps {
    const void* (*open)(SourceState* state, const void* source);
    void (*read)(SourceState* state, void* buffer, std::int32_t count);
    std::int32_t (*seek)(SourceState* state, std::int32_t offset, std::int32_t origin);
    void (*close)(SourceState* state, const void* value);
    std::int32_t (*size)(const SourceState* state);  // bytes in the image
};

// A source as the loader reads it: the operations its kind chose and their state.
struct Source {
    const SourceOps* ops;
    SourceState state;
};

extern const SourceOps resourceSourceOps;
extern const SourceOps memorySourceOps;

const void* SourceOpenResource(SourceState* state, const void* source);
const void* SourceOpenMemory(SourceState* state, const void* source);
void SourceRead(SourceState* state, void* buffer, std::int32_t count);
std::int32_t SourceSeek(SourceState* state, std::int32_t offset, std::int32_t origin);
void SourceClose(SourceState* state, const void* value);
std::int32_t SourceSize(const SourceState* state);

// Loads song from a source as PlayerStart names it: a kind below
// SOURCE_MEMORY is the resource source, SOURCE_MEMORY the memory source (a
// memory image is at most 2^31 - 1 bytes); the mode bits are not part of the
// kind; the loader reads pattern headers as the mode does. Opens, loads and
// closes. Returns LoadXm's result, NOT_XM for any other kind or a larger
// image; after a failure the caller releases the song (ReleaseSong), once it
// has read what it wants from the failed load.
LoadResult LoadFromSource(Song* song, const void* source, std::uintptr_t context, std::int32_t kind, PlayMode mode);

// Loads song from a source already open, the way the mode reads it (LoadXm
// with the mode's rules), for a source of the caller's own kind.
XmWalk LoadInMode(Song* song, Source* source, PlayMode mode);
