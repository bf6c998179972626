// The built-in program's side of the machine: ports, vectors, the
// interrupt flag, waiting, and user breaks.
#include "runtime.h"

#include "cpu.h"

namespace {

const uint16_t FLAG_IF = 0x0200;
const uint16_t FLAGS_FIXED = 0x0002;  // bit 1 always reads 1

bool break_caught(Machine *m)
{
    return m->dos.break_caught;
}

void break_raised(Machine *m)
{
    m->dos.break_seen = true;
}

}  // namespace

const BreakLine DOS_BREAKS = {break_caught, break_raised};

namespace pc {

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

// Vectors and flags cost no time of their own (see STILL_OPS).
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

void catch_break(int16_t on)
{
    Machine *m = M();
    m->dos.break_caught = on != 0;
    if (on)
        m->dos.break_seen = false;
    sim_emit(m, ev(m->sched.now, EvBREAK_HANDLER{on != 0}));
}

int16_t break_pressed(void)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_BREAK, 0});
    return m->dos.break_seen ? 1 : 0;
}

}  // namespace pc
