// The simulated PC's BIOS: the vector table as it leaves it, the clock
// routine on INT 8 and the handler of unexpected hardware interrupts.
#ifndef SIM_BIOS_H
#define SIM_BIOS_H

#include <stdint.h>

#include "../../pc.h"

struct Machine;

// What the BIOS's routines take on the CPU core, in clocks of the model,
// their port writes aside (docs/cpu.md states where each figure comes from).
const uint32_t BIOS_TIMER_CLOCKS = 180;  // INT 8
const uint32_t BIOS_IRQ_CLOCKS = 60;     // an unexpected interrupt

// The vector table and the tick count as the BIOS leaves them, its
// routines registered with the CPU.
void bios_init(Machine *m);
// INT 8: one clock tick, the user hook INT 1Ch, end of interrupt.
void bios_timer(Machine *m);
// An interrupt nobody hooked: acknowledged so that it does not block the
// lower-priority lines.
void bios_irq(Machine *m, uint8_t vector);

#endif
