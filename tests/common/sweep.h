// The runs a fault sweep starts from: each fault kind is tried at every
// point one of these plays through without a fault.
#ifndef TESTS_SWEEP_H
#define TESTS_SWEEP_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct SweepEngine {
    const char *name;
    const char *fields;  // of the WAV file, for mkwav
    uint16_t heap;       // PCSIM_HEAP's segment
    bool timer;
    bool com;          // WAV.COM on the CPU core, else the built-in program
    const char *mark;  // the trace lines a Ctrl-Break is aimed at
};

// Three DMA blocks (252 bytes to the page end at 0x20000, a whole page, 12
// bytes); a timer run of 100 ticks.
const SweepEngine SWEEP_ENGINES[] = {
    {"dma", "len=65800 rate=44100", 0x1FF0, false, false, "DSP BLOCK-END"},
    {"timer", "len=100 rate=8000", 0x1000, true, false, "INT 08 IRQ"},
    {"dma_com", "len=65800 rate=44100", 0x1FF0, false, true, "DSP BLOCK-END"},
    {"timer_com", "len=100 rate=8000", 0x1000, true, true, "INT 08 IRQ"},
};

// gtest names an engine by its name.
inline void PrintTo(const SweepEngine &e, std::ostream *os)
{
    *os << e.name;
}

const char *const SWEEP_BLASTER = "A220 I5";

// The program's arguments for playing file.
inline std::vector<std::string> sweep_args(const SweepEngine &e, const std::string &file)
{
    std::vector<std::string> args;
    if (e.timer)
        args.push_back("-t");
    args.push_back(file);
    return args;
}

#endif
