// The machine's side of its observers (observer_wiring.cpp): the chips' events
// handed on, what a port access means, the outputs opened before the run,
// the pace of live sound or the wall clock, the run's end summed up.
#ifndef SIM_OBSERVER_WIRING_H
#define SIM_OBSERVER_WIRING_H

#include <string>
#include <vector>

#include "simulated_pc.h"

// Where the chips hand their events; the card's DAC and speaker wired to
// the observers (its DAC only when one wants its bytes).
EventSink sim_chip_sink(Machine *m);
void sim_wire_card(Machine *m);
// What a port access means, decoded by the chip that answers the port.
PortMeaning sim_decode_port(const Machine *m, bool out, uint16_t port, uint8_t v);

// Opens the output files and the sound device the configuration asks for
// before the program runs; false after a "pcsim: " line for each refused
// (see out_files_open; inputs: the program's words that name files).
bool out_open(Machine *m, const std::vector<std::string> &inputs);
// Brings the card to now and ends the capture, live sound, report, trace,
// timeline and DAC file; returns the run's status: the program's, or 255
// when an output failed.
int out_close(Machine *m, int status);
void out_keep_pace(Machine *m);
// Live sound or realtime: waits for the device or the wall clock (at full
// speed there is nothing to wait for).
inline void out_pace(Machine *m)
{
    if (__builtin_expect(m->obs.pacing, 0))
        out_keep_pace(m);
}

#endif
