/* Pulls an XM song's frames the way a program with its own audio output
 * does, in pieces of one 10 ms callback each, and writes the first SECONDS
 * seconds to standard output as raw 16-bit stereo at 44,100 Hz.
 *   pull_frames SONG.xm SECONDS > song.raw */
#include <stdio.h>
#include <stdlib.h>
#include <zimla.h>

enum { CALLBACK_FRAMES = 441 };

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
    int loaded = song && PlayerLoad(song, (uintptr_t)size, 0);
    free(song); /* the player keeps its own copy of what it needs */
    if (!loaded) return fprintf(stderr, "cannot play %s\n", argv[1]), 1;

    long left = (long)(atof(argv[2]) * PLAYER_RATE);
    int16_t frames[CALLBACK_FRAMES * 2];
    while (left > 0) {
        int32_t n = PlayerRender(frames, left < CALLBACK_FRAMES ? (int32_t)left : CALLBACK_FRAMES);
        if (fwrite(frames, 4, (size_t)n, stdout) != (size_t)n) return 1;
        left -= n;
    }
    int32_t order, row;
    PlayerPosition(&order, &row);
    fprintf(stderr, "reached order %d, row %d\n", (int)order, (int)row);
    PlayerUnload();
    return 0;
}
