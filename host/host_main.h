// The program's startup procedure.
#pragma once

// Plays the embedded song while the message box is shown, stops it when the
// box is closed, and returns with no player thread and no device left.
void HostMain();
