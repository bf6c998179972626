// The simulated CPU's side of the machine: the step every platform
// operation is, its port accesses, the interrupt flag, the taking of an
// interrupt through the vector table, and the registry of the routines a
// vector can point at.
//
// A step: the clock moves on by the operation's cost, the events due by
// then run, the operation acts, and an interrupt the PIC then requests is
// taken if the interrupt flag is set.
#ifndef SIM_CPU_H
#define SIM_CPU_H

#include "simulated_pc.h"

// What a port access costs: one ISA bus I/O cycle.
const simtime PORT_NS = 1000;

void sim_step(Machine *m, simtime cost);
// A DOS service of the given cost: progress, then its step (on the CPU
// core: its time owed, for the core to let pass).
void sim_service(Machine *m, simtime cost);
// An operation with no cost of its own (see STILL_OPS): the first at a
// time counts nothing, the rest are counted out of line.
void sim_still_op(Machine *m, Doing doing);
// Whether it is the first at its time, which is then counted: a caller
// that makes it with no call (its operation a leaf) calls sim_still_op out
// of line when it is not.
inline bool sim_first_free_op(Machine *m)
{
    if (__builtin_expect(m->sched.now != m->sched.still_at, 1)) {
        m->sched.still_at = m->sched.now;
        m->sched.still_ops = 0;
        return true;
    }
    return false;
}
inline void sim_free_op(Machine *m, Doing doing)
{
    if (!sim_first_free_op(m))
        sim_still_op(m, doing);
}
// The program has done something that brings it on (see STALL_NS).
inline void sim_progress(Machine *m)
{
    sched_progress(&m->sched);
}
void sim_idle(Machine *m);
// Waits duration, or until a user break is pending that the program
// catches (then it ends early, at the break).
void sim_wait(Machine *m, simtime duration);
void sim_set_iflag(Machine *m, bool on);
void sim_interrupt(Machine *m, uint8_t vector);  // INT n
void sim_call_routine(Machine *m, farptr addr);
// The registered routine at a, or null.
const Routine *sim_routine_at(const Machine *m, farptr a);
farptr sim_routine_address(Machine *m, isr_routine fn);
void sim_setvect(Machine *m, uint8_t v, farptr addr);

// Whether the CPU takes an interrupt now: the flag is set and the PIC's
// INTR output is high.
inline bool sim_interrupt_due(const Machine *m)
{
    return m->cpu.iflag && pic_intr(&m->pic);
}
// The interrupts the PIC requests while the flag is set (at least one).
void sim_take_interrupts(Machine *m);

// ---- port accesses ---------------------------------------------------------------
//
// A port access is the step's, with the device's handler as the operation.
// Two kinds, the most of the timer engine's, are the step without its
// checks, inline here, their other cases out of line:
//
// - A driver polls the DSP's write status before every byte it hands over.
//   A poll in a quiet moment (its bus cycle ends before the next event, and
//   the port's range has a quiet status whose device has no event coming:
//   the card's while it runs no DMA block) changes nothing but the clock,
//   and its answer is a pure function of the device's state and the time:
//   it is read from the device's state without the step. It is recorded when
//   the bus is observed, and a waiting interrupt is taken after it, as the
//   step does. PCSIM_POLLS=stepped takes every poll through the step (the
//   bus then keeps no quiet status), for the test that compares the two.
// - A write with no event due and no observer.
uint8_t sim_in_stepped(Machine *m, uint16_t port);
uint8_t sim_in_observed(Machine *m, uint16_t port);
void sim_out_stepped(Machine *m, uint16_t port, uint8_t v);

inline uint8_t sim_in(Machine *m, uint16_t port)
{
    const PortRange &r = bus_range(&m->bus, port);
    simtime at = m->sched.now + PORT_NS;
    int v = bus_quiet_read(r, &m->sched, at);
    if (__builtin_expect(at >= m->sched.next_event || v < 0, 0))
        return sim_in_stepped(m, port);
    if (__builtin_expect(sim_observed(m) || sim_interrupt_due(m), 0))
        return sim_in_observed(m, port);
    m->sched.now = at;
    return (uint8_t)v;
}

inline void sim_out(Machine *m, uint16_t port, uint8_t v)
{
    if (__builtin_expect(m->sched.now + PORT_NS >= m->sched.next_event || sim_observed(m), 0))
        return sim_out_stepped(m, port, v);
    m->sched.now += PORT_NS;
    bus_write(&m->bus, &m->sched, port, v);
    if (__builtin_expect(sim_interrupt_due(m), 0))
        sim_take_interrupts(m);
}

#endif
