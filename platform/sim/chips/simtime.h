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
// irq_set on every change of its output, or irq_rise for a low-high pulse
// it drives at once; the receiver decides what an edge is. A receiver may
// take the pulse in one call (rise); else it gets both levels.
struct IrqLine {
    void (*set)(void *ctx, int line, bool level);
    void *ctx;
    int line;
    void (*rise)(void *ctx, int line);
};

inline void irq_set(const IrqLine &l, bool level)
{
    if (l.set)
        l.set(l.ctx, l.line, level);
}

inline void irq_rise(const IrqLine &l)
{
    if (l.rise) {
        l.rise(l.ctx, l.line);
        return;
    }
    irq_set(l, false);
    irq_set(l, true);
}

#endif
