/* Pulls an XM song's frames the way a program with its own audio output
 * does, in pieces of one 10 ms callback each, and writes the first SECONDS
 * seconds to standard output as raw 16-bit stereo at 44,100 Hz, in the
 * compact mode, as `zimla render` writes them.
 *   pull_frames SONG.xm SECONDS > song.raw */
#include <stdio.h>
#include <stdlib.h>
#include <zimla.h>

enum { RATE = 44100, CALLBACK_FRAMES = RATE / 100 };

/* Reads a whole file into a block from malloc; null when it cannot. */
static void* ReadFile(const char* path, long* size) {
    FILE* file = fopen(path, "rb");
    void* bytes = NULL;
    if (file && fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0 &&
        (bytes = malloc((size_t)*size)) != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    if (file) fclose(file);
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 3) return fputs("usage: pull_frames SONG.xm SECONDS > OUT.raw\n", stderr), 2;
    long size = 0;
    void* song = ReadFile(argv[1], &size);
    if (!song) return fprintf(stderr, "cannot read %s\n", argv[1]), 1;
    ZimlaSettings settings = {.rate = RATE, .mode = ZIMLA_COMPACT, .repeats = -1}; /* -1: repeats without end */
    int32_t error = ZIMLA_OK;
    ZimlaPlayer* player = ZimlaOpen(song, (uintptr_t)size, &settings, &error);
    free(song); /* the player keeps its own copy of what it needs */
    if (!player) return fprintf(stderr, "cannot play %s: %s\n", argv[1], ZimlaErrorText(error)), 1;

    long left = (long)(atof(argv[2]) * RATE);
    int16_t frames[CALLBACK_FRAMES * 2];
    int status = 0;
    while (left > 0 && status == 0) {
        int32_t n = ZimlaRender(player, frames, left < CALLBACK_FRAMES ? (int32_t)left : CALLBACK_FRAMES);
        if (n == 0) break; /* a song that plays a set number of passes ends */
        if (fwrite(frames, 4, (size_t)n, stdout) != (size_t)n) status = 1;
        left -= n;
    }
    int32_t order, row;
    ZimlaPosition(player, &order, &row);
    fprintf(stderr, "reached order %d, row %d\n", (int)order, (int)row);
    ZimlaClose(player);
    return status;
}
