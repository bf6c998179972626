/*
 * Builds the table that takes a port number to the range answering it. bus_init must run first, as
 * it lays down the empty bus that device ranges then cover through bus_add_ports. Where ranges
 * overlap, the one added later takes the shared ports.
 */
#include "bus.h"
#include "say.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

uint8_t float_read(void *, uint16_t, simtime)
{
    return 0xFF;
}

bool lost_write(void *, uint16_t, uint8_t, simtime)
{
    return false;
}

PortMeaning no_device(const void *, bool, uint16_t, uint8_t, simtime)
{
    return PortMeaning{PORT_NOBODY, 0, 0, 0, 0, 0, nullptr};
}

void add_range(Bus *b, uint32_t first, uint32_t last, PortIo io, void *ctx, int timed)
{
    if (!io.read)
        io.read = float_read;
    if (!io.write)
        io.write = lost_write;
    if (!io.decode)
        io.decode = no_device;
    if (!b->quiet_reads)
        io.quiet = nullptr;
    size_t i = b->count++;
    if (i >= MAX_RANGES) {
        sim_say(nullptr, "more than %zu port ranges on the bus", MAX_RANGES);
        abort();
    }
    b->ranges[i] = PortRange{io, ctx, timed};
    // Ports from ISA_PORTS up keep index 0: 0x20 ports from 0x3F0 fill only 0x3F0 to 0x3FF.
    for (uint32_t port = first; port <= last && port < ISA_PORTS; port++)
        b->at[port] = (uint8_t)i;
}

}  // namespace

void bus_init(Bus *b, bool quiet_reads)
{
    b->quiet_reads = quiet_reads;
    b->count = 0;
    memset(b->at, 0, sizeof b->at);
    // This must be the first range added, since the zeroed table sends every port to index 0.
    add_range(b, 0, PORT_SPACE - 1, PortIo{0, 0, float_read, lost_write, no_device, nullptr}, nullptr, -1);
}

void bus_add_ports(Bus *b, const PortIo *list, uint16_t base, void *ctx, int timed)
{
    // An entry with a count of 0 ends the list.
    for (const PortIo *io = list; io->count > 0; io++) {
        uint32_t first = (uint32_t)base + io->offset;
        add_range(b, first, first + io->count - 1u, *io, ctx, timed);
    }
}

PortMeaning bus_decode(const Bus *b, bool out, uint16_t port, uint8_t v, simtime now)
{
    const PortRange &r = bus_range(b, port);
    return r.io.decode(r.ctx, out, port, v, now);
}
