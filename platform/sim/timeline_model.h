// The timeline's model of a run: the facts the picture shows, taken from
// the recording point's events as the machine runs and completed once at
// the end of the run.
#ifndef SIM_TIMELINE_MODEL_H
#define SIM_TIMELINE_MODEL_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "simtime.h"

struct Machine;

struct Label {
    simtime t;
    std::string text;
};

struct Span {
    simtime t0, t1;
    uint8_t vector;
    bool from_pic;
    uint8_t depth;  // nesting: 0 for one taken from the foreground
};

struct Block {
    simtime t0, t1;  // t1 < 0 while it plays
    uint32_t bytes, addr, rate;
};

struct Level {
    simtime t;
    uint8_t v;
};

// A run of the BIOS's clock routine: taken from the PIC, or called by the
// program's own timer routine (chained).
struct BiosTick {
    simtime t;
    bool chained;
};

struct Timeline {
    std::vector<Label> dos, console, vectors, cpu_notes, pic, dma, dsp, pit;
    std::vector<Span> irqs, open, cli, delays;
    std::vector<simtime> eois, direct;
    std::vector<BiosTick> bios;
    std::vector<Block> blocks;
    std::vector<Level> dac;
    std::vector<std::pair<simtime, bool>> speaker;
    std::vector<simtime> reads;  // DOS reads
    simtime cli_since = -1;
    simtime last = 0;
    std::string file;          // the name of the file the program opens
    int16_t file_handle = -1;  // its handle while it is open
    // What the program's reads of it got, in order: the header and at most
    // MAX_FILE_SAMPLES bytes of the data chunk.
    std::vector<uint8_t> file_bytes;
};

// A bound on the file's samples kept for the picture: more than the whole
// of conventional memory, where the program holds them.
const size_t MAX_FILE_SAMPLES = 1 << 20;

// The model completed at the end of the run: routines still open end at
// its end, as does a block still playing.
void timeline_finish(Timeline *tl, const Machine *m);

// The file's 8-bit mono samples at its rate from `from`, as the program read
// them: the sound as the card should play it. Empty, with a rate of 0, for
// a file that is not one.
std::vector<Level> timeline_file_samples(const Timeline *tl, simtime from, uint32_t *rate);

#endif
