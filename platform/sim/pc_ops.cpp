// The processor-side platform operations on the simulated PC: memory
// through far pointers, ports, vectors, the interrupt flag and waiting.
#include "machine.h"

namespace {

inline Machine *M() { return sim_current(); }

const uint16_t FLAG_IF = 0x0200;
const uint16_t FLAGS_FIXED = 0x0002;  // bit 1 always reads 1

}  // namespace

namespace pc {

uint8_t peekb(farptr p) { return sim_peek(M(), p); }
void pokeb(farptr p, uint8_t value) { sim_poke(M(), p, value); }
farptr far_of(void *data) { return sim_far_of(M(), data); }

uint8_t inportb(uint16_t port) { return sim_in(M(), port); }
void outportb(uint16_t port, uint8_t value) { sim_out(M(), port, value); }

farptr getvect(uint8_t vector) { return sim_getvect(M(), vector); }
void setvect(uint8_t vector, farptr routine) { sim_setvect(M(), vector, routine); }

void setvect(uint8_t vector, isr_routine routine)
{
    Machine *m = M();
    sim_setvect(m, vector, sim_routine_address(m, routine));
}

void call_isr(farptr routine) { sim_call_routine(M(), routine); }

void disable(void) { sim_set_iflag(M(), false); }
void enable(void) { sim_set_iflag(M(), true); }

uint16_t save_flags(void)
{
    return (uint16_t)(FLAGS_FIXED | (M()->iflag ? FLAG_IF : 0));
}

void restore_flags(uint16_t flags) { sim_set_iflag(M(), (flags & FLAG_IF) != 0); }

void delay(uint16_t ms)
{
    Machine *m = M();
    sim_trace(m, "DELAY %u", ms);
    con_drain_isr();
    sim_poll_host_break(m);
    sim_wait(m, (simtime)ms * 1000000);
    sim_poll_host_break(m);
}

void idle(void)
{
    Machine *m = M();
    sim_poll_host_break(m);
    sim_idle(m);
}

}  // namespace pc
