// Writes the first SECONDS seconds of an XM song, played in the full mode at
// RATE frames a second, to standard output as raw 16-bit stereo.
//   render_song SONG.xm RATE SECONDS > song.raw
#include <zimla.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) return std::fputs("usage: render_song SONG.xm RATE SECONDS > OUT.raw\n", stderr), 2;
    const zimla::Settings settings{.rate = std::atoi(argv[2]), .repeats = zimla::forever};
    auto opened = zimla::Player::open_file(argv[1], settings);
    if (!opened) return std::fprintf(stderr, "%s: %s\n", argv[1], zimla::error_text(opened.error())), 1;
    zimla::Player player = std::move(*opened);

    std::vector<std::int16_t> frames(2 * 1024);  // interleaved stereo
    for (long left = std::lround(std::atof(argv[3]) * settings.rate); left > 0;) {
        const std::size_t asked = std::min(left, 1024L);
        const std::int32_t written = player.render(std::span(frames.data(), 2 * asked));
        std::fwrite(frames.data(), 4, written, stdout);
        left -= written;
    }
    const zimla::Position reached = player.position();
    std::fprintf(stderr, "reached order %d, row %d\n", reached.order, reached.row);
}
