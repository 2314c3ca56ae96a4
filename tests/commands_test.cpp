// The command table against the sequencers: what the table says a mode does
// not play leaves the song as if the column were empty in that mode, so
// zimla info's list of what a mode ignores is what the mode ignores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sequencer/commands.h"
#include "sequencer/mode.h"
#include "tools/xm_writer.h"
#include "zimla.h"

namespace {

using Frames = std::vector<std::int16_t>;

// A note held from row 0; row 1 holds the command alone, with no note or
// instrument beside it, so that a command a mode ignores cannot even stop
// a retrigger.
Frames RenderWith(std::int32_t mode, std::uint8_t effect, std::uint8_t parameter, std::uint8_t volumeColumn) {
    xm::SongSpec song;
    song.channels = 2;
    xm::SampleSpec sample;
    for (int i = 0; i < 400; ++i) sample.values.push_back((i * 37) % 200 - 100);
    sample.loopType = LOOP_FORWARD;
    sample.loopLength = 400;
    song.instruments.push_back(xm::SingleSampleInstrument(sample));
    song.patterns.push_back({.rows = 4});
    xm::SetCell(song.patterns[0], song.channels, 0, 0, {49, 1, 0, 0, 0});
    xm::SetCell(song.patterns[0], song.channels, 1, 0, {0, 0, volumeColumn, effect, parameter});
    const std::vector<std::uint8_t> image = xm::WriteXm(song);
    const ZimlaSettings settings{.rate = 0, .mode = mode, .repeats = 0, .separation = 0, .interpolation = ZIMLA_LINEAR};
    std::int32_t error = -1;
    ZimlaPlayer* player = ZimlaOpen(image.data(), image.size(), &settings, &error);
    EXPECT_NE(player, nullptr) << ZimlaErrorText(error);
    Frames out(2 * 4 * 6 * 882);  // the four rows at speed 6, 125 BPM
    if (player) ZimlaRender(player, out.data(), static_cast<std::int32_t>(out.size() / 2));
    ZimlaClose(player);
    return out;
}

TEST(CommandTable, WhatAModeDoesNotPlayLeavesTheSongAsIfTheColumnWereEmpty) {
    for (const auto& [mode, modeName] : {std::pair{ZIMLA_COMPACT, "compact"}, std::pair{ZIMLA_FULL, "full"}}) {
        const bool Command::*plays = ModeOpsOf(mode == ZIMLA_FULL ? PlayMode::FULL : PlayMode::COMPACT)->plays;
        const Frames empty = RenderWith(mode, 0, 0, 0);
        // Every effect byte, with every Exy and Xxy sub-command.
        for (int effect = 0; effect <= EFFECT_COUNT; ++effect)
            for (int sub = 0; sub < 16; ++sub) {
                const std::uint8_t parameter = static_cast<std::uint8_t>(sub << 4 | 0x3);
                const Command& command = EffectCommand(static_cast<std::uint8_t>(effect), parameter);
                if (command.*plays) continue;
                EXPECT_EQ(RenderWith(mode, static_cast<std::uint8_t>(effect), parameter, 0), empty)
                    << modeName << " mode, effect " << effect << " parameter " << int{parameter} << ": " << command.name;
            }
        for (const Command& command : VOLUME_COMMANDS) {
            if (command.*plays) continue;
            EXPECT_EQ(RenderWith(mode, 0, 0, static_cast<std::uint8_t>(command.highest)), empty)
                << modeName << " mode, volume column " << int{command.highest} << ": " << command.name;
        }
    }
}

}  // namespace
