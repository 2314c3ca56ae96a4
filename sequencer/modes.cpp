// The modes of every build but the smallest demo's: the compact mode and the
// full mode, each the table its own files define.
#include "sequencer/mode.h"

const ModeOps* ModeOpsOf(PlayMode mode) { return mode == PlayMode::FULL ? &FULL_MODE : &COMPACT_MODE; }
