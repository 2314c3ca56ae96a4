// Draws the program's icon and writes it as a Windows .ico file with 16x16,
// 32x32 and 48x48 images: a letter Z on a rounded violet square, crossed by
// an amber waveform. Usage: make-icon OUT.ico
//
// The picture is described once in unit coordinates and sampled for each
// size, 8x8 samples per pixel for smooth edges, so the small images are the
// same drawing rather than separate artwork.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr std::array<int, 3> ICON_SIZES{16, 32, 48};
constexpr int SUBSAMPLES = 8;  // per pixel side

struct Colour {
    double r, g, b;
};

constexpr Colour BACKGROUND_TOP{0.33, 0.20, 0.62};
constexpr Colour BACKGROUND_BOTTOM{0.16, 0.09, 0.36};
constexpr Colour LETTER{0.97, 0.97, 1.00};
constexpr Colour WAVE{1.00, 0.70, 0.15};

double DistanceToSegment(double x, double y, double x0, double y0, double x1, double y1) {
    double dx = x1 - x0, dy = y1 - y0;
    double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

bool InsideRoundedSquare(double x, double y) {
    constexpr double margin = 0.03, radius = 0.2;
    double cx = std::clamp(x, margin + radius, 1 - margin - radius);
    double cy = std::clamp(y, margin + radius, 1 - margin - radius);
    return std::hypot(x - cx, y - cy) <= radius;
}

bool InsideLetter(double x, double y) {
    constexpr double left = 0.22, right = 0.78, top = 0.20, bottom = 0.80, bar = 0.13;
    bool topBar = x >= left && x <= right && y >= top && y <= top + bar;
    bool bottomBar = x >= left && x <= right && y >= bottom - bar && y <= bottom;
    bool diagonal = y >= top && y <= bottom &&
                    DistanceToSegment(x, y, right - 0.04, top + bar, left + 0.04, bottom - bar) <= 0.07;
    return topBar || bottomBar || diagonal;
}

// Distance across the waveform's centre line, or a large value beside it.
double WaveDistance(double x, double y) {
    constexpr double left = 0.10, right = 0.90, amplitude = 0.13;
    if (x < left || x > right) return 1;
    double phase = 2 * std::numbers::pi * 1.5 * (x - left) / (right - left);
    return std::abs(y - (0.5 - amplitude * std::sin(phase)));
}

// The colour at a point, and whether the point is inside the icon at all.
bool Paint(double x, double y, Colour* colour) {
    if (!InsideRoundedSquare(x, y)) return false;
    double wave = WaveDistance(x, y);
    // A thin seam of the background keeps the wave apart from the letter.
    if (wave <= 0.035) *colour = WAVE;
    else if (wave > 0.06 && InsideLetter(x, y)) *colour = LETTER;
    else
        *colour = {BACKGROUND_TOP.r + (BACKGROUND_BOTTOM.r - BACKGROUND_TOP.r) * y,
                   BACKGROUND_TOP.g + (BACKGROUND_BOTTOM.g - BACKGROUND_TOP.g) * y,
                   BACKGROUND_TOP.b + (BACKGROUND_BOTTOM.b - BACKGROUND_TOP.b) * y};
    return true;
}

std::uint8_t ToByte(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One image as the .ico file stores it: a BITMAPINFOHEADER whose height
// counts the colour rows and the mask rows, 32-bit BGRA rows from the bottom
// up with straight alpha, then the 1-bit AND mask (all clear: the alpha
// channel decides), each mask row padded to 4 bytes.
std::vector<std::uint8_t> DrawImage(int size) {
    int maskRowBytes = (size + 31) / 32 * 4;
    std::uint32_t pixelBytes = static_cast<std::uint32_t>(size * size * 4 + maskRowBytes * size);
    std::vector<std::uint8_t> image;
    PutLittleEndian(image, 40, 4);  // header size
    PutLittleEndian(image, static_cast<std::uint32_t>(size), 4);
    PutLittleEndian(image, static_cast<std::uint32_t>(2 * size), 4);
    PutLittleEndian(image, 1, 2);   // planes
    PutLittleEndian(image, 32, 2);  // bits per pixel
    PutLittleEndian(image, 0, 4);   // uncompressed
    PutLittleEndian(image, pixelBytes, 4);
    for (int i = 0; i < 4; ++i) PutLittleEndian(image, 0, 4);  // resolution and palette: unused

    for (int row = size - 1; row >= 0; --row) {
        for (int column = 0; column < size; ++column) {
            // Premultiplied sums, so edge pixels take the colour of what covers them.
            double r = 0, g = 0, b = 0, coverage = 0;
            for (int sy = 0; sy < SUBSAMPLES; ++sy) {
                for (int sx = 0; sx < SUBSAMPLES; ++sx) {
                    Colour colour;
                    double x = (column + (sx + 0.5) / SUBSAMPLES) / size;
                    double y = (row + (sy + 0.5) / SUBSAMPLES) / size;
                    if (!Paint(x, y, &colour)) continue;
                    r += colour.r;
                    g += colour.g;
                    b += colour.b;
                    coverage += 1;
                }
            }
            double alpha = coverage / (SUBSAMPLES * SUBSAMPLES);
            double scale = coverage > 0 ? 1 / coverage : 0;
            image.push_back(ToByte(b * scale));
            image.push_back(ToByte(g * scale));
            image.push_back(ToByte(r * scale));
            image.push_back(ToByte(alpha));
        }
    }
    image.resize(image.size() + static_cast<std::size_t>(maskRowBytes * size), 0);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make-icon OUT.ico\n");
        return 2;
    }
    std::vector<std::vector<std::uint8_t>> images;
    for (int size : ICON_SIZES) images.push_back(DrawImage(size));

    // The icon directory, then one 16-byte entry per image, then the images.
    std::vector<std::uint8_t> file;
    PutLittleEndian(file, 0, 2);  // reserved
    PutLittleEndian(file, 1, 2);  // type: icon
    PutLittleEndian(file, static_cast<std::uint32_t>(images.size()), 2);
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        PutLittleEndian(file, static_cast<std::uint32_t>(ICON_SIZES[i]), 1);  // width
        PutLittleEndian(file, static_cast<std::uint32_t>(ICON_SIZES[i]), 1);  // height
        PutLittleEndian(file, 0, 1);   // palette colours: none
        PutLittleEndian(file, 0, 1);   // reserved
        PutLittleEndian(file, 1, 2);   // planes
        PutLittleEndian(file, 32, 2);  // bits per pixel
        PutLittleEndian(file, static_cast<std::uint32_t>(images[i].size()), 4);
        PutLittleEndian(file, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
