// The trace: a line for every event of the machine, in the words of
// events.h, with the timer playback's ticks after the first few left out
// as a count.
#ifndef SIM_TRACE_H
#define SIM_TRACE_H

#include <stdint.h>
#include <stdio.h>

#include "observer_list.h"

// The trace writer on an open file; it ends with the run. tick_limit:
// timer playback ticks traced in full (-1: all).
Observer trace_observer(FILE *f, int64_t tick_limit);

#endif
