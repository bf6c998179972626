// The timeline's drawing: the model of a run and its close views as one
// SVG document.
#ifndef SIM_TIMELINE_SVG_H
#define SIM_TIMELINE_SVG_H

#include <string>
#include <vector>

#include "timeline_model.h"
#include "timeline_views.h"

// The picture of the run that ended at `end`; `file` holds the file's
// samples as the card should play them, sounding until `file_end`.
std::string timeline_svg(const Timeline *tl, simtime end, const FileSamples &file, simtime file_end,
                         const std::vector<Window> &wins);

#endif
