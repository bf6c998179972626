// What the simulated PC tells its observers: one list of typed events, each
// declared once with its fields and, beside them, its line in the trace.
// Each chip declares its own events and port meanings beside it
// (*_events.h); the bus's, the CPU's, the program's and DOS's are declared
// here, where they join the chips' into the one list. The chips, the bus,
// the CPU, the BIOS and DOS emit them through an EventSink; the trace
// writer and the timeline make text of them (events.cpp), and no one else
// does.
#ifndef SIM_EVENTS_H
#define SIM_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "dma8237_events.h"
#include "pic8259_events.h"
#include "pit8254_events.h"
#include "port_meaning.h"
#include "sbdsp_events.h"
#include "simtime.h"

// ---- Port meanings ----------------------------------------------------------------

// The words for a port access, as the trace writes them after its raw form.
struct PortWords {
    char s[96];
};
PortWords port_words(const PortMeaning &pm);

// ---- Events ----------------------------------------------------------------------
//
// X(KIND, member, (fields), format, arguments of the event e): the event
// EV_KIND holds an EvKIND in SimEvent::member, and its trace line is the
// format after the time ("" for an event without a line). Text fields
// point at bytes that live while the event is handed on.

// The machine as a run leaves it (observer_list.h).
struct RunFacts;

// A quoted text, as the trace quotes it.
struct QuotedText {
    std::string s;
};
QuotedText quoted_text(const char *p, size_t n);

#define BUS_EVENTS(X)                                                                                                 \
    /* the bus: a port read (after it) or write (before it takes effect); quick: a DSP status poll */                 \
    /* answered without the machine's step */                                                                         \
    X(PORT, port, (bool out; uint16_t port; uint8_t value; bool quick; PortMeaning meaning;), "%s %04X %02X  %s",     \
      e.out ? "OUT" : "IN", e.port, e.value, port_words(e.meaning).s)

#define CPU_EVENTS(X)                                                                                                 \
    /* the CPU; depth: the routines open that it was entered from and returns to; bios_clock: */                      \
    /* the routine is the BIOS's clock */                                                                             \
    X(INT, intr, (uint8_t vector; bool from_pic; bool bios_clock; int depth; uint16_t seg, off;),                     \
      "INT %02X%s %04X:%04X", e.vector, e.from_pic ? " IRQ" : "", e.seg, e.off)                                       \
    X(IRET, iret, (uint8_t vector; int depth;), "IRET %02X", e.vector)                                                \
    X(CALL, call, (bool bios_clock; uint16_t seg, off;), "CALL %04X:%04X", e.seg, e.off)                              \
    X(IFLAG, iflag, (bool on;), "%s", e.on ? "STI" : "CLI")                                                           \
    X(VECTOR, vector, (uint8_t vector; uint16_t seg, off;), "VECTOR %02X %04X:%04X", e.vector, e.seg, e.off)

#define PROGRAM_EVENTS(X)                                                                                             \
    /* a whole line the program wrote to DOS's console (the pieces are joined for every observer) */                  \
    X(CONSOLE, console, (int16_t handle; const char *text; size_t len;), "CONSOLE%s %s",                              \
      e.handle == 2 ? " stderr" : "", quoted_text(e.text, e.len).s.c_str())                                           \
    X(FAULT, fault, (const char *text;), "FAULT %s", e.text)                                                          \
    X(EXIT, exit, (int status;), "EXIT %d", e.status)                                                                 \
    X(BREAK, brk, (bool caught;), "BREAK%s", e.caught ? "" : " (ends the program)")                                   \
    X(UNEXPECTED_IRQ, unexpected, (int irq;), "UNEXPECTED IRQ %d", e.irq)                                             \
    X(DELAY, delay, (unsigned ms;), "DELAY %u", e.ms)

#define DOS_EVENTS(X)                                                                                                 \
    /* DOS */                                                                                                         \
    X(DOS_OPEN, dos_open, (const char *name; size_t len; uint16_t access;), "DOS OPEN %s %04X",                       \
      quoted_text(e.name, e.len).s.c_str(), e.access)                                                                 \
    X(DOS_OPENED, dos_opened, (int16_t handle;), "")                                                                  \
    X(DOS_READ, dos_read, (int16_t handle; uint16_t seg, off; unsigned count, got; const uint8_t *bytes;),            \
      "DOS READ %d %04X:%04X %u -> %u", e.handle, e.seg, e.off, e.count, e.got)                                       \
    X(DOS_READ_FAULT, dos_read_fault, (int16_t handle; unsigned count;), "DOS READ %d %u FAULT read error", e.handle, \
      e.count)                                                                                                        \
    X(DOS_CLOSE_AT_EXIT, dos_close, (unsigned handle;), "DOS CLOSE %u at exit", e.handle)                             \
    X(DOS_FREE, dos_free, (uint16_t seg, off;), "DOS FREE %04X:%04X", e.seg, e.off)                                   \
    X(DOS_ALLOC, dos_alloc, (uint32_t asked; bool paragraphs; uint16_t seg;), "DOS ALLOC %u %s at %04X:0004",         \
      e.asked, e.paragraphs ? "paragraphs" : "bytes", e.seg)                                                          \
    X(DOS_ALLOC_FAILED, dos_alloc_failed, (uint32_t asked; bool paragraphs;), "DOS ALLOC %u %s: not enough memory",   \
      e.asked, e.paragraphs ? "paragraphs" : "bytes")                                                                 \
    X(DOS_ALLOC_REFUSED, dos_alloc_refused, (uint32_t asked; bool paragraphs;), "DOS ALLOC %u %s: FAULT refused",     \
      e.asked, e.paragraphs ? "paragraphs" : "bytes")                                                                 \
    X(DOS_RESIZE, dos_resize, (uint16_t seg; unsigned paras;), "DOS RESIZE %04X:0000 to %u paragraphs", e.seg,        \
      e.paras)                                                                                                        \
    X(BREAK_HANDLER, break_handler, (bool on;), "BREAK-HANDLER %s", e.on ? "on" : "off")

#define MACHINE_EVENTS(X)                                                                                             \
    /* the machine: simulated time has reached t (the card has run to it); the run has ended */                       \
    X(CLOCK, clock, (uint8_t unused;), "")                                                                            \
    X(RUN_END, run_end, (const RunFacts *facts;), "")

// The one list: the order is the trace's order of kinds.
#define SIM_EVENTS(X)                                                                                                 \
    BUS_EVENTS(X)                                                                                                     \
    CPU_EVENTS(X)                                                                                                     \
    PROGRAM_EVENTS(X) DOS_EVENTS(X) SB_EVENTS(X) DMA_EVENTS(X) PIC_EVENTS(X) PIT_EVENTS(X) MACHINE_EVENTS(X)

#define SIM_EVENT_STRIP(...) __VA_ARGS__
#define SIM_EVENT_KIND(K, member, fields, ...) EV_##K,
#define SIM_EVENT_STRUCT(K, member, fields, ...)                                                                      \
    struct Ev##K {                                                                                                    \
        SIM_EVENT_STRIP fields                                                                                        \
    };
#define SIM_EVENT_MEMBER(K, member, fields, ...) Ev##K member;

enum SimEventKind : uint8_t { SIM_EVENTS(SIM_EVENT_KIND) EV_KINDS };
SIM_EVENTS(SIM_EVENT_STRUCT)

struct SimEvent {
    SimEventKind kind;
    simtime t;
    union {
        SIM_EVENTS(SIM_EVENT_MEMBER)
    };
};

// ev(t, EvDSP_RATE{...}): the event of that kind at t.
#define SIM_EVENT_MAKER(K, member, fields, ...)                                                                       \
    inline SimEvent ev(simtime t, const Ev##K &x)                                                                     \
    {                                                                                                                 \
        SimEvent e;                                                                                                   \
        e.kind = EV_##K;                                                                                              \
        e.t = t;                                                                                                      \
        e.member = x;                                                                                                 \
        return e;                                                                                                     \
    }
SIM_EVENTS(SIM_EVENT_MAKER)
#undef SIM_EVENT_MAKER
#undef SIM_EVENT_MEMBER
#undef SIM_EVENT_STRUCT
#undef SIM_EVENT_KIND

// The event's trace line after its time, without the line break, into buf
// (cut to n); returns its whole length, as snprintf does. 0: no line.
int event_line(const SimEvent &e, char *buf, size_t n);

// Where a chip, the bus, the CPU, the BIOS or DOS hands its events: the
// machine, which passes them to its observers.
struct EventSink {
    void (*emit)(void *ctx, const SimEvent &e);
    void *ctx;
};

inline void emit(const EventSink &s, const SimEvent &e)
{
    if (s.emit)
        s.emit(s.ctx, e);
}

// An event emitted once per kind: bit `kind` of *noted records that it was.
inline void emit_once(const EventSink &s, uint8_t *noted, unsigned kind, const SimEvent &e)
{
    if (*noted & (1u << kind))
        return;
    *noted |= (uint8_t)(1u << kind);
    emit(s, e);
}

#endif
