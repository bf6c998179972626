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
// An operation with no cost of its own (see STILL_OPS).
void sim_free_op(Machine *m, Doing doing);
// The program has done something that brings it on (see STALL_NS).
inline void sim_progress(Machine *m)
{
    sched_progress(&m->sched);
}
void sim_idle(Machine *m);
// Waits duration, or until a user break is pending that the program
// catches (then it ends early, at the break).
void sim_wait(Machine *m, simtime duration);
uint8_t sim_in(Machine *m, uint16_t port);
void sim_out(Machine *m, uint16_t port, uint8_t v);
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

#endif
