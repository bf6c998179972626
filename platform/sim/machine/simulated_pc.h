// The simulated IBM PC as its parts: the configuration, memory, the clock
// and its events, the I/O bus, the CPU's state, the chips, DOS's state, and
// the machine's outputs; and the machine's own services every part above
// the bus uses (a fault that stops the run, an event to the observers, the
// keyboard's break, the machine the platform operations act on).
//
// The program runs as host code; every platform operation it makes is one
// step of the machine (cpu.h).
#ifndef SIM_SIMULATED_PC_H
#define SIM_SIMULATED_PC_H

#include <signal.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "bus.h"
#include "config.h"
#include "cpu_state.h"
#include "dma8237.h"
#include "dos_state.h"
#include "fault.h"
#include "observer_list.h"
#include "pic8259.h"
#include "pit8254.h"
#include "ram.h"
#include "sbdsp.h"
#include "scheduler.h"

struct Machine {
    MachineConfig cfg;
    Memory mem;
    Scheduler sched;
    Bus bus;
    CpuState cpu;

    // Chips.
    Pic8259 pic;
    Pit8254 pit;
    Dma8237 dma;
    std::unique_ptr<SbDsp> sb;  // the Sound Blaster; null when none is fitted

    Dos dos;

    // The run as the report sums it up.
    uint64_t interrupts[256] = {};
    std::vector<uint8_t> ivt_at_start;
    uint8_t pic_mask_at_start = 0;
    uint32_t bios_ticks_at_start = 0;
    int exit_status = -1;

    // The observers (observer_wiring.cpp), and their outputs.
    Observers obs;
};

// The host process's side of the simulated PC: the machine the program's
// platform operations act on (their interface names none), and the
// signals that end a run, set by their handler (the one place a signal
// can leave word): break_pending for any of them, not yet passed on;
// end_signal for SIGTERM or SIGHUP, which end the run with 128 + its
// number whatever the program does. One program runs at a time, so there
// is one of these. The CPU core's library shares the signal words, which
// the program therefore reads through its global offset table; the machine
// is the program's own (a hidden static member), read at once by every
// platform operation.
struct SimHost {
    __attribute__((visibility("hidden"))) static Machine *bound;
    volatile sig_atomic_t break_pending = 0;
    volatile sig_atomic_t end_signal = 0;
};
extern SimHost sim_host;

void sim_bind(Machine *m);  // the machine the platform operations act on
Machine *sim_current();     // that machine; without one the process ends

// Stops the run with status 255: the text in the trace and on stderr.
[[noreturn]] void sim_fault(Machine *m, const char *fmt, ...);
// The machine's fault handler, for the parts that are handed a FaultLine.
FaultLine sim_fault_line(Machine *m);
// Whether an observer wants every event: only then are the port accesses,
// interrupts, calls, flags, vectors and console text made (the rest, DOS's
// calls among them, are made whenever there is any observer).
inline bool sim_observed(const Machine *m)
{
    return __builtin_expect(m->obs.events, 0);
}
// Hands an event to the observers.
inline void sim_emit(Machine *m, const SimEvent &e)
{
    if (__builtin_expect(!m->obs.list.empty(), 0))
        obs_emit(&m->obs, e);
}

// When PCSIM_FAULT's break is still to come, else SIM_NEVER.
inline simtime sim_injected_break_at(const Machine *m)
{
    if (__builtin_expect(m->cfg.fault.kind == FAULT_BREAK, 0) && !m->dos.break_injected)
        return (simtime)m->cfg.fault.at;
    return SIM_NEVER;
}
// How long a program has, in the host's time, to end after a signal that
// ends the run (SIGINT, SIGTERM, SIGHUP) was passed to it as a break: a
// program that catches breaks puts the machine back and ends in far less;
// one that does not end by then is ended by the machine.
const int64_t SIGNAL_GRACE_NS = 400 * 1000000LL;
void sim_pass_breaks(Machine *m);
// Passes a signal from the host (Ctrl-C, SIGTERM, SIGHUP), or the break
// PCSIM_FAULT puts at a simulated time once that time has come, to the
// machine's keyboard; ends the run when the program let the grace after a
// signal pass.
inline void sim_poll_host_break(Machine *m)
{
    if (__builtin_expect(sim_host.break_pending, 0) || __builtin_expect(m->sched.now >= m->dos.break_poll_at, 0))
        sim_pass_breaks(m);
}
// The status a run ended by SIGTERM or SIGHUP exits with (128 + its
// number), or -1 when none ended it: none came, or the run had ended (the
// program's exit, a fault) before the signal was passed to it.
int sim_signal_status(const Machine *m);
// Ends the run now, with a "pcsim: " line, as the signal's grace is over.
[[noreturn]] void sim_end_by_signal(Machine *m);
// The "pcsim: " line of a run that SIGTERM or SIGHUP ended, once.
void sim_say_signal_end(Machine *m);
// Ctrl-C / Ctrl-Break from the keyboard: to the program through its break
// line when it catches breaks, else DOS ends it (status 130).
void sim_user_break(Machine *m);

#endif
