// zimla play in builds without live play: without an audio output
// (ZIMLA_AUDIO off, as on the 64-bit ARM build), and on Windows, whose
// console has no terminal to read the keys from. Render and info work; play
// says why it cannot.
#include "tools/zimla_tool.h"

int RunPlay(int, char**) { return Fail("this build does not play live; 'zimla render' writes the song to a file"); }
