// The mode of the smallest demo's build, which leaves the full mode's files
// out: the compact mode, whatever is asked. The demo plays its song from a
// resource without the full flag, in the compact mode, and nothing else in
// that build asks for a mode.
#include "sequencer/mode.h"

const ModeOps* ModeOpsOf(PlayMode) { return &COMPACT_MODE; }
