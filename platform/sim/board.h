// The machine built: its parts made and wired, the chips on the bus and at
// the scheduler, the card's lines to the PIC, the DMA controller and the
// outputs, the BIOS's vector table.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include "machine.h"

Machine *sim_create(const MachineConfig &cfg);
void sim_destroy(Machine *m);
// The card's DMA bytes due by now to its DAC, its next event asked anew.
void sim_run_card(Machine *m);
// Where the chips hand their events; the card's DAC and speaker wired to
// the observers (its DAC only when one wants its bytes).
EventSink sim_chip_sink(Machine *m);
void sim_wire_card(Machine *m);

#endif
