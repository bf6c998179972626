// Whether a run kept the time of the PC it ran on, from the chips' counts
// at its end: timer playback at the timer's rate with no tick lost, each
// DMA block started soon after the one before it ended, and the BIOS clock
// with every tick. The report gives the figures; a run that fell behind
// ends with one "pcsim: " line that says by how much.
#ifndef SIM_TIMEKEEPING_H
#define SIM_TIMEKEEPING_H

#include <stdint.h>

#include <string>

#include "observer_list.h"
#include "sbdsp.h"

// The rate the card played at, as its trace lines say it: the last DMA
// block's, else direct output's bytes after the first over their time;
// -1 when it played none (or there is no card).
int64_t card_rate_hz(const SbDsp *sb);

// Longest a DMA block may start after the one before it ended, in the
// card's samples; and how far the card's rate may be from the timer's in
// timer playback.
const int64_t MAX_GAP_SAMPLES = 4;
const int64_t RATE_TOLERANCE_PER_MILLE = 5;

struct Timekeeping {
    // Timer playback: direct output while the timer ran faster than the
    // BIOS's clock. The timer's rate is channel 0's fastest; a tick is late
    // when the next one came while its request still waited.
    bool timer_playback;
    int64_t card_rate_hz, timer_rate_hz;
    bool rate_off;
    uint32_t ticks_late;
    bool timer_behind;
    // The longest gap between DMA blocks, in the card's samples at the last
    // block's rate.
    int64_t max_gap_samples;
    bool dma_behind;
    // Each lost tick of the timer is that many of its input clocks the BIOS
    // clock never counts: lost ticks at the timer's fastest rate, in BIOS
    // ticks of 65536 clocks.
    uint32_t bios_ticks_lost;
};
Timekeeping run_timekeeping(const RunFacts &f);

inline bool fell_behind(const Timekeeping &k)
{
    return k.timer_behind || k.dma_behind || k.bios_ticks_lost > 0;
}

// The line's text without "pcsim: ", or "" for a run that kept time.
// model: the CPU core's, or null for the built-in program, which has none.
std::string fell_behind_text(const Timekeeping &k, const char *model);

#endif
