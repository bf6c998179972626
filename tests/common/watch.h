// A test's observer of the simulated PC: the port accesses, the DAC's bytes
// and the interrupts the machine hands it, in order, as any observer gets
// them.
#ifndef TESTS_COMMON_WATCH_H
#define TESTS_COMMON_WATCH_H

#include <stdint.h>

#include <vector>

#include "board.h"
#include "observer_wiring.h"

struct Watched {
    struct Port {
        simtime t;
        bool out;
        uint16_t port;
        uint8_t value;
        bool quick;  // a DSP status poll answered without the step
    };
    std::vector<Port> ports;
    std::vector<uint8_t> dac;
    std::vector<uint8_t> interrupts;  // the vectors entered

    static void on_event(void *ctx, const SimEvent &e)
    {
        Watched *w = static_cast<Watched *>(ctx);
        if (e.kind == EV_PORT)
            w->ports.push_back(Port{e.t, e.port.out, e.port.port, e.port.value, e.port.quick});
        else if (e.kind == EV_DAC)
            w->dac.push_back(e.dac.value);
        else if (e.kind == EV_INT)
            w->interrupts.push_back(e.intr.vector);
    }
    // Watches m from now to the end of its run: every event when `events`,
    // else only the DAC's bytes (which leaves the bus unobserved).
    void attach(Machine *m, bool events = true)
    {
        obs_add(&m->obs, Observer{on_event, this, events, events, true, nullptr});
        sim_wire_card(m);
    }
    uint64_t quick_polls() const
    {
        uint64_t n = 0;
        for (const Port &p : ports)
            n += p.quick;
        return n;
    }
};

#endif
