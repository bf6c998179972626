// The run's picture (see timeline.h): the model completed, the close views
// chosen, the picture drawn and written.
#include "timeline.h"

#include "machine.h"
#include "timeline_svg.h"

void timeline_write(Timeline *tl, const Machine *m, OutFile *out)
{
    timeline_finish(tl, m);
    simtime end = tl->last > 0 ? tl->last : 1;
    simtime first_sound = tl->dac.empty() ? -1 : tl->dac.front().t;
    FileSamples file = timeline_file_samples(tl, first_sound < 0 ? 0 : first_sound);
    simtime period = timeline_period(tl);
    simtime file_end = file.size() ? file.t(file.size() - 1) + period : 0;
    std::string svg = timeline_svg(tl, m, end, file, file_end, timeline_views(tl, end, period));
    if (fwrite(svg.data(), 1, svg.size(), out->f) != svg.size())
        out_file_failed(out);
}
