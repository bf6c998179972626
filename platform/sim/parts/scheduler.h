// The machine's clock and the events due on it: each device that acts on
// its own is asked for its next event through its DeviceTiming, and the
// watch for a stuck program looks at its own time. After every step all of
// them are > now.
#ifndef SIM_SCHEDULER_H
#define SIM_SCHEDULER_H

#include <stdint.h>

#include "device.h"
#include "fault.h"
#include "simtime.h"

// Operations with no cost of their own (memory, vectors, flags, the break
// flag) the program may make while the clock stands still; each one after
// that costs a bus cycle, so that a loop that polls what only an interrupt
// changes (the BIOS tick count, a flag its routine sets) sees it change.
const uint32_t STILL_OPS = 1u << 17;
// The longest the program may run without progress: no DOS service, no
// port write of its own, no wait (idle, delay). A program that runs that
// long without any is stuck, and the machine stops it with a fault.
const simtime STALL_NS = 10 * (simtime)1000000000;

// What the program is doing in an operation, for the fault that stops a
// program making no progress.
enum DoingKind : uint8_t {
    DOING_OTHER,
    DOING_IN,
    DOING_OUT,
    DOING_PEEK,
    DOING_POKE,
    DOING_FLAGS,
    DOING_VECTORS,
    DOING_BREAK
};
struct Doing {
    DoingKind kind;
    uint32_t arg;  // the port, or the far address as seg << 16 | off
};

const int MAX_TIMED = 2;  // devices that act on their own (the timer and the card); loops over them unroll

struct Scheduler {
    simtime now = 0;
    // The devices in the order their events at one time run, and the next
    // event of each (SIM_NEVER for the places no device has taken).
    DeviceTiming timing[MAX_TIMED] = {};
    void *device[MAX_TIMED] = {};
    simtime due[MAX_TIMED];
    int count = 0;
    simtime watch_at = STALL_NS;     // the watch's next look
    simtime next_event = SIM_NEVER;  // the earliest of due[] and watch_at
    simtime progress_at = 0;         // the program's last progress (see STALL_NS)
    simtime still_at = 0;            // the time of the last operation with no cost
    uint32_t still_ops = 0;          // such operations made at still_at
    FaultLine fault;                 // the watch's stop

    Scheduler()
    {
        for (simtime &t : due)
            t = SIM_NEVER;
    }
};

// Adds a device that acts on its own (its events run after those of the
// devices added before it at the same time); returns its number.
int sched_add(Scheduler *s, DeviceTiming timing, void *device);

// The earliest next event of the devices (SIM_NEVER: none comes).
inline simtime sched_devices_next(const Scheduler *s)
{
    simtime t = SIM_NEVER;
    for (int i = 0; i < MAX_TIMED; i++)
        t = s->due[i] < t ? s->due[i] : t;
    return t;
}

inline void sched_next_changed(Scheduler *s)
{
    simtime t = sched_devices_next(s);
    s->next_event = t < s->watch_at ? t : s->watch_at;
}

// Device i's next event, asked anew after something changed it.
inline void sched_changed(Scheduler *s, int i)
{
    simtime t = s->timing[i].next_event(s->device[i], s->now);
    if (t != s->due[i]) {
        s->due[i] = t;
        sched_next_changed(s);
    }
}

// The device by its context brought to now: what is due by now done, its
// next event anew.
void sched_sync(Scheduler *s, const void *device);

// The watch's look at time t: a program with no progress for STALL_NS is
// stopped through the fault line, else the watch looks again that long
// after its last progress.
void sched_watch(Scheduler *s, simtime t, Doing doing);

// The events due by now (at least one), in time order.
inline void sched_run_events(Scheduler *s, Doing doing)
{
    do {
        simtime t = s->next_event;
        for (int i = 0; i < MAX_TIMED; i++)
            if (s->due[i] <= t)
                s->due[i] = s->timing[i].run_to(s->device[i], t);
        if (__builtin_expect(s->watch_at <= t, 0))
            sched_watch(s, t, doing);
        sched_next_changed(s);
    } while (s->next_event <= s->now);
}

// The program has done something that brings it on (see STALL_NS).
inline void sched_progress(Scheduler *s)
{
    s->progress_at = s->now;
}

#endif
