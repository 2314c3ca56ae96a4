/* zimla: a compact XM module player.
 *
 * Either the player plays a song on the default audio output (PlayerStart),
 * or a program with an audio output of its own pulls the song's frames
 * (PlayerLoad, PlayerRender). Either way the song is 44,100 Hz, 16-bit
 * stereo and repeats without end. One song is held at a time: PlayerStart
 * and PlayerLoad each replace the song that the other holds. Do not call from
 * two threads at once, except PlayerPosition. */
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

/* Frames per second of every stream the player gives, 16-bit stereo. */
#define PLAYER_RATE 44100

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
