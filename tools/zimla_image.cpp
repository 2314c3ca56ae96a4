// Reading a song file: only as far as the loader reaches into it.
//
// The file is read while the loader's walk (loader/xm_walk.h) goes over its
// structures, so reading stops where the song ends: a file that is not an XM
// song is refused after its first bytes, and a song followed by endless bytes
// (a device, a pipe) costs no more than the song. The same walk tells where
// a cut file ends inside the song, which render and play report.
//
// A regular file can be loaded in place, read a chunk at a time as the
// loader asks, so that no image of it is held beside the song; a pipe or a
// device cannot be read twice, so its image is held while the song loads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "player/source.h"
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

// A regular file read in place through the loader's source: short reads (the
// headers, the cells) come from one chunk of the file held at a time, long
// ones (a sample's data) go straight into the loader's buffer.
constexpr std::int32_t CHUNK_BYTES = 4096;
struct FileChunk {
    int fd;
    std::int64_t base;          // the file offset the song starts at
    std::int64_t start = 0;     // the song offset of bytes[0]
    std::int32_t held = 0;      // bytes of the chunk read
    int error = 0;
    std::uint8_t bytes[CHUNK_BYTES];
};

// Reads up to count bytes from the song's offset; returns how many it read,
// fewer where the file ends or a read fails. (Windows has no pread; the
// descriptor is this reader's alone.)
std::int64_t ReadFully(FileChunk* file, std::int64_t offset, std::uint8_t* buffer, std::int64_t count) {
    if (lseek(file->fd, static_cast<off_t>(file->base + offset), SEEK_SET) < 0) file->error = errno;
    std::int64_t done = 0;
    while (done < count && file->error == 0) {
        const auto n = read(file->fd, buffer + done, static_cast<unsigned>(std::min<std::int64_t>(count - done, 1 << 30)));
        if (n < 0 && errno != EINTR) file->error = errno;
        if (n == 0) break;
        done += std::max<decltype(n)>(n, 0);
    }
    return done;
}

const void* OpenFileSource(SourceState* state, const void*) {
    state->position = 0;
    return nullptr;
}

// As the memory source reads, from the file: bytes past its end are left as
// they are, and the position moves by the count.
void ReadFileSource(SourceState* state, void* buffer, std::int32_t count) {
    FileChunk* file = reinterpret_cast<FileChunk*>(state->context);
    const std::int64_t offset = state->position;
    const std::int64_t n = std::min<std::int64_t>(count, std::int64_t{state->size} - offset);
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    if (offset >= 0 && n > CHUNK_BYTES) {
        ReadFully(file, offset, out, n);
    } else if (offset >= 0 && n > 0) {
        if (offset < file->start || offset + n > file->start + file->held) {
            file->start = offset;
            file->held = static_cast<std::int32_t>(ReadFully(file, offset, file->bytes, std::min<std::int64_t>(CHUNK_BYTES, state->size - offset)));
        }
        const std::int64_t have = std::min<std::int64_t>(n, file->start + file->held - offset);
        if (have > 0) std::memcpy(out, file->bytes + (offset - file->start), static_cast<std::size_t>(have));
    }
    state->position = static_cast<std::int32_t>(std::min<std::int64_t>(offset + count, MAX_IMAGE_BYTES));
}

const SourceOps fileSourceOps{OpenFileSource, ReadFileSource, SourceSeek, SourceClose, SourceSize};

// True when the file holds at least one more byte.
bool MoreFollows(FileFill& file) {
    std::uint8_t byte;
    for (;;) {
        ssize_t n = read(file.fd, &byte, 1);
        if (n >= 0 || errno != EINTR) return n > 0;
    }
}

// Where the file's reading stands: the start of a file opened here, or
// wherever standard input was left.
std::int64_t OffsetOf(int fd) { return std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0); }

void CloseSongFile(int fd) {
    if (fd != STDIN_FILENO) close(fd);
}

// Opens the song's file, "-" for standard input, and names it in the image;
// -1, with the reason told, when it cannot be read.
int OpenSongFile(const char* path, SongImage* image, struct stat* status) {
    const bool standardInput = std::strcmp(path, "-") == 0;
    image->label = standardInput ? "standard input" : path;
    image->bytes.clear();
    image->cutInside = XmPart::NONE;
    image->held = 0;
    int fd = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Complain(image->label + ": " + std::strerror(errno)), -1;
    if (fstat(fd, status) != 0) status->st_mode = 0;
    if (S_ISDIR(status->st_mode)) {
        CloseSongFile(fd);
        return Complain(image->label + ": is a directory"), -1;
    }
    return fd;
}

// Reads the image from the open file as far as the walk reaches.
bool ReadImage(int fd, const struct stat& status, PlayMode mode, SongImage* image) {
    FileFill file{fd, image->bytes};
    if (S_ISREG(status.st_mode)) {
        file.size = std::clamp<std::int64_t>(status.st_size - OffsetOf(fd), 0, MAX_IMAGE_BYTES);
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
    if (file.error != 0) return Complain(image->label + ": " + std::strerror(file.error));
    if (tooLarge) return Complain(image->label + ": too large for an XM song");
    image->bytes.shrink_to_fit();
    image->held = static_cast<std::int64_t>(image->bytes.size());
    return true;
}

// A load in place: a song, a refusal (the file is left where the song
// starts), or a failure already told (a read error, a song too large).
enum class InPlace : std::uint8_t { LOADED, REFUSED, FAILED };

// Loads the song from a regular file read in place.
InPlace LoadInPlace(ZimlaPlayer* player, int fd, const struct stat& status, PlayMode mode, SongImage* image) {
    FileChunk file{fd, OffsetOf(fd), 0, 0, 0, {}};
    const std::int64_t size = std::max<std::int64_t>(status.st_size - file.base, 0);
    Source source{&fileSourceOps, {static_cast<std::int32_t>(std::min(size, MAX_IMAGE_BYTES)), 0, nullptr,
                                   reinterpret_cast<std::uintptr_t>(&file)}};
    source.ops->open(&source.state, nullptr);
    Song* song = &player->playback.song;
    const XmWalk walk = LoadInMode(song, &source, mode);
    source.ops->close(&source.state, nullptr);
    image->cutInside = walk.cutInside;
    image->cutIndex = walk.cutIndex;
    image->held = std::min({walk.reach, size, MAX_IMAGE_BYTES});
    if (walk.result != LoadResult::LOADED || file.error != 0) ReleaseSong(song);
    if (file.error != 0) return Complain(image->label + ": " + std::strerror(file.error)), InPlace::FAILED;
    if (walk.result != LoadResult::LOADED) {
        lseek(fd, file.base, SEEK_SET);
        return InPlace::REFUSED;
    }
    // The player cannot hold more, and the file goes on.
    if (walk.reach > MAX_IMAGE_BYTES && size > MAX_IMAGE_BYTES) {
        ReleaseSong(song);
        return Complain(image->label + ": too large for an XM song"), InPlace::FAILED;
    }
    return InPlace::LOADED;
}

}  // namespace

bool ReadSongFile(const char* path, PlayMode mode, SongImage* image) {
    struct stat status;
    const int fd = OpenSongFile(path, image, &status);
    if (fd < 0) return false;
    const bool read = ReadImage(fd, status, mode, image);
    CloseSongFile(fd);
    return read;
}

bool LoadSongFile(ZimlaPlayer* player, const char* path, PlayMode mode, std::int32_t rate, SongImage* image) {
    struct stat status;
    const int fd = OpenSongFile(path, image, &status);
    if (fd < 0) return false;
    // What cannot be read in place, and a refusal, whose reasons are read
    // from the image, go by the image.
    const InPlace inPlace = S_ISREG(status.st_mode) ? LoadInPlace(player, fd, status, mode, image) : InPlace::REFUSED;
    bool loaded = inPlace == InPlace::LOADED;
    if (loaded) RewindPlayer(player, mode, rate, -1);
    else if (inPlace == InPlace::REFUSED) loaded = ReadImage(fd, status, mode, image) && LoadSong(player, *image, mode, rate);
    CloseSongFile(fd);
    return loaded;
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
    return "the file ends inside " + part + ", at byte " + std::to_string(image.held);
}
