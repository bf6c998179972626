// A picture of the run: one SVG file with a lane per part of the machine
// (DOS, the console, CPU, PIC, DMA channel 1, DSP, PIT, BIOS), the sound
// the card made and the file's samples under it, on a time axis in real
// units, under a header with the card's rate against the file's and a key
// to the marks. The whole run is drawn at the top, aggregated where events
// crowd, the console's lines listed under it; below, close views of the
// loading, the start of the sound, every boundary between DMA blocks and
// the end. Made from the machine's events (timeline_observer).
//
// Drawn events carry attributes for programs: class="dma-block" with
// data-begin-us, data-end-us, data-bytes (or class="dma-run" with
// data-count, data-begin-us and data-end-us where there are more blocks
// than the model holds); class="irq" with data-vector and
// data-at-us (or class="irq-run" with data-vector, data-count, data-begin-us
// and data-end-us where they are too many to draw one by one, without
// data-vector for the vectors past the first seven);
// class="bios-tick" (or class="bios-run" per pixel column); class="sound"
// (the DAC's level); class="dma-gap". Only the whole-run view carries them,
// so each event is there once; there every element also has a <title>
// with its time, what it is and its numbers.
#ifndef SIM_TIMELINE_H
#define SIM_TIMELINE_H

#include "observer_list.h"

// The picture as an observer: the model fed with every event, drawn into
// out at the end of the run.
Observer timeline_observer(OutFile *out);

#endif
