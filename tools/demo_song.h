// The score of the demo song, in A minor at 125 BPM, speed 6: one row is a
// sixteenth note and a bar is 16 rows. make_demo_song.cpp turns it into
// patterns; change the tune here and rebuild.
//
// Cell tokens, one per row: a note ("C-4", "G#3"), "---" for none or "==="
// for key-off, then optionally
//   vNN  set volume (decimal 0..64)   v+X / v-X  volume slide per tick
//   pX   set panning to X*16          p+X / p-X  panning slide per tick
//   :EXY :FXX  effect (E6x pattern loop, EDx note delay, F speed / BPM)
// X is one hex digit. Drum lanes take one letter per row (see HITS); spaces
// there only separate bars.
#pragma once

#include <vector>

namespace demo {

constexpr int ROWS_PER_BAR = 16;

enum Channel { LEAD, ECHO, PAD1, PAD2, PAD3, BASS, DRUMS, HATS, CHANNEL_COUNT };
enum InstrumentName { NO_INSTRUMENT, LEAD_SYNTH, ECHO_SYNTH, PAD, BASS_SYNTH, KICK, SNARE, HAT };

// ECHO is not written: it repeats LEAD two and a half rows later (two rows
// and a note delay of three ticks), quieter and off to one side.
constexpr int ECHO_ROWS = 2;
constexpr int ECHO_TICKS = 3;

// The pads play the chord of each bar on its first row, one note per pad,
// each pad at its own place in the stereo field.
struct Chord {
    const char* name;
    const char* notes[3];  // PAD1, PAD2, PAD3
};
inline const Chord CHORDS[] = {
    {"Am", {"E-4", "C-4", "A-3"}}, {"F", {"F-4", "C-4", "A-3"}}, {"Dm", {"F-4", "D-4", "A-3"}},
    {"E", {"E-4", "B-3", "G#3"}},  {"G", {"D-4", "B-3", "G-3"}}, {"C", {"E-4", "C-4", "G-3"}},
};
inline const char* const PAD_PANNING[3] = {"pC", "p8", "p4"};

struct Hit {
    char letter;
    InstrumentName instrument;
    const char* token;
};
inline const Hit HITS[] = {
    {'K', KICK, "C-4"},          // kick
    {'S', SNARE, "C-4"},         // snare
    {'g', SNARE, "C-4v14:ED3"},  // ghost snare, half a row late
    {'H', HAT, "C-4"},           // hi-hat on the beat
    {'h', HAT, "C-4v20"},        // soft hi-hat
    {'s', HAT, "C-4v14:ED2"},    // soft hi-hat, swung two ticks late
};

// Commands or key-offs laid over rows firstRow..lastRow of one channel, on
// top of what the lanes put there.
struct Touch {
    int firstRow, lastRow;
    Channel channel;
    const char* token;
};

struct PatternScore {
    int rows;
    std::vector<const char*> chords;  // one per bar
    const char* lead;
    const char* bass;
    const char* drums;
    const char* hats;
    std::vector<Touch> touches;
};

enum PatternName { INTRO, THEME, ANSWER, ENDING };

inline const PatternScore PATTERNS[] = {
    // INTRO: the first bar plays twice (pattern loop); the pads swell in and
    // spread apart, then the dominant bar builds up to the theme.
    {32,
     {"Am", "E"},
     R"(--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---
        --- --- --- --- --- --- --- --- E-4 --- G#4 --- B-4 --- D-5 ---)",
     R"(A-1 --- --- --- --- --- --- --- A-1 --- --- --- A-2 --- === ---
        E-1 --- --- --- E-1 --- --- --- E-2 --- E-1 --- E-2 --- E-1 ---)",
     "K.......K....... K...K...S.S.SSSS",
     "..h...h...h...h. H.h.H.h.H.hsH.hs",
     {{0, 0, PAD1, "---v04"},
      {0, 0, PAD2, "---v04"},
      {0, 0, PAD3, "---v04:E60"},
      {1, 6, PAD1, "---v+1"},
      {1, 6, PAD2, "---v+1"},
      {1, 6, PAD3, "---v+1"},
      {8, 13, PAD1, "---p+2"},
      {8, 13, PAD3, "---p-2"},
      {15, 15, PAD3, "---:E61"}}},

    // THEME: also where the song comes back to, so it sets speed and tempo
    // back from the ENDING's slow-down.
    {64,
     {"Am", "F", "Dm", "E"},
     R"(E-5 --- --- E-5 --- --- D-5 --- C-5 --- D-5 --- E-5 --- --- ---
        F-5 --- --- E-5 --- --- C-5 --- A-4 --- --- --- --- --- === ---
        D-5 --- --- D-5 --- --- C-5 --- A-4 --- C-5 --- D-5 --- F-5 ---
        E-5 --- --- --- --- --- --- --- G#4 --- B-4 --- E-5 --- D-5 ---)",
     R"(A-1 --- A-2 --- A-1 --- A-2 === A-1 --- A-2 --- G-2 --- E-2 ---
        F-1 --- F-2 --- F-1 --- F-2 === F-1 --- F-2 --- E-2 --- C-2 ---
        D-2 --- D-3 --- D-2 --- D-3 === D-2 --- D-3 --- C-3 --- A-2 ---
        E-1 --- E-2 --- E-1 --- E-2 === E-1 --- E-2 --- G#2 --- B-2 ---)",
     "K...S..gK.K.S... K...S..gK.K.S... K...S..gK.K.S... K...S..gK.S.S.SS",
     "H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.hs",
     {{0, 0, PAD1, "---:F06"}, {0, 0, PAD2, "---:F7D"}}},

    // ANSWER: in its first and third bar the outer pads slide across each other.
    {64,
     {"F", "G", "C", "E"},
     R"(A-5 --- --- G-5 --- --- F-5 --- --- --- E-5 --- F-5 --- --- ---
        G-5 --- --- F-5 --- --- D-5 --- --- --- B-4 --- D-5 --- --- ---
        E-5 --- --- D-5 --- --- C-5 --- --- --- G-4 --- C-5 --- E-5 ---
        B-4 --- --- --- --- --- --- --- === --- G#4 --- A-4 --- B-4 ---)",
     R"(F-1 --- F-2 --- F-1 --- F-2 === F-1 --- F-2 --- A-1 --- C-2 ---
        G-1 --- G-2 --- G-1 --- G-2 === G-1 --- G-2 --- B-1 --- D-2 ---
        C-2 --- C-3 --- C-2 --- C-3 === C-2 --- C-3 --- G-2 --- E-2 ---
        E-1 --- E-2 --- E-1 --- E-2 === E-1 --- E-2 --- D-2 --- B-1 ---)",
     "K...S..gK.K.S... K...S..gK.K.S... K...S..gK.K.S... K...S...K.SSS.SS",
     "H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.hs",
     {{1, 15, PAD1, "---p-1"},
      {1, 15, PAD3, "---p+1"},
      {33, 47, PAD1, "---p-1"},
      {33, 47, PAD3, "---p+1"}}},

    // ENDING: the last bar slows down (tempo, then speed), the lead fades and
    // everything is released before the song returns to the THEME.
    {64,
     {"Dm", "Am", "F", "E"},
     R"(F-5 --- --- E-5 --- --- D-5 --- --- --- A-4 --- D-5 --- F-5 ---
        E-5 --- --- --- --- --- C-5 --- --- --- A-4 --- --- --- === ---
        C-5 --- --- A-4 --- --- F-4 --- A-4 --- C-5 --- F-5 --- E-5 ---
        E-5 --- --- --- --- --- --- --- B-4 ---v-1 ---v-1 ---v-1 === --- --- ---)",
     R"(D-2 --- D-3 --- D-2 --- D-3 === D-2 --- D-3 --- F-2 --- A-2 ---
        A-1 --- A-2 --- A-1 --- A-2 === A-1 --- A-2 --- C-2 --- E-2 ---
        F-1 --- F-2 --- F-1 --- F-2 === F-1 --- F-2 --- A-1 --- C-2 ---
        E-1 --- --- --- E-2 --- --- --- E-1 --- --- --- === --- --- ---)",
     "K...S..gK.K.S... K...S..gK.K.S... K...S..gK.K.S... K...S...K...SSSS",
     "H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.h. H.hsH.h.H.hsH.h. H.h.H.h.H...H...",
     {{56, 56, PAD1, "---:F74"},
      {60, 60, PAD1, "==="},
      {60, 60, PAD2, "===:F08"},
      {60, 60, PAD3, "==="}}},
};

constexpr const char* SONG_NAME = "zimla demo song";

// The intro once, then the loop that the song repeats for ever.
inline const std::vector<int> ORDERS = {INTRO, THEME, ANSWER, THEME, ENDING};
constexpr int RESTART_POSITION = 1;
constexpr int SPEED = 6;
constexpr int BPM = 125;

}  // namespace demo
