// The simulated PC's BIOS (see bios.h).
#include "bios.h"

#include "cpu.h"

namespace {

const farptr BIOS_IRQ_ADDR = {0xFF23, 0xF000};
const farptr BIOS_IRET_ADDR = {0xFF53, 0xF000};

const uint32_t MIDNIGHT_AT = 0x470;  // 0040:0070, set when the count wraps
const uint32_t TICKS_PER_DAY = 0x1800B0;

void set_ticks(Machine *m, uint32_t t)
{
    for (int i = 0; i < 4; i++)
        m->mem.bytes[BIOS_TICKS_AT + i] = (uint8_t)(t >> (8 * i));
}

// The routines as the CPU calls them.
void timer_routine(Machine *m, uint8_t)
{
    bios_timer(m);
}

}  // namespace

void bios_init(Machine *m)
{
    m->cpu.routines.push_back(Routine{BIOS_TIMER_ADDR, ROUTINE_MACHINE, nullptr, timer_routine, BIOS_TIMER_CLOCKS});
    m->cpu.routines.push_back(Routine{BIOS_IRQ_ADDR, ROUTINE_MACHINE, nullptr, bios_irq, BIOS_IRQ_CLOCKS});
    m->cpu.routines.push_back(Routine{BIOS_IRET_ADDR, ROUTINE_IRET, nullptr, nullptr, 0});
    for (int v = 0; v < 256; v++) {
        farptr a = BIOS_IRET_ADDR;
        if (v == 8)
            a = BIOS_TIMER_ADDR;
        else if (v >= 9 && v <= 0x0F)
            a = BIOS_IRQ_ADDR;
        mem_set_vector(&m->mem, (uint8_t)v, a);
    }
    set_ticks(m, 0);
}

// INT 8: one clock tick, the user hook INT 1Ch, end of interrupt.
void bios_timer(Machine *m)
{
    uint32_t t = mem_bios_ticks(&m->mem) + 1;
    if (t >= TICKS_PER_DAY) {
        t = 0;
        m->mem.bytes[MIDNIGHT_AT] = 1;
    }
    set_ticks(m, t);
    sim_interrupt(m, 0x1C);
    sim_out(m, 0x20, 0x20);
}

// An interrupt nobody hooked: acknowledged so that it does not block the
// lower-priority lines.
void bios_irq(Machine *m, uint8_t vector)
{
    sim_emit(m, ev(m->sched.now, EvUNEXPECTED_IRQ{vector - 8}));
    sim_out(m, 0x20, 0x20);
}
