// The WebAssembly module's entry points, for the npm package's JavaScript
// (web/package/zimla.js): the player handles and their controls, with the
// buffers inside the module's own memory, which is all that JavaScript can
// hand the module. One instance holds any number of players; a handle is the
// player's address, 0 for none, for which every call does nothing. It
// imports only the notice that its memory grew; JavaScript calls the C
// library's _initialize first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "loader/song.h"
#include "zimla.h"

#define ZIMLA_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace {
// The most frames one render call gives; the worklet asks for 128.
constexpr std::int32_t MAX_FRAMES = 4096;
// Shared by every player and both sample formats: each render's frames are
// read before the next.
alignas(float) std::byte frames[MAX_FRAMES * 2 * sizeof(float)];
ZimlaState state;
ZimlaCell cell;
std::int32_t restart[2];
char songName[SONG_NAME_SIZE + 1];
std::int32_t lastError = ZIMLA_OK;

// zimla.js reads the state record at these offsets.
static_assert(offsetof(ZimlaState, queuedOrder) == 28 && offsetof(ZimlaState, seconds) == 32 &&
              offsetof(ZimlaState, channel) == 40 && sizeof(ZimlaChannelState) == 16);
// ... and a cell as five bytes in this order.
static_assert(offsetof(ZimlaCell, volume) == 2 && offsetof(ZimlaCell, parameter) == 4 && sizeof(ZimlaCell) == 5);

std::int32_t Frames(std::int32_t count) { return count < MAX_FRAMES ? count : MAX_FRAMES; }
}  // namespace

// Room for a song image of `size` bytes, for zimla_open to take; null, with
// the error for zimla_error, when the memory cannot grow that far.
ZIMLA_EXPORT("zimla_image") void* WebImage(std::uint32_t size) {
    void* image = std::malloc(size ? size : 1);
    lastError = image ? ZIMLA_OK : ZIMLA_ERROR_NO_MEMORY;
    return image;
}

// Opens a player on the image from zimla_image with the settings ZimlaOpen
// takes, and releases the image. Returns the handle, or 0 with the error for
// zimla_error.
ZIMLA_EXPORT("zimla_open")
ZimlaPlayer* WebOpen(std::uint8_t* image, std::uint32_t size, std::int32_t mode, std::int32_t rate,
                     std::int32_t repeats) {
    SongNameOf(image, size, songName);
    const ZimlaSettings settings{.rate = rate, .mode = mode, .repeats = repeats, .separation = 0, .interpolation = ZIMLA_LINEAR};
    ZimlaPlayer* player = ZimlaOpen(image, size, &settings, &lastError);
    std::free(image);
    return player;
}

// Why the last zimla_image or zimla_open gave nothing, and its one line of text.
ZIMLA_EXPORT("zimla_error") std::int32_t WebError() { return lastError; }
ZIMLA_EXPORT("zimla_error_text") const char* WebErrorText(std::int32_t error) { return ZimlaErrorText(error); }

// The name of the song opened last, zero-terminated.
ZIMLA_EXPORT("zimla_name") const char* WebName() { return songName; }

// Render up to MAX_FRAMES of the player's frames into zimla_frames, as
// 16-bit samples or as floats; return how many.
ZIMLA_EXPORT("zimla_render") std::int32_t WebRender(ZimlaPlayer* player, std::int32_t count) {
    return ZimlaRender(player, reinterpret_cast<std::int16_t*>(frames), Frames(count));
}
ZIMLA_EXPORT("zimla_render_float") std::int32_t WebRenderFloat(ZimlaPlayer* player, std::int32_t count) {
    return ZimlaRenderFloat(player, reinterpret_cast<float*>(frames), Frames(count));
}
ZIMLA_EXPORT("zimla_frames") const std::byte* WebFrames() { return frames; }

// The order and row the player's frames rendered last have reached, without
// the whole state, for the audio thread.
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

// The player's state, in a record shared by every player.
ZIMLA_EXPORT("zimla_state") const ZimlaState* WebState(const ZimlaPlayer* player) {
    ZimlaGetState(player, &state);
    return &state;
}

// One cell of a pattern, in a record shared by every player; null where the
// song has no such cell.
ZIMLA_EXPORT("zimla_cell")
const ZimlaCell* WebCell(const ZimlaPlayer* player, std::int32_t pattern, std::int32_t row, std::int32_t channel) {
    return ZimlaGetCell(player, pattern, row, channel, &cell) ? &cell : nullptr;
}

// The controls, as the C interface has them.
ZIMLA_EXPORT("zimla_duration") double WebDuration(ZimlaPlayer* player) { return ZimlaDuration(player); }
// The order and row the song goes on from after a pass, in a record shared
// by every player.
ZIMLA_EXPORT("zimla_restart") const std::int32_t* WebRestart(ZimlaPlayer* player) {
    ZimlaRestart(player, &restart[0], &restart[1]);
    return restart;
}
ZIMLA_EXPORT("zimla_seek_time") std::int32_t WebSeekTime(ZimlaPlayer* player, double seconds) {
    return ZimlaSeekTime(player, seconds);
}
ZIMLA_EXPORT("zimla_seek_order") std::int32_t WebSeekOrder(ZimlaPlayer* player, std::int32_t order, std::int32_t row) {
    return ZimlaSeekOrder(player, order, row);
}
ZIMLA_EXPORT("zimla_set_repeats") void WebSetRepeats(ZimlaPlayer* player, std::int32_t repeats) {
    ZimlaSetRepeats(player, repeats);
}
ZIMLA_EXPORT("zimla_set_separation") std::int32_t WebSetSeparation(ZimlaPlayer* player, std::int32_t percent) {
    return ZimlaSetSeparation(player, percent);
}
ZIMLA_EXPORT("zimla_set_interpolation") std::int32_t WebSetInterpolation(ZimlaPlayer* player, std::int32_t kind) {
    return ZimlaSetInterpolation(player, kind);
}
ZIMLA_EXPORT("zimla_mute") void WebMute(ZimlaPlayer* player, std::int32_t channel, std::int32_t muted) {
    ZimlaMute(player, channel, muted);
}
ZIMLA_EXPORT("zimla_queue_order") std::int32_t WebQueueOrder(ZimlaPlayer* player, std::int32_t order, std::int32_t when) {
    return ZimlaQueueOrder(player, order, when);
}

ZIMLA_EXPORT("zimla_close") void WebClose(ZimlaPlayer* player) { ZimlaClose(player); }
