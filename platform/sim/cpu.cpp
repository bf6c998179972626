// The simulated CPU's side of interrupts: the interrupt flag, the taking of
// an interrupt through the vector table, and the registry of the routines a
// vector can point at (the program's, and the BIOS's own).
#include "machine.h"

namespace {

inline uint64_t routine_key(farptr a)
{
    return (uint64_t)a.seg << 16 | a.off;
}

__attribute__((noinline)) const Routine *find_routine(Machine *m, farptr a, uint8_t vector)
{
    for (size_t k = 0; k < m->routines.size(); k++) {
        if (m->routines[k].addr.seg == a.seg && m->routines[k].addr.off == a.off) {
            m->last_routine = k;
            m->last_routine_at = routine_key(a);
            return &m->routines[k];
        }
    }
    sim_fault(m, "interrupt %02X goes to %04X:%04X, where no routine is", vector, a.seg, a.off);
}

// The routine at a, for interrupt vector (0xFF: a call).
inline const Routine *routine_at(Machine *m, farptr a, uint8_t vector)
{
    if (__builtin_expect(routine_key(a) == m->last_routine_at, 1))
        return &m->routines[m->last_routine];
    return find_routine(m, a, vector);
}

// Runs the routine at addr as an interrupt would: flags saved, interrupts
// off, flags back on return.
__attribute__((always_inline)) inline void enter_routine(Machine *m, farptr addr, uint8_t vector)
{
    const Routine *r = routine_at(m, addr, vector);
    bool saved_if = m->iflag;
    m->iflag = false;
    m->isr_depth++;
    if (__builtin_expect(r->kind == ROUTINE_PROGRAM, 1))
        r->fn();
    else if (r->kind == ROUTINE_BIOS_TIMER)
        bios_timer(m);
    else if (r->kind == ROUTINE_BIOS_IRQ)
        bios_irq(m, vector);
    m->isr_depth--;
    m->iflag = saved_if;
}

// An interrupt with its entry and its return recorded.
__attribute__((noinline)) void recorded_interrupt(Machine *m, uint8_t vector, bool from_pic, farptr addr)
{
    sim_emit(m, ev(m->now, EvINT{vector, from_pic, sim_is_bios_clock(m, addr), m->isr_depth, addr.seg, addr.off}));
    enter_routine(m, addr, vector);
    sim_emit(m, ev(m->now, EvIRET{vector, m->isr_depth}));
}

__attribute__((always_inline)) inline void interrupt(Machine *m, uint8_t vector, bool from_pic)
{
    m->interrupts[vector]++;
    farptr addr = sim_getvect(m, vector);
    if (sim_observed(m))
        return recorded_interrupt(m, vector, from_pic, addr);
    enter_routine(m, addr, vector);
}

}  // namespace

// The interrupts the PIC requests while the interrupt flag is set (so at
// least one: the step's condition).
__attribute__((noinline)) void sim_take_interrupts(Machine *m)
{
    do {
        int vector = pic_inta(&m->pic);
        interrupt(m, (uint8_t)vector, true);
    } while (__builtin_expect(sim_interrupt_due(m), 0));
}

void sim_set_iflag(Machine *m, bool on)
{
    if (m->iflag != on && sim_observed(m))
        sim_emit(m, ev(m->now, EvIFLAG{on}));
    m->iflag = on;
    sim_step(m, 0);  // an interrupt waiting for the flag comes now
}

void sim_interrupt(Machine *m, uint8_t vector, bool from_pic)
{
    interrupt(m, vector, from_pic);
}

void sim_call_routine(Machine *m, farptr addr)
{
    if (sim_observed(m))
        sim_emit(m, ev(m->now, EvCALL{sim_is_bios_clock(m, addr), addr.seg, addr.off}));
    enter_routine(m, addr, 0xFF);
}

farptr sim_routine_address(Machine *m, isr_routine fn)
{
    for (const Routine &r : m->routines)
        if (r.kind == ROUTINE_PROGRAM && r.fn == fn)
            return r.addr;
    // Entry points inside the program's segment, as its stubs would be.
    uint16_t n = 0;
    for (const Routine &r : m->routines)
        n = (uint16_t)(n + (r.kind == ROUTINE_PROGRAM));
    Routine r = {MK_FP(PSP_SEG, (uint16_t)(0x0200 + 0x10 * n)), ROUTINE_PROGRAM, fn};
    m->routines.push_back(r);
    return r.addr;
}
