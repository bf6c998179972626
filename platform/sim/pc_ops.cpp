// The processor-side platform operations on the simulated PC: memory
// through far pointers, ports, vectors, the interrupt flag and waiting.
#include "cpu.h"

namespace {

inline Machine *M()
{
    return sim_current();
}

const uint16_t FLAG_IF = 0x0200;
const uint16_t FLAGS_FIXED = 0x0002;  // bit 1 always reads 1

}  // namespace

namespace pc {

// Memory, vectors and flags cost no time of their own (see STILL_OPS).
uint8_t peekb(farptr p)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_PEEK, (uint32_t)p.seg << 16 | p.off});
    return sim_peek(&m->mem, p);
}

void pokeb(farptr p, uint8_t value)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_POKE, (uint32_t)p.seg << 16 | p.off});
    sim_poke(&m->mem, p, value);
}

farptr far_of(void *data, uint16_t size)
{
    return sim_far_of(&M()->mem, data, size);
}

uint8_t inportb(uint16_t port)
{
    return sim_in(M(), port);
}

void outportb(uint16_t port, uint8_t value)
{
    Machine *m = M();
    sim_progress(m);
    sim_out(m, port, value);
}

farptr getvect(uint8_t vector)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_VECTORS, vector});
    return sim_getvect(&m->mem, vector);
}

void setvect(uint8_t vector, farptr routine)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_VECTORS, vector});
    sim_setvect(m, vector, routine);
}

void setvect(uint8_t vector, isr_routine routine)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_VECTORS, vector});
    sim_setvect(m, vector, sim_routine_address(m, routine));
}

void call_isr(farptr routine)
{
    sim_call_routine(M(), routine);
}

static void set_iflag(bool on)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_FLAGS, 0});
    sim_set_iflag(m, on);
}

void disable(void)
{
    set_iflag(false);
}
void enable(void)
{
    set_iflag(true);
}

uint16_t save_flags(void)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_FLAGS, 0});
    return (uint16_t)(FLAGS_FIXED | (m->cpu.iflag ? FLAG_IF : 0));
}

void restore_flags(uint16_t flags)
{
    set_iflag((flags & FLAG_IF) != 0);
}

// Waits are progress: the program says what it waits for.
void delay(uint16_t ms)
{
    Machine *m = M();
    sim_progress(m);
    sim_emit(m, ev(m->sched.now, EvDELAY{ms}));
    con_drain_isr();
    sim_poll_host_break(m);
    if (!m->dos.break_seen)
        sim_wait(m, (simtime)ms * 1000000);
}

void idle(void)
{
    Machine *m = M();
    sim_progress(m);
    sim_idle(m);
}

}  // namespace pc
