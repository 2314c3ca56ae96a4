// Reading a song image: only as far as the loader reaches into it.
//
// The file is read while the loader's walk (loader/xm_walk.h) goes over its
// structures, so reading stops where the song ends: a file that is not an XM
// song is refused after its first bytes, and a song followed by endless bytes
// (a device, a pipe) costs no more than the song. The same walk tells where
// a cut file ends inside the song, which render and play report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "tools/zimla_tool.h"

namespace {

// The player takes an image's size as a signed 32-bit count.
constexpr std::int64_t MAX_IMAGE_BYTES = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t READ_CHUNK = 65536;

// The image filled from a descriptor on demand, up to MAX_IMAGE_BYTES.
struct FileFill {
    int fd;
    std::vector<std::uint8_t>& bytes;
    // The file's size where it is known, so that the image is read into one
    // block of that size and never grows by copying; otherwise the limit.
    std::int64_t size = MAX_IMAGE_BYTES;
    bool atEnd = false;
    int error = 0;

    // Makes the image hold its first `end` bytes, or as many as the file has;
    // true when it holds them.
    bool Fill(std::int64_t end) {
        end = std::min(end, MAX_IMAGE_BYTES);
        while (static_cast<std::int64_t>(bytes.size()) < end && !atEnd && error == 0) {
            std::size_t have = bytes.size();
            std::int64_t want = std::max(READ_CHUNK, end - static_cast<std::int64_t>(have));
            want = std::min(want, size - static_cast<std::int64_t>(have));
            bytes.resize(have + static_cast<std::size_t>(want));
            ssize_t n = read(fd, bytes.data() + have, static_cast<std::size_t>(want));
            bytes.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno != EINTR) error = errno;
            if (n == 0) atEnd = true;
        }
        return static_cast<std::int64_t>(bytes.size()) >= end;
    }
};

// The walk's input: the file read as far as the walk asks.
void ReadAt(void* context, std::int64_t offset, void* buffer, std::int32_t count) {
    FileFill* file = static_cast<FileFill*>(context);
    file->Fill(offset + count);
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    const std::int64_t size = static_cast<std::int64_t>(file->bytes.size());
    if (offset < size)
        std::memcpy(buffer, file->bytes.data() + offset, static_cast<std::size_t>(std::min<std::int64_t>(count, size - offset)));
}

std::int64_t ReachOf(void* context, std::int64_t end) {
    FileFill* file = static_cast<FileFill*>(context);
    file->Fill(end);
    return std::min(end, static_cast<std::int64_t>(file->bytes.size()));
}

// True when the file holds at least one more byte.
bool MoreFollows(FileFill& file) {
    std::uint8_t byte;
    for (;;) {
        ssize_t n = read(file.fd, &byte, 1);
        if (n >= 0 || errno != EINTR) return n > 0;
    }
}

}  // namespace

bool ReadSongFile(const char* path, PlayMode mode, SongImage* image) {
    bool standardInput = std::strcmp(path, "-") == 0;
    image->label = standardInput ? "standard input" : path;
    image->bytes.clear();
    image->cutInside = XmPart::NONE;
    int fd = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Complain(image->label + ": " + std::strerror(errno));
    struct stat status;
    const bool known = fstat(fd, &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
        if (!standardInput) close(fd);
        return Complain(image->label + ": is a directory");
    }
    FileFill file{fd, image->bytes};
    if (known && S_ISREG(status.st_mode)) {
        file.size = std::min<std::int64_t>(status.st_size, MAX_IMAGE_BYTES);
        image->bytes.reserve(static_cast<std::size_t>(file.size));
    }
    const XmWalk walk = WalkXm({&file, ReadAt, ReachOf}, PatternHeadersOf(mode), {});
    image->cutInside = walk.cutInside;
    image->cutIndex = walk.cutIndex;
    const std::int64_t reach = walk.reach;
    file.Fill(reach);
    // The player cannot hold more, and the file goes on.
    bool tooLarge = reach > MAX_IMAGE_BYTES && file.error == 0 &&
                    static_cast<std::int64_t>(image->bytes.size()) == MAX_IMAGE_BYTES && MoreFollows(file);
    if (!standardInput) close(fd);
    if (file.error != 0) return Complain(image->label + ": " + std::strerror(file.error));
    if (tooLarge) return Complain(image->label + ": too large for an XM song");
    image->bytes.shrink_to_fit();
    return true;
}

std::string Truncation(const SongImage& image) {
    const std::string instrument = "instrument " + std::to_string(image.cutIndex + 1);
    std::string part;
    switch (image.cutInside) {
        case XmPart::NONE: return "";
        case XmPart::HEADER: part = "its header"; break;
        case XmPart::PATTERN: part = "pattern " + std::to_string(image.cutIndex); break;
        case XmPart::INSTRUMENT_HEADER: part = instrument + "'s header"; break;
        case XmPart::SAMPLE_DATA: part = instrument + "'s sample data"; break;
    }
    return "the file ends inside " + part + ", at byte " + std::to_string(image.bytes.size());
}
