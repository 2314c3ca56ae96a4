// Process set-up that has to happen before any thread exists, and the
// quieting of standard error around calls whose libraries talk there.
#pragma once

// Call first thing in main. From then on SIGINT and SIGTERM do not end the
// program at once: they close the message box, so the program stops its
// music and ends normally. Child processes (the graphical box runs in one)
// are killed when the program dies.
void PrepareProcessSignals();

// A descriptor that becomes readable, and stays readable, once SIGINT or
// SIGTERM has arrived; -1 when PrepareProcessSignals has not been called.
int StopSignalDescriptor();

// Points standard error at /dev/null and returns a close-on-exec copy of what
// it was, for RestoreStandardError; -1, leaving it as it is, when no copy can
// be made, so that it is never lost for good.
int SilenceStandardError();

// Puts back standard error from SilenceStandardError's copy; nothing for -1.
void RestoreStandardError(int saved);
