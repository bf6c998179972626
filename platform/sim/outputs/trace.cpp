// The trace writer: a line per event, in the words events.h gives it.
#include "trace.h"

#include <string.h>

struct TraceWriter {
    FILE *f;
    // Timer playback ticks (INT 08 taken from the PIC while the vector is
    // not the BIOS's) past the first tick_limit are left out of the trace
    // with what they do; tick_limit < 0 keeps all.
    int64_t tick_limit;
    uint64_t ticks;
    bool skipping;      // inside a tick that is left out
    int skip_depth;     // the interrupt depth that tick was entered from
    uint64_t left_out;  // ticks left out since the last line written
    simtime left_from, left_to;
};

namespace {

// Whether the event belongs to a timer tick that is left out; keeps the
// count of such ticks.
bool left_out(TraceWriter *w, const SimEvent &e)
{
    if (w->skipping) {
        if (e.kind != EV_PORT && e.kind != EV_INT && e.kind != EV_IRET && e.kind != EV_CALL && e.kind != EV_IFLAG &&
            e.kind != EV_VECTOR)
            return false;                                        // what a chip noted, and output, stay
        if (e.kind == EV_IRET && e.iret.depth == w->skip_depth)  // the tick's own return
            w->skipping = false;
        return true;
    }
    if (e.kind != EV_INT || e.intr.vector != 8 || !e.intr.from_pic || w->tick_limit < 0)
        return false;
    if (e.intr.bios_clock)
        return false;  // the BIOS's own clock tick
    if (w->ticks++ < (uint64_t)w->tick_limit)
        return false;
    w->skipping = true;
    w->skip_depth = e.intr.depth;
    if (w->left_out++ == 0)
        w->left_from = e.t;
    w->left_to = e.t;
    return true;
}

void flush_left_out(TraceWriter *w, simtime t)
{
    if (w->left_out == 0)
        return;
    fprintf(w->f, "%lld TICKS %llu timer ticks left out, %lld to %lld\n", (long long)t,
            (unsigned long long)w->left_out, (long long)w->left_from, (long long)w->left_to);
    w->left_out = 0;
}

// Whether an event has a line in the trace.
constexpr bool HAS_LINE[EV_KINDS + 1] = {
#define EVENT_HAS_LINE(K, member, fields, format, ...) sizeof(format) > 1,
    SIM_EVENTS(EVENT_HAS_LINE)
#undef EVENT_HAS_LINE
        false};

// The event's line, time first, in one write of its format.
void print_line(FILE *f, const SimEvent &ev)
{
#define EVENT_PRINT_CASE(K, member, fields, format, ...)                                                              \
    case EV_##K: {                                                                                                    \
        const Ev##K &e = ev.member;                                                                                   \
        (void)e;                                                                                                      \
        fprintf(f, "%lld " format "\n", (long long)ev.t, ##__VA_ARGS__);                                              \
        return;                                                                                                       \
    }
    switch (ev.kind) {
        SIM_EVENTS(EVENT_PRINT_CASE)
    case EV_KINDS:
        break;
    }
#undef EVENT_PRINT_CASE
}

void trace_event(void *ctx, const SimEvent &e)
{
    TraceWriter *w = static_cast<TraceWriter *>(ctx);
    if (e.kind == EV_RUN_END) {  // the last event: ticks left out at the end get their line
        flush_left_out(w, e.t);
        return;
    }
    if (left_out(w, e) || !HAS_LINE[e.kind])
        return;
    flush_left_out(w, e.t);
    print_line(w->f, e);
}

void trace_end(void *ctx)
{
    delete static_cast<TraceWriter *>(ctx);
}

}  // namespace

Observer trace_observer(FILE *f, int64_t tick_limit)
{
    TraceWriter *w = new TraceWriter();
    w->f = f;
    w->tick_limit = tick_limit;
    fprintf(f, "0 TRACE times in ns (nanoseconds) of simulated time since power-on\n");
    return Observer{trace_event, w, true, true, false, trace_end};
}
