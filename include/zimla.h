/* zimla: a compact XM module player.
 *
 * A program opens a player for each song it plays (ZimlaOpen) and pulls the
 * song's frames from it at the rate and in the sample format it wants
 * (ZimlaRender, ZimlaRenderFloat). Players are independent: several may be
 * open at once and render on different threads, each used by one thread at
 * a time.
 *
 * The one-song form: the player plays a song on the default audio output
 * (PlayerStart), or a program pulls one song's frames (PlayerLoad,
 * PlayerRender), at 44,100 Hz, 16-bit stereo, repeating without end. It
 * holds one song: PlayerStart and PlayerLoad each replace the song that the
 * other holds. Do not call it from two threads at once, except
 * PlayerPosition. */
#ifndef ZIMLA_H
#define ZIMLA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The song is resource `source` (an integer identifier below 65536, or a
 * name) of type RT_RCDATA in the module whose handle is `context`. Every
 * negative kind means the same. */
#define SOURCE_RESOURCE 0
/* The song is the XM image at address `source`, `context` bytes long. The
 * image is read in place during the call only; the player keeps its own copy
 * of what it needs, so the image may be released afterwards. */
#define SOURCE_MEMORY 1
/* Or'ed into a source kind of 0 or more: play every XM command as
 * Fasttracker 2 plays it. Without it the player's compact command set plays
 * (notes, instruments, the volume column, speed and tempo, pattern loops,
 * note delays, key-off, the volume envelope and auto-vibrato). */
#define PLAYER_FULL 0x100

/* Frames per second of the one-song form's stream, 16-bit stereo. */
#define PLAYER_RATE 44100

typedef struct ZimlaPlayer ZimlaPlayer;

#define ZIMLA_FULL 0    /* every XM command as Fasttracker 2 plays it */
#define ZIMLA_COMPACT 1 /* the player's compact command set, as PlayerStart plays */

/* The output rates a player renders at, in frames per second. */
#define ZIMLA_LOWEST_RATE 8000
#define ZIMLA_HIGHEST_RATE 192000

/* How samples are read between their values. */
#define ZIMLA_LINEAR 0 /* linearly, as the tracker does: the player's own sound */
#define ZIMLA_CUBIC 1  /* a four-point cubic spline, smoother, for listening */
#define ZIMLA_SINC 2   /* a sixteen-point windowed sinc, cleaner still, for listening */

/* The widest stereo separation, in percent (100 as written), and
 * ZimlaSettings' separation for none: every channel in the centre. */
#define ZIMLA_WIDEST_SEPARATION 200
#define ZIMLA_MONO (-1)

/* A zero-filled record asks for the defaults. */
typedef struct ZimlaSettings {
    int32_t rate;          /* frames per second, ZIMLA_LOWEST_RATE..ZIMLA_HIGHEST_RATE; 0 means 44100 */
    int32_t mode;          /* ZIMLA_FULL (0) or ZIMLA_COMPACT */
    int32_t repeats;       /* passes after the first: 0 plays once, -1 repeats without end */
    int32_t separation;    /* stereo separation in percent, 1..ZIMLA_WIDEST_SEPARATION or ZIMLA_MONO;
                              0 means 100, as written */
    int32_t interpolation; /* ZIMLA_LINEAR (0), ZIMLA_CUBIC or ZIMLA_SINC */
} ZimlaSettings;

/* Why ZimlaOpen gave no player. */
#define ZIMLA_OK 0
#define ZIMLA_ERROR_NOT_XM 1       /* the image is not an XM module */
#define ZIMLA_ERROR_CUT_SHORT 2    /* the image ends before anything in it plays */
#define ZIMLA_ERROR_OUT_OF_RANGE 3 /* a value the player cannot hold: channels, samples */
#define ZIMLA_ERROR_NO_MEMORY 4    /* not enough memory for the song */
#define ZIMLA_ERROR_SETTINGS 5     /* a setting out of its range */
#define ZIMLA_ERROR_TOO_LARGE 6    /* an image of 2 GB or more */

/* Opens a player on the XM image at `image`, `size` bytes long, read during
 * the call only; null settings mean all defaults (44,100 Hz, the full mode,
 * one pass, the stereo width as written, linear interpolation). Returns the player, or null with the reason in *error (when
 * error is not null; ZIMLA_OK on success). */
ZimlaPlayer* ZimlaOpen(const void* image, uintptr_t size, const ZimlaSettings* settings, int32_t* error);

/* Writes the next `frames` frames to `out`, interleaved stereo, left first,
 * and returns the frames written: fewer than asked once the last pass ends,
 * then 0. However the calls are split, the stream is the same. */
int32_t ZimlaRender(ZimlaPlayer* player, int16_t* out, int32_t frames);

/* The same stream as floats before their 16-bit conversion, 1.0 at 16-bit
 * full scale: x 32768 and converted as the player converts (halves to even,
 * clamped), they are ZimlaRender's samples. Not clipped. */
int32_t ZimlaRenderFloat(ZimlaPlayer* player, float* out, int32_t frames);

/* The order and row the frames written last have reached: the song's
 * position at the end of the block that holds the last frame written, 0 and
 * 0 before the first. May be called from another thread while the player
 * renders; a null pointer is skipped. */
void ZimlaPosition(const ZimlaPlayer* player, int32_t* order, int32_t* row);

/* Seconds of one pass in the player's mode, exact to the frame, as a player
 * opened to play once renders; -1 for a song whose pass does not end within
 * an hour (an endless pattern loop). */
double ZimlaDuration(ZimlaPlayer* player);

/* Where the song goes on after a pass: the order and row its next pass
 * starts at. */
void ZimlaRestart(ZimlaPlayer* player, int32_t* order, int32_t* row);

/* Moves playback so that the next frame written is frame round(seconds x
 * rate) of the stream a player opened with the same settings gives from its
 * start, with every voice, envelope and slide as it would be there. Returns
 * 1, or 0 for a time past the end of the last pass (nothing more plays) or
 * below 0 (nothing changes). */
int32_t ZimlaSeekTime(ZimlaPlayer* player, double seconds);

/* Moves playback to the time the first pass first reaches `row` of order
 * position `order`; a row the pass never reaches plays from there with
 * silent channels, as a tracker's play-from-here. Returns 1, or 0 for an
 * order or row the song does not have (nothing changes). */
int32_t ZimlaSeekOrder(ZimlaPlayer* player, int32_t order, int32_t row);

/* The passes to play after the current one: 0 ends with it, -1 repeats
 * without end. A player whose last pass had ended plays on. */
void ZimlaSetRepeats(ZimlaPlayer* player, int32_t repeats);

/* The stereo separation, in percent of the width the song pans to: 0 plays
 * every channel in the centre, 100 as written, 200 twice as far from the
 * centre (held at the sides). Heard from the next tick on, ramped as a
 * change of panning is. Returns ZIMLA_OK, or ZIMLA_ERROR_SETTINGS for a
 * percent outside 0..ZIMLA_WIDEST_SEPARATION or a null player (nothing changes). */
int32_t ZimlaSetSeparation(ZimlaPlayer* player, int32_t percent);

/* How samples are read between their values from the next block mixed on:
 * ZIMLA_LINEAR, ZIMLA_CUBIC or ZIMLA_SINC; each gives the same bytes on
 * every processor. Returns ZIMLA_OK, or ZIMLA_ERROR_SETTINGS for another
 * kind or a null player (nothing changes). */
int32_t ZimlaSetInterpolation(ZimlaPlayer* player, int32_t kind);

/* Silences channel `channel` (0..31) when `muted` is not 0, or lets it be
 * heard again; a muted channel plays on unheard, so that it comes back where
 * the song is. The channels rendered each alone add up to the mix. */
void ZimlaMute(ZimlaPlayer* player, int32_t channel, int32_t muted);

#define ZIMLA_NEXT_ROW 0    /* a queued jump is taken at the next row */
#define ZIMLA_PATTERN_END 1 /* ... where the current pattern ends */

/* Queues a jump to the first row of order position `order`, taken as a
 * pattern jump at the boundary `when` names, the voices sounding on; one at a
 * time, the last call wins, and a negative order drops it. Returns 1, or 0
 * for an order past the song's length or an unknown `when`. */
int32_t ZimlaQueueOrder(ZimlaPlayer* player, int32_t order, int32_t when);

typedef struct ZimlaChannelState {
    int32_t note;       /* the cell's note on the row heard: 1..96, 97 key-off, 0 none */
    int32_t instrument; /* the cell's instrument, 1..128, 0 none */
    int32_t volume;     /* the level heard, 0..64 at the song's full volume (more when a sample's is) */
    int32_t panning;    /* where it is heard, 0 fully left .. 255 fully right */
} ZimlaChannelState;

typedef struct ZimlaState {
    int32_t order, pattern, row, tick, speed, bpm;
    int32_t channels;    /* channels the song plays; channel[] holds as many */
    int32_t queuedOrder; /* the jump ZimlaQueueOrder queued, -1 none */
    double seconds;      /* the stream's time at the end of that block */
    ZimlaChannelState channel[32];
} ZimlaState;

/* The state heard: at the end of the block that holds the last frame
 * written. May be called from another thread while the player renders. */
void ZimlaGetState(const ZimlaPlayer* player, ZimlaState* state);

/* One cell of a pattern, as the song holds it (for pattern views). */
typedef struct ZimlaCell {
    uint8_t note, instrument, volume, effect, parameter;
} ZimlaCell;

/* Fills *cell with row `row`, channel `channel` of pattern `pattern`;
 * returns 1, or 0 where the song has no such cell. */
int32_t ZimlaGetCell(const ZimlaPlayer* player, int32_t pattern, int32_t row, int32_t channel, ZimlaCell* cell);

/* Releases the player and its song; a null player is ignored. */
void ZimlaClose(ZimlaPlayer* player);

/* One line of text for an error code. */
const char* ZimlaErrorText(int32_t error);

/* Stops whatever plays, then, when `source` is not null, loads the song,
 * renders its first two seconds and starts playback. Returns the address of
 * the player's output device handle (the same at every start) on success,
 * and null after a stop-only call or when the song cannot be played. */
void* PlayerStart(const void* source, uintptr_t context, int32_t sourceKind);

/* Stops whatever plays, then loads the XM image at `image`, `size` bytes long
 * (read during the call only), for PlayerRender; `flags` is 0 or PLAYER_FULL.
 * Returns 1, or 0 when the song cannot be played or a flag is unknown. */
int32_t PlayerLoad(const void* image, uintptr_t size, int32_t flags);

/* Writes the loaded song's next `frames` frames to `out`, left sample first.
 * However the calls are split, the frames are the stream PlayerStart sends to
 * the audio output. Returns the frames written: 0 when no song is loaded or
 * `frames` is not positive. */
int32_t PlayerRender(int16_t* out, int32_t frames);

/* The order and row PlayerRender's output has reached: the song's position at
 * the end of the 20 ms block that holds the last frame written, 0 and 0
 * before the first. May be called from another thread while PlayerRender
 * runs; a null pointer is skipped. */
void PlayerPosition(int32_t* order, int32_t* row);

/* Releases the song PlayerLoad loaded; nothing else. */
void PlayerUnload(void);

#ifdef __cplusplus
}
#endif

#endif
