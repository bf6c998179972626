// The CPU's side of the machine as state: the interrupt flag, the routines
// a vector can point at, who takes a break, and the CPU core when a .COM
// runs (cpu.cpp acts on it).
#ifndef SIM_CPU_STATE_H
#define SIM_CPU_STATE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "../../pc.h"

struct Machine;
struct CpuCore;

// A routine an interrupt vector can point at: the program's, one of the
// machine's own (the BIOS's, run with the vector that called it), or a
// bare IRET.
enum RoutineKind { ROUTINE_PROGRAM, ROUTINE_MACHINE, ROUTINE_IRET };
struct Routine {
    farptr addr;
    RoutineKind kind;
    isr_routine fn;                                  // ROUTINE_PROGRAM
    void (*machine_fn)(Machine *m, uint8_t vector);  // ROUTINE_MACHINE
    uint32_t clocks;  // ROUTINE_MACHINE: its work's length on the CPU core, its port writes aside
};

// Who takes a break from the keyboard: whether the program catches it now,
// and its delivery when it does (the built-in program's flag, or INT 1Bh
// on the CPU core).
struct BreakLine {
    bool (*caught)(Machine *m);
    void (*raise)(Machine *m);
};

// A .COM run has its CPU core (cpu_core.cpp), which holds the interrupt
// flag in its EFLAGS and takes interrupts itself; the built-in program's
// flag then stays clear, so that no step takes one for it.
struct CpuState {
    CpuCore *core = nullptr;
    bool iflag = true;  // interrupt flag
    int isr_depth = 0;
    std::vector<Routine> routines;
    // The routine found last (routines only grow) and its address as
    // seg << 16 | off, tried first; UINT64_MAX before the first.
    size_t last_routine = 0;
    uint64_t last_routine_at = UINT64_MAX;
    BreakLine breaks = {};
    // The CPU core's model and its count of instructions executed (null:
    // the built-in program runs), for the report.
    const char *model = nullptr;
    uint64_t (*instructions)(const Machine *m) = nullptr;
    // The CPU core told of n bytes at linear `at` that the machine stored
    // (DOS's reads), which it may have translated as code (null: none to tell).
    void (*stored)(Machine *m, uint32_t at, uint32_t n) = nullptr;
};

#endif
