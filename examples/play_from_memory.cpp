// Plays an XM song from memory until Enter is pressed.
#include <zimla.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return std::fputs("usage: play_from_memory SONG.xm\n", stderr), 2;
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<char> song{std::istreambuf_iterator<char>(file), {}};
    // The player copies the song, so `song` could be released right away.
    if (!PlayerStart(song.data(), song.size(), SOURCE_MEMORY)) return std::fputs("cannot play it\n", stderr), 1;
    std::puts("Playing; press Enter to stop.");
    std::getchar();
    PlayerStart(nullptr, 0, 0);
}
