// The zimla command's files, standard input and standard output are bytes,
// as on Linux. The C library would otherwise open them as text: it turns
// "\n" into "\r\n" on the way out, and a read stops at the first Ctrl+Z
// (0x1A), which every XM header holds at byte 37. Set before main, so
// before any file is opened.
#include <fcntl.h>
#include <io.h>

#include <cstdlib>

namespace {

bool OpenFilesAsBytes() {
    _fmode = _O_BINARY;
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    return true;
}

const bool filesAreBytes = OpenFilesAsBytes();

}  // namespace
