// The close views of the timeline: which stretches of the run are drawn
// large under the whole run, with their titles.
#ifndef SIM_TIMELINE_VIEWS_H
#define SIM_TIMELINE_VIEWS_H

#include <string>
#include <vector>

#include "timeline_model.h"

struct Window {
    simtime a, b;
    std::string title;
};

// The loading, the start of the sound, the first boundaries between DMA
// blocks (or a timer tick that calls the BIOS clock), the last block's end
// or the last sample, and the end; each inside [0, end], at least 1 µs
// long, and two that share more than half of the shorter one made one.
// `period` is the time a sample lasts, which sets the spans.
std::vector<Window> timeline_views(const Timeline *tl, simtime end, simtime period);

#endif
