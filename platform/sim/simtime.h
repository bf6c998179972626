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

// Where a chip reports events worth a line in the machine's trace
// (keyword first, e.g. "DMA BLOCK ..."); ctx is the machine.
struct EventSink {
    void (*note)(void *ctx, simtime t, const char *text);
    void *ctx;
};

inline void note(const EventSink &s, simtime t, const char *text)
{
    if (s.note)
        s.note(s.ctx, t, text);
}

// A note made once per kind: bit `kind` of *noted records that it was.
inline void note_once(const EventSink &s, uint8_t *noted, unsigned kind, simtime t, const char *text)
{
    if (*noted & (1u << kind))
        return;
    *noted |= (uint8_t)(1u << kind);
    note(s, t, text);
}

#endif
