// The WebAssembly module's entry points, for the page's audio worklet: the
// player handles, with the buffers inside the module's own memory, which is
// all that JavaScript can hand the module. One instance holds any number of
// players; a handle is the player's address, 0 for none. It imports only the
// notice that its memory grew; JavaScript calls the C library's _initialize
// first.
#include <cstdint>
#include <cstdlib>

#include "loader/song.h"
#include "zimla.h"

#define ZIMLA_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {
// The most frames one zimla_render call gives; the worklet asks for 128.
constexpr std::int32_t MAX_FRAMES = 4096;
// Shared by every player: each render's frames are read before the next.
std::int16_t frames[MAX_FRAMES * 2];
char songName[SONG_NAME_SIZE + 1];
std::int32_t lastError = ZIMLA_OK;
}  // namespace

// Room for a song image of `size` bytes, for zimla_open to take; null, with
// the error for zimla_error, when the memory cannot grow that far.
ZIMLA_EXPORT("zimla_image") void* WebImage(std::uint32_t size) {
    void* image = std::malloc(size ? size : 1);
    lastError = image ? ZIMLA_OK : ZIMLA_ERROR_NO_MEMORY;
    return image;
}

// Opens a player on the image from zimla_image, in the full mode when `full`
// is not 0, at `rate` frames a second (0: the player's default), repeating
// without end, and releases the image. Returns the handle, or 0 with the
// error for zimla_error.
ZIMLA_EXPORT("zimla_open")
ZimlaPlayer* WebOpen(std::uint8_t* image, std::uint32_t size, std::int32_t full, std::int32_t rate) {
    SongNameOf(image, size, songName);
    const ZimlaSettings settings{rate, full ? ZIMLA_FULL : ZIMLA_COMPACT, -1};
    ZimlaPlayer* player = ZimlaOpen(image, size, &settings, &lastError);
    std::free(image);
    return player;
}

// Why the last zimla_image or zimla_open gave nothing, and its one line of text.
ZIMLA_EXPORT("zimla_error") std::int32_t WebError() { return lastError; }
ZIMLA_EXPORT("zimla_error_text") const char* WebErrorText(std::int32_t error) { return ZimlaErrorText(error); }

// The name of the song opened last, zero-terminated.
ZIMLA_EXPORT("zimla_name") const char* WebName() { return songName; }

// Renders up to MAX_FRAMES of the player's frames into zimla_frames; returns
// how many.
ZIMLA_EXPORT("zimla_render") std::int32_t WebRender(ZimlaPlayer* player, std::int32_t count) {
    return ZimlaRender(player, frames, count < MAX_FRAMES ? count : MAX_FRAMES);
}
ZIMLA_EXPORT("zimla_frames") const std::int16_t* WebFrames() { return frames; }

// The order and row the player's frames rendered last have reached.
ZIMLA_EXPORT("zimla_order") std::int32_t WebOrder(const ZimlaPlayer* player) {
    std::int32_t order;
    ZimlaPosition(player, &order, nullptr);
    return order;
}
ZIMLA_EXPORT("zimla_row") std::int32_t WebRow(const ZimlaPlayer* player) {
    std::int32_t row;
    ZimlaPosition(player, nullptr, &row);
    return row;
}

ZIMLA_EXPORT("zimla_close") void WebClose(ZimlaPlayer* player) { ZimlaClose(player); }
