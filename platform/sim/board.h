// The machine built: its parts made and wired, the chips on the bus and at
// the scheduler, the card's lines to the PIC, the DMA controller and the
// outputs, the BIOS's vector table.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include "simulated_pc.h"

Machine *sim_create(const MachineConfig &cfg);
void sim_destroy(Machine *m);

#endif
