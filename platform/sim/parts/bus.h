// The machine's I/O bus: the devices' port ranges as they declared them
// (PortIo lists at a base), the one dispatch of a port access to the range
// that answers it, and what an access means, from the same range.
#ifndef SIM_BUS_H
#define SIM_BUS_H

#include <stddef.h>
#include <stdint.h>

#include "device.h"
#include "scheduler.h"

const uint32_t PORT_SPACE = 0x10000;  // the CPU's port numbers
const uint32_t ISA_PORTS = 0x400;     // ISA cards decode 10 address bits
const size_t MAX_RANGES = 64;         // ranges on the bus, the empty bus's among them

// One range on the bus: the device's handlers and context, the device of
// the scheduler whose next event an access to it can change (-1: none),
// and the range's quiet status in the device (none unless the bus takes
// quiet reads). A range fills one cache line: every port access finds its
// range by a shift and reads one line.
struct alignas(64) PortRange {
    uint8_t (*read)(void *ctx, uint16_t port, simtime now);
    bool (*write)(void *ctx, uint16_t port, uint8_t v, simtime now);
    PortMeaning (*decode)(const void *ctx, bool out, uint16_t port, uint8_t v, simtime now);
    void *ctx;
    int timed;
    QuietStatus quiet;
};

struct Bus {
    // ranges[0] is the bus with nothing on it: reads float high, writes are
    // lost. Each port of the ISA's 1024 goes to the range added last that
    // holds it; nothing answers above them.
    PortRange ranges[MAX_RANGES];
    size_t count;
    uint8_t at[PORT_SPACE];
    bool quiet_reads;  // the ranges' quiet reads are taken (else every read is stepped)
};

// An empty bus; quiet_reads: whether it takes the quiet reads devices offer.
void bus_init(Bus *b, bool quiet_reads);
// A device's list of ranges at base, with its context; timed is its number
// at the scheduler when it acts on its own, else -1.
void bus_add_ports(Bus *b, const PortIo *list, uint16_t base, void *ctx, int timed);

inline const PortRange &bus_range(const Bus *b, uint16_t port)
{
    return b->ranges[b->at[port]];
}

// The device that answers a port (its context), or null for none.
inline const void *bus_device(const Bus *b, uint16_t port)
{
    return bus_range(b, port).ctx;
}

// An access at the scheduler's now; the answering device's next event is
// asked anew after a read, and after a write that may have moved it.
inline uint8_t bus_read(Bus *b, Scheduler *s, uint16_t port)
{
    const PortRange &r = bus_range(b, port);
    uint8_t v = r.read(r.ctx, port, s->now);
    if (r.timed >= 0)
        sched_changed(s, r.timed);
    return v;
}

inline void bus_write(Bus *b, Scheduler *s, uint16_t port, uint8_t v)
{
    const PortRange &r = bus_range(b, port);
    if (r.write(r.ctx, port, v, s->now) && r.timed >= 0)
        sched_changed(s, r.timed);
}

// A read of the range's quiet status at time at, answered without the
// device: its byte, or -1 when the device has an event coming (its due
// time in s) or is held, so that the read must bring it to now.
inline int bus_quiet_read(const PortRange &r, const Scheduler *s, simtime at)
{
    const QuietStatus &q = r.quiet;
    int timed = r.timed;
    if (!q.ready_at || *q.held || (timed >= 0 && s->due[timed] != SIM_NEVER))
        return -1;
    return at < *q.ready_at ? q.busy : q.ready;
}

// What an access means (see PortIo's decode): PORT_NOBODY where no device
// answers.
PortMeaning bus_decode(const Bus *b, bool out, uint16_t port, uint8_t v, simtime now);

#endif
