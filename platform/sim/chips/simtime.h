// Simulated time and the lines by which chips reach the rest of the machine.
#ifndef SIM_SIMTIME_H
#define SIM_SIMTIME_H

#include <stdint.h>

// Nanoseconds since power-on. Every chip computes its state as a function of
// (its registers, now); nothing runs on a host clock.
typedef int64_t simtime;
const simtime SIM_NEVER = INT64_MAX;

// Timer input clock of the PC: 1193181 Hz (14.31818 MHz / 12).
const int64_t PIT_HZ = 1193181;

// A wire from a device to an interrupt controller input. The device calls
// irq_set on every change of its output; the receiver decides what an edge is.
struct IrqLine {
    void (*set)(void *ctx, int line, bool level);
    void *ctx;
    int line;
};

inline void irq_set(const IrqLine &l, bool level)
{
    if (l.set)
        l.set(l.ctx, l.line, level);
}

#endif
