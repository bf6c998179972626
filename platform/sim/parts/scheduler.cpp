#include "scheduler.h"
#include "say.h"

#include <stdio.h>
#include <stdlib.h>

int sched_add(Scheduler *s, DeviceTiming timing, void *device)
{
    if (s->count == MAX_TIMED) {
        sim_say(nullptr, "more than %d timed devices", MAX_TIMED);
        abort();
    }
    int i = s->count++;
    s->timing[i] = timing;
    s->device[i] = device;
    s->due[i] = timing.next_event(device, s->now);
    sched_next_changed(s);
    return i;
}

void sched_sync(Scheduler *s, const void *device)
{
    for (int i = 0; i < s->count; i++)
        if (s->device[i] == device) {
            s->due[i] = s->timing[i].run_to(s->device[i], s->now);
            sched_next_changed(s);
        }
}

namespace {

__attribute__((noinline)) const char *doing_words(Doing d, char *buf, size_t n)
{
    unsigned seg = d.arg >> 16, off = d.arg & 0xFFFF;
    switch (d.kind) {
    case DOING_IN:
        snprintf(buf, n, "reading port %04X", d.arg);
        break;
    case DOING_OUT:
        snprintf(buf, n, "writing port %04X", d.arg);
        break;
    case DOING_PEEK:
        snprintf(buf, n, "reading memory at %04X:%04X", seg, off);
        break;
    case DOING_POKE:
        snprintf(buf, n, "writing memory at %04X:%04X", seg, off);
        break;
    case DOING_FLAGS:
        snprintf(buf, n, "reading or setting the interrupt flag");
        break;
    case DOING_VECTORS:
        snprintf(buf, n, "reading or setting interrupt vectors");
        break;
    case DOING_BREAK:
        snprintf(buf, n, "asking whether Ctrl-C was pressed");
        break;
    default:
        snprintf(buf, n, "running");
        break;
    }
    return buf;
}

}  // namespace

void sched_watch(Scheduler *s, simtime t, Doing doing)
{
    if (t - s->progress_at >= STALL_NS) {
        char what[64];
        line_fault(s->fault,
                   "the program made no progress for %lld s of simulated time (no DOS call, port write or wait "
                   "of its own); it was %s",
                   (long long)(STALL_NS / 1000000000), doing_words(doing, what, sizeof what));
    }
    s->watch_at = s->progress_at + STALL_NS;
}
