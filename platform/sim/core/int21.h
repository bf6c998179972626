// INT 21h for the CPU core: the registers a call passes and gets back.
#ifndef SIM_INT21_H
#define SIM_INT21_H

#include "simulated_pc.h"

struct DosRegs {
    uint32_t eax, ebx, ecx, edx;
    uint16_t ds, es;
    bool cf;  // carry: the call failed, AX its DOS error code
};

// Carries out the function AH asks for on the machine's DOS, as DOS does;
// false for a function this DOS does not provide (nothing changed then).
// Exit and terminate end the program (SimExit).
bool sim_int21(Machine *m, DosRegs *r);

#endif
