// Writes the demo song. Placeholder tune until the composed song lands.
#include <cmath>
#include <cstdio>

#include "tools/xm_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo-song OUT.xm\n");
        return 2;
    }
    xm::SampleSpec wave;
    wave.is16Bit = true;
    for (int i = 0; i < 50; ++i) wave.values.push_back(static_cast<int>(std::lround(12000 * std::sin(i * 2 * M_PI / 50))));
    wave.loopType = LOOP_FORWARD;
    wave.loopLength = 50;
    wave.relativeNote = 24;

    xm::SongSpec song;
    song.channels = 4;
    song.instruments.push_back(xm::SingleSampleInstrument(wave));
    xm::PatternSpec pattern;
    const std::uint8_t melody[] = {49, 53, 56, 61, 56, 53};
    for (int row = 0; row < 64; row += 4)
        xm::SetCell(pattern, song.channels, row, 0, {melody[(row / 4) % 6], 1, 0x30, 0, 0});
    song.patterns.push_back(pattern);

    std::vector<std::uint8_t> bytes = xm::WriteXm(song);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
