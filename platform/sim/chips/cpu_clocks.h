// Clocks a 386 or a 486 takes for each instruction in real mode, from Intel's
// published clock tables (kept as data in cpu_clocks.cpp), and the models of
// CPU the simulated PC can be. Plain C++ over instruction bytes: no machine,
// no emulator.
//
// Conventions (docs/cpu.md, "The CPU's clocks", states them with sources):
// memory and code hit in zero wait states (the 486: its cache hits);
// a figure that depends on data (MUL, IMUL, BSF, BSR, the 486's RCL/RCR by
// a count) is the manual's largest; an effective address with two register
// components adds 1 clock; the 386's "+m" of a jump is the number of
// components of the instruction it goes to (InsnOutcome::next), 1 when the
// caller does not give it; on the 486 every prefix byte takes 1 clock; on
// the 386SX each 32-bit memory transfer takes 2 clocks more (two bus cycles
// on its 16-bit bus).
#ifndef SIM_CPU_CLOCKS_H
#define SIM_CPU_CLOCKS_H

#include <stddef.h>
#include <stdint.h>

#include "simtime.h"

struct CpuModel {
    const char *name;     // as PCSIM_CPU spells it: "386sx16", "386dx33", "486dx33", "486dx2-66", ...
    int family;           // 386 or 486
    uint32_t clock_hz;    // core clock
    unsigned bus_bits;    // external data bus: 16 (386SX) or 32
    unsigned multiplier;  // core clock / bus clock: 1, 2 (DX2) or 3 (DX4)
    bool fpu;             // a floating-point unit on the chip (486DX)
};

// The models PCSIM_CPU knows, and the default one (named in docs/cpu.md).
const CpuModel *cpu_model_find(const char *name);  // null: unknown
const CpuModel &cpu_model_default();
// Every model, slowest first (family, then core clock, then the 16-bit bus
// before the 32-bit), as the benchmark of the engines lists them.
const CpuModel *cpu_models(size_t *count);

// What executing one instruction did, as the core saw it.
struct InsnOutcome {
    bool taken = false;  // a conditional jump, LOOPcc or JCXZ jumped; INTO trapped
    uint32_t reps = 0;   // iterations a REP-prefixed string instruction made
    // The bytes of the instruction executed next (where a jump, call, return
    // or interrupt went), for the 386's "+m"; null: m = 1.
    const uint8_t *next = nullptr;
    unsigned next_len = 0;
};

// Clocks the model takes for the instruction whose bytes begin at code
// (at most len bytes available; 16-bit real mode, default operand and
// address size 16, prefixes 66h/67h/segment/REP/LOCK included).
// An instruction outside the tables (cpu_insn_timed false) costs 1 clock.
uint32_t cpu_clocks(const CpuModel &model, const uint8_t *code, unsigned len, const InsnOutcome &o);
// Clocks of taking an external interrupt between two instructions: those
// of INT n in real mode (the manuals give the interrupt no figure of its
// own; the CPU pushes and loads the same as INT n does).
uint32_t cpu_interrupt_clocks(const CpuModel &model);
// The prefixes of an instruction, as its decoding found them.
struct InsnPrefixes {
    unsigned count = 0;   // bytes before the opcode
    bool rep = false;     // F2h or F3h
    bool addr32 = false;  // 67h
};
// Length in bytes of that instruction (prefixes, opcode, ModRM, SIB,
// displacement, immediate), 0 when the bytes are not a valid instruction
// of the 486 or run out before its end; its prefixes in *prefixes when
// given (none for an invalid one).
unsigned cpu_insn_length(const uint8_t *code, unsigned len, InsnPrefixes *prefixes = nullptr);
// Whether the tables hold that instruction's form (false for an invalid
// one, and for the FPU's arithmetic, which they do not time): the core
// counts the forms it charged the 1-clock fallback for.
bool cpu_insn_timed(const uint8_t *code, unsigned len);
// The 386's "m" of that instruction: its components, each prefix and opcode
// byte, the ModRM and SIB bytes, the displacement and the immediate one each.
unsigned cpu_insn_components(const uint8_t *code, unsigned len);
// Simulated time of n clocks of the model, ns, rounded down (exact to the
// nanosecond for any n: callers add clocks, then convert the sum).
simtime cpu_clocks_ns(const CpuModel &model, uint64_t clocks);

#endif
