// What a device declares to the machine that fits it: its ports, as a list
// of ranges with their handlers, and, for a device that acts on its own,
// how to ask it for its next event and bring it to a time.
#ifndef SIM_DEVICE_H
#define SIM_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "events.h"
#include "simtime.h"

// One range of a device's ports, at offsets from the base the machine puts
// it at; ctx is the device. read answers a port of the range (the full port
// number). write takes a byte and says whether the device's next event may
// have moved (always false for a device that does not act on its own);
// after a read of one that does, its next event is asked anew. decode
// says what an access means in the device's state (its register and the
// byte's meaning, which the trace puts in words), before a write takes
// effect and after a read has. quiet, where given, answers a
// read that changes nothing but the clock, without the machine's step: the
// byte when the read at now is one (no DMA to fetch, no state to change),
// -1 when it must go through read. A list ends with a range of no ports
// (count 0).
struct PortIo {
    uint16_t offset, count;
    uint8_t (*read)(void *ctx, uint16_t port, simtime now);
    bool (*write)(void *ctx, uint16_t port, uint8_t v, simtime now);
    PortMeaning (*decode)(const void *ctx, bool out, uint16_t port, uint8_t v, simtime now);
    int (*quiet)(const void *ctx, uint16_t port, simtime now);
};

// A device that acts on its own: the first time > now it does (SIM_NEVER:
// none while nothing changes it); run_to does what is due up to now and
// returns the next event after it.
struct DeviceTiming {
    simtime (*next_event)(void *ctx, simtime now);
    simtime (*run_to)(void *ctx, simtime now);
};

#endif
