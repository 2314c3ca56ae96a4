// FNV-1a (64-bit) over the words it is given: what the tests record of
// renders that must come out the same on every processor, so that a build
// they run slowly under an emulator checks its own against the x86 build's
// without working them out again. Each step is a bijection of the digest, so
// one word apart always changes it.
#pragma once

#include <cstdint>

struct Digest {
    std::uint64_t value = 0xCBF29CE484222325u;
    void Take(std::uint32_t word) { value = (value ^ word) * 0x100000001B3u; }
};
