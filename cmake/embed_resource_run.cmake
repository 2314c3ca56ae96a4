file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include \"platform/resources.h\"

namespace {
alignas(8) const unsigned char resourceBytes[${size} + 1] = {
${bytes}
};
const ResourceEntry resourceEntry{RESOURCE_TYPE_RCDATA, ${ID}, 1033, resourceBytes, ${size}};
const bool registered = RegisterResource(&resourceEntry);
}  // namespace
")
