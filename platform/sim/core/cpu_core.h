// The simulated PC's processor for a .COM program: Unicorn executes it in
// 16-bit real mode over the machine's own memory; every instruction costs
// the clocks of the CPU model; IN and OUT go to the machine's bus, INT 21h
// to its DOS, the BIOS's vectors to its BIOS; hardware interrupts are taken
// at instruction boundaries through the vector table in memory.
#ifndef SIM_CPU_CORE_H
#define SIM_CPU_CORE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "cpu_clocks.h"
#include "simulated_pc.h"

// What the simulated DOS services cost on the CPU core, in clocks of the
// model (docs/cpu.md states where each figure comes from; the BIOS's
// routines give theirs with the routines, bios.h).
const uint32_t DOS_CALL_CLOCKS = 1650;  // a file or memory service of DOS
const uint32_t DOS_QUICK_CLOCKS = 250;  // a service that reads or sets DOS's tables (vectors, status, version)
const uint32_t CONSOLE_CLOCKS = 6600;   // one write to the console through DOS

// Loads the .COM image as DOS does (PSP with the command tail and the
// environment, the program at PSP:0100 with all free memory, SS:SP at the
// top of its segment) and runs it to its end on the machine's CPU model;
// returns the exit status. The report and outputs are written as for the
// built-in program.
int sim_run_com(Machine *m, const std::vector<uint8_t> &image, const std::string &argv0,
                const std::vector<std::string> &args);

#endif
