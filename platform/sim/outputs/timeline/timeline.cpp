// The run's picture as an observer (see timeline.h): the model fed with the
// machine's events, then completed, the close views chosen, the picture
// drawn and written.
#include "timeline.h"

#include "observer_list.h"
#include "timeline_svg.h"

namespace {

struct TimelineOut {
    Timeline model;
    OutFile *out;
};

void feed(void *ctx, const SimEvent &e)
{
    timeline_event(&static_cast<TimelineOut *>(ctx)->model, e);
}

void draw(void *ctx)
{
    TimelineOut *t = static_cast<TimelineOut *>(ctx);
    Timeline *tl = &t->model;
    timeline_finish(tl);
    simtime last = tl->last > 0 ? tl->last : 1;
    simtime first_sound = tl->dac.empty() ? -1 : tl->dac.front().t;
    FileSamples file = timeline_file_samples(tl, first_sound < 0 ? 0 : first_sound);
    simtime period = timeline_period(tl);
    simtime file_end = file.size() ? file.t(file.size() - 1) + period : 0;
    std::string svg = timeline_svg(tl, last, file, file_end, timeline_views(tl, last, period));
    if (fwrite(svg.data(), 1, svg.size(), t->out->f) != svg.size())
        out_file_failed(t->out);
    delete t;
}

}  // namespace

Observer timeline_observer(OutFile *out)
{
    // The picture shows nothing of the port reads.
    return Observer{feed, new TimelineOut{Timeline(), out}, true, false, true, draw};
}
