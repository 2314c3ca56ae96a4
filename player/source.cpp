// The two data sources. Both read an image in place through one position;
// they differ only in how the image is found.
#include "player/source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "loader/xm_loader.h"
#include "platform/win32.h"
#include "zimla.h"

const SourceOps resourceSourceOps{SourceOpenResource, SourceRead, SourceSeek, SourceClose, SourceSize};
const SourceOps memorySourceOps{SourceOpenMemory, SourceRead, SourceSeek, SourceClose, SourceSize};

namespace {
// Positions are worked out in 64 bits and kept within the 32-bit range, so
// hostile offsets and counts can neither overflow nor point outside the image.
std::int32_t ClampPosition(std::int64_t position) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        position, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

const void* SourceOpenResource(SourceState* state, const void* source) {
    state->position = 0;
    HMODULE module = reinterpret_cast<HMODULE>(state->context);
    HRSRC resource = FindResourceA(module, static_cast<LPCSTR>(source), RT_RCDATA);
    state->size = static_cast<std::int32_t>(SizeofResource(module, resource));
    state->base = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, resource)));
    return state->base;
}

const void* SourceOpenMemory(SourceState* state, const void* source) {
    state->base = static_cast<const std::uint8_t*>(source);
    return nullptr;
}

void SourceRead(SourceState* state, void* buffer, std::int32_t count) {
    std::int64_t n = std::min<std::int64_t>(count, std::int64_t{state->size} - state->position);
    // Nothing is copied from before the image either: a position below 0 can
    // only come from a hostile seek.
    if (n < 0 || state->position < 0) return;
    if (n > 0) std::memcpy(buffer, state->base + state->position, static_cast<std::size_t>(n));
    state->position = ClampPosition(std::int64_t{state->position} + count);
}

std::int32_t SourceSeek(SourceState* state, std::int32_t offset, std::int32_t origin) {
    std::int64_t position = origin == 0 ? offset : std::int64_t{state->position} + offset;
    state->position = ClampPosition(std::min<std::int64_t>(position, state->size));
    return state->position;
}

void SourceClose(SourceState*, const void*) {}

std::int32_t SourceSize(const SourceState* state) { return state->size; }

LoadResult LoadFromSource(Song* song, const void* source, std::uintptr_t context, std::int32_t kind, PlayMode mode) {
    Source from{};
    if (kind < SOURCE_MEMORY) from.ops = &resourceSourceOps;
    else if (kind == SOURCE_MEMORY && context <= std::numeric_limits<std::int32_t>::max()) from.ops = &memorySourceOps;
    else return LoadResult::NOT_XM;
    from.state.size = static_cast<std::int32_t>(context);
    from.state.context = context;
    const void* opened = from.ops->open(&from.state, source);
    const LoadResult result = LoadInMode(song, &from, mode).result;
    from.ops->close(&from.state, opened);
    return result;
}

XmWalk LoadInMode(Song* song, Source* source, PlayMode mode) {
    const ModeOps* ops = ModeOpsOf(mode);
    return LoadXm(song, source, ops->patternHeaders, ops->onePointEnvelopes);
}
