// What the simulated PC tells its observers: one list of typed events, each
// declared once with its fields and, beside them, its line in the trace.
// The chips, the bus, the CPU, the BIOS and DOS emit them through an
// EventSink; the trace writer and the timeline make text of them, and no
// one else does.
#ifndef SIM_EVENTS_H
#define SIM_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "simtime.h"

// ---- What a port access means --------------------------------------------------
//
// The chip that answers a port decodes each access once, in its state at
// that moment (before a write takes effect, after a read has): the device,
// which of its meanings the access has, and the numbers that go with it.
// Each device's meanings are listed with their words: X(name, format,
// arguments of the PortMeaning m).

enum PortDevice : uint8_t { PORT_NOBODY, PORT_DMA, PORT_PIC, PORT_PIT, PORT_SB, PORT_TEST };

struct PortMeaning {
    PortDevice device;
    uint8_t what;      // the device's meaning: a DmaPort, PicPort, PitPort or SbPort
    uint8_t unit;      // the channel, IRQ level or DSP command it concerns
    uint8_t flags;     // yes/no facts, as the meaning's words say
    uint32_t value;    // the number it carries: a count, address, mask, rate ...
    uint32_t value2;   // a second one
    const char *name;  // a name from the chip's table (a DSP command's)
};

// Word helpers the formats and the observers use (the trace writer defines
// them).
struct PortWordsPart {
    char s[48];
};
PortWordsPart port_irq_list(uint32_t mask);         // "IRQ 3, 4" or "none"
PortWordsPart port_count_words(uint32_t count);     // "108, 11048 Hz"
PortWordsPart dsp_version_words(uint16_t version);  // "2.01" (the major number in the high byte)
extern const char *const DMA_TRANSFER_KINDS[4];
extern const char *const DMA_TRANSFER_TYPES[4];
extern const char *const PIT_ACCESS_WORDS[4];
extern const char *const PIC_OCW3_READS[3];

#define PORT_FLAG(m, bit) ((m).flags & (bit))

#define DMA_PORT_MEANINGS(X)                                                                                          \
    X(DMA_CURRENT, "DMA channel %u current %s, %s byte", m.unit, PORT_FLAG(m, 1) ? "count" : "address",               \
      PORT_FLAG(m, 2) ? "high" : "low")                                                                               \
    X(DMA_LOW_BYTE, "DMA channel %u %s, low byte", m.unit, PORT_FLAG(m, 1) ? "count" : "address")                     \
    X(DMA_COUNT_HIGH, "DMA channel %u count, high byte: %u bytes", m.unit, m.value)                                   \
    X(DMA_ADDRESS_HIGH, "DMA channel %u address, high byte: %04Xh", m.unit, m.value)                                  \
    X(DMA_PAGE_UNUSED, "DMA page register %02Xh, no channel's", m.value)                                              \
    X(DMA_PAGE, "DMA page: channel %u page %02Xh", m.unit, m.value)                                                   \
    X(DMA_STATUS, "DMA status: terminal count %X, requests %X", m.value, m.value2)                                    \
    X(DMA_TEMPORARY, "DMA temporary register")                                                                        \
    X(DMA_NOT_READABLE, "DMA port %02Xh: not a register that reads", m.value)                                         \
    X(DMA_COMMAND, "DMA command: controller %s", PORT_FLAG(m, 1) ? "disabled" : "enabled")                            \
    X(DMA_REQUEST, "DMA request: channel %u %s", m.unit, PORT_FLAG(m, 1) ? "set" : "cleared")                         \
    X(DMA_MASK_ONE, "DMA mask: channel %u %s", m.unit, PORT_FLAG(m, 1) ? "masked" : "unmasked")                       \
    X(DMA_MODE, "DMA mode: channel %u %s, %s, %s%s", m.unit, DMA_TRANSFER_KINDS[m.value & 3],                         \
      DMA_TRANSFER_TYPES[m.value2 & 3], PORT_FLAG(m, 1) ? "decrement" : "increment",                                  \
      PORT_FLAG(m, 2) ? ", auto-init" : "")                                                                           \
    X(DMA_CLEAR_FLIP_FLOP, "DMA flip-flop cleared: low byte next")                                                    \
    X(DMA_MASTER_CLEAR, "DMA master clear: all channels masked")                                                      \
    X(DMA_UNMASK_ALL, "DMA mask: all channels unmasked")                                                              \
    X(DMA_MASK_ALL, "DMA mask: channels 0-3 %u%u%u%u (1 masked)", m.value & 1, m.value >> 1 & 1, m.value >> 2 & 1,    \
      m.value >> 3 & 1)                                                                                               \
    X(DMA_NOT_REGISTER, "DMA port %02Xh: not a register", m.value)

#define PIC_PORT_MEANINGS(X)                                                                                          \
    X(PIC_READ_MASK, "PIC mask: %s masked", port_irq_list(m.value).s)                                                 \
    X(PIC_READ_REQUESTS, "PIC requests: %s", port_irq_list(m.value).s)                                                \
    X(PIC_READ_IN_SERVICE, "PIC in service: %s", port_irq_list(m.value).s)                                            \
    X(PIC_ICW2, "PIC ICW2: IRQ 0 at vector %02Xh", m.value)                                                           \
    X(PIC_ICW3, "PIC ICW3: cascade wiring")                                                                           \
    X(PIC_ICW4, "PIC ICW4: %s, %s", PORT_FLAG(m, 1) ? "8086 mode" : "8080 mode",                                      \
      PORT_FLAG(m, 2) ? "auto EOI" : "normal EOI")                                                                    \
    X(PIC_MASK_UNCHANGED, "PIC mask: unchanged")                                                                      \
    X(PIC_MASK_ENABLES, "PIC mask: %s enabled", port_irq_list(m.value).s)                                             \
    X(PIC_MASK_MASKS, "PIC mask: %s masked", port_irq_list(m.value2).s)                                               \
    X(PIC_MASK_BOTH, "PIC mask: %s enabled, %s masked", port_irq_list(m.value).s, port_irq_list(m.value2).s)          \
    X(PIC_ICW1, "PIC ICW1: initialise, %s, %s", PORT_FLAG(m, 1) ? "level" : "edge",                                   \
      PORT_FLAG(m, 2) ? "single" : "cascade")                                                                         \
    X(PIC_OCW3, "PIC OCW3:%s%s", PIC_OCW3_READS[m.value], PORT_FLAG(m, 1) ? " poll" : "")                             \
    X(PIC_EOI, "PIC EOI: IRQ %u ends", m.unit)                                                                        \
    X(PIC_EOI_NOTHING, "PIC EOI: nothing in service")                                                                 \
    X(PIC_EOI_SPECIFIC, "PIC EOI: IRQ %u ends (specific)", m.unit)                                                    \
    X(PIC_EOI_ROTATE, "PIC EOI with rotation")                                                                        \
    X(PIC_EOI_ROTATE_SPECIFIC, "PIC EOI with rotation: IRQ %u", m.unit)                                               \
    X(PIC_OCW2_NOP, "PIC OCW2: no operation")                                                                         \
    X(PIC_LOWEST_PRIORITY, "PIC OCW2: IRQ %u lowest priority", m.unit)                                                \
    X(PIC_AUTO_ROTATION, "PIC OCW2: rotation in auto-EOI %s", PORT_FLAG(m, 1) ? "on" : "off")

#define PIT_PORT_MEANINGS(X)                                                                                          \
    X(PIT_CONTROL_READ, "PIT control: does not read")                                                                 \
    X(PIT_READ_BACK, "PIT read-back:%s%s", PORT_FLAG(m, 1) ? " counts" : "", PORT_FLAG(m, 2) ? " status" : "")        \
    X(PIT_LATCH, "PIT channel %u: counter latch", m.unit)                                                             \
    X(PIT_MODE, "PIT channel %u: mode %u, %s%s", m.unit, m.value, PIT_ACCESS_WORDS[m.value2 & 3],                     \
      PORT_FLAG(m, 1) ? ", BCD" : "")                                                                                 \
    X(PIT_COUNT_READ, "PIT channel %u count read", m.unit)                                                            \
    X(PIT_COUNT, "PIT channel %u count: %s", m.unit, port_count_words(m.value).s)                                     \
    X(PIT_COUNT_LOW, "PIT channel %u count, low byte", m.unit)                                                        \
    X(PIT_COUNT_HIGH, "PIT channel %u count, high byte: %s", m.unit, port_count_words(m.value).s)

// The DSP's registers by their offset from the card's base (value), a byte
// at base+0xC by what it is to the DSP in its state.
#define SB_PORT_MEANINGS(X)                                                                                           \
    X(SB_READ_DATA, "DSP read data: %02Xh", m.value)                                                                  \
    X(SB_WRITE_STATUS, "DSP write status: %s", PORT_FLAG(m, 1) ? "busy" : "ready")                                    \
    X(SB_DATA_STATUS, "DSP data status and 8-bit IRQ acknowledge: %s",                                                \
      PORT_FLAG(m, 1) ? "a byte waits" : "nothing waits")                                                             \
    X(SB_NOT_READABLE, "DSP port %Xh: not a register that reads", m.value)                                            \
    X(SB_RESET, "DSP reset: %s", PORT_FLAG(m, 1) ? "held" : "released")                                               \
    X(SB_NOT_WRITABLE, "DSP port %Xh: not a register that writes", m.value)                                           \
    X(SB_LOST, "DSP byte %02Xh while %s: lost", m.value, PORT_FLAG(m, 1) ? "held in reset" : "busy")                  \
    X(SB_SAMPLE, "DSP 10h operand: sample %02Xh", m.value)                                                            \
    X(SB_TIME_CONSTANT, "DSP 40h operand: time constant %02Xh, %u Hz", m.value, m.value2)                             \
    X(SB_LENGTH_LOW, "DSP 14h operand: length low byte")                                                              \
    X(SB_LENGTH_HIGH, "DSP 14h operand: length high byte, %u bytes", m.value)                                         \
    X(SB_OPERAND, "DSP %02Xh operand %u", m.unit, m.value)                                                            \
    X(SB_NOT_A_COMMAND, "DSP command %02Xh: not a DSP command", m.value)                                              \
    X(SB_BEYOND_VERSION, "DSP command %02Xh: %s, not in DSP %u.%02u", m.value, m.name, m.value2 >> 8,                 \
      m.value2 & 0xFF)                                                                                                \
    X(SB_COMMAND, "DSP command %02Xh: %s", m.value, m.name)

#define PORT_MEANING_ENUM(name, ...) name,
enum DmaPort : uint8_t { DMA_PORT_MEANINGS(PORT_MEANING_ENUM) };
enum PicPort : uint8_t { PIC_PORT_MEANINGS(PORT_MEANING_ENUM) };
enum PitPort : uint8_t { PIT_PORT_MEANINGS(PORT_MEANING_ENUM) };
enum SbPort : uint8_t { SB_PORT_MEANINGS(PORT_MEANING_ENUM) };
#undef PORT_MEANING_ENUM

// The words for a port access, as the trace writes them after its raw form.
struct PortWords {
    char s[96];
};
PortWords port_words(const PortMeaning &m);

// ---- Events ----------------------------------------------------------------------
//
// X(KIND, member, (fields), format, arguments of the event e): the event
// EV_KIND holds an EvKIND in SimEvent::member, and its trace line is the
// format after the time ("" for an event without a line). Text fields
// point at bytes that live while the event is handed on.

// Why the DMA controller refuses a channel's transfer, and what the PIC and
// the timer are asked for that the model lacks.
enum DmaRefusal : uint8_t { REFUSED_DISABLED, REFUSED_MASKED, REFUSED_CASCADE, REFUSED_NOT_READ };
enum PicUnsupported : uint8_t { PIC_LEVEL_TRIGGERED, PIC_ROTATION, PIC_SET_PRIORITY, PIC_SPECIAL_MASK, PIC_MCS80 };
enum PitUnsupported : uint8_t { PIT_BCD, PIT_GATE_MODES };
extern const char *const DMA_REFUSAL_WORDS[4];
extern const char *const PIC_UNSUPPORTED_WORDS[5];
extern const char *const PIT_UNSUPPORTED_WORDS[2];

// The machine as a run leaves it (observers.h).
struct RunFacts;

// A quoted text, as the trace quotes it (the trace writer defines it).
struct QuotedText {
    std::string s;
};
QuotedText quoted_text(const char *p, size_t n);

#define SIM_EVENTS(X)                                                                                                 \
    /* the bus: a port read (after it) or write (before it takes effect); quick: a DSP status poll */                 \
    /* answered without the machine's step */                                                                         \
    X(PORT, port, (bool out; uint16_t port; uint8_t value; bool quick; PortMeaning meaning;), "%s %04X %02X  %s",     \
      e.out ? "OUT" : "IN", e.port, e.value, port_words(e.meaning).s)                                                 \
    /* the CPU; depth: the routines open that it was entered from and returns to; bios_clock: */                      \
    /* the routine is the BIOS's clock */                                                                             \
    X(INT, intr, (uint8_t vector; bool from_pic; bool bios_clock; int depth; uint16_t seg, off;),                     \
      "INT %02X%s %04X:%04X", e.vector, e.from_pic ? " IRQ" : "", e.seg, e.off)                                       \
    X(IRET, iret, (uint8_t vector; int depth;), "IRET %02X", e.vector)                                                \
    X(CALL, call, (bool bios_clock; uint16_t seg, off;), "CALL %04X:%04X", e.seg, e.off)                              \
    X(IFLAG, iflag, (bool on;), "%s", e.on ? "STI" : "CLI")                                                           \
    X(VECTOR, vector, (uint8_t vector; uint16_t seg, off;), "VECTOR %02X %04X:%04X", e.vector, e.seg, e.off)          \
    /* a whole line the program wrote to DOS's console (the pieces are joined for every observer) */                  \
    X(CONSOLE, console, (int16_t handle; const char *text; size_t len;), "CONSOLE%s %s",                              \
      e.handle == 2 ? " stderr" : "", quoted_text(e.text, e.len).s.c_str())                                           \
    X(FAULT, fault, (const char *text;), "FAULT %s", e.text)                                                          \
    X(EXIT, exit, (int status;), "EXIT %d", e.status)                                                                 \
    X(BREAK, brk, (bool caught;), "BREAK%s", e.caught ? "" : " (ends the program)")                                   \
    X(UNEXPECTED_IRQ, unexpected, (int irq;), "UNEXPECTED IRQ %d", e.irq)                                             \
    X(DELAY, delay, (unsigned ms;), "DELAY %u", e.ms)                                                                 \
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
    X(BREAK_HANDLER, break_handler, (bool on;), "BREAK-HANDLER %s", e.on ? "on" : "off")                              \
    /* the DSP; byte/of: the block's bytes played and its length */                                                   \
    X(DSP_STOPPED, dsp_stopped, (uint8_t unused;), "DSP FAULT stops answering")                                       \
    X(DSP_RESET, dsp_reset, (simtime held;), "DSP RESET held=%lldns", (long long)e.held)                              \
    X(DSP_RESET_STOPS_DMA, dsp_reset_dma, (simtime held; uint32_t byte, of;),                                         \
      "DSP RESET held=%lldns dma-stopped byte=%u/%u", (long long)e.held, e.byte, e.of)                                \
    X(DSP_RESET_SHORT, dsp_reset_short, (simtime held;), "DSP RESET too-short held=%lldns", (long long)e.held)        \
    /* addr: where channel 1 starts, as the machine wires the card */                                                 \
    X(DSP_DMA_START, dsp_start, (uint32_t count, bytes, rate, addr;), "DSP DMA-START count=%04x bytes=%u rate=%uHz",  \
      e.count, e.bytes, e.rate)                                                                                       \
    X(DSP_DMA_RESTART, dsp_restart, (uint32_t count, bytes, rate, addr, byte, of;),                                   \
      "DSP DMA-START count=%04x bytes=%u rate=%uHz replaces-block byte=%u/%u", e.count, e.bytes, e.rate, e.byte,      \
      e.of)                                                                                                           \
    X(DSP_OVER_RATE, dsp_over_rate, (unsigned rate, max_rate; uint8_t major, minor;),                                 \
      "DSP OVER-RATE %uHz above the %uHz of DSP %u.%02u in normal mode", e.rate, e.max_rate, e.major, e.minor)        \
    X(DSP_STALL, dsp_stall, (uint32_t byte, of; simtime since;), "DSP DMA-STALL byte=%u/%u since=%lldns", e.byte,     \
      e.of, (long long)e.since)                                                                                       \
    X(DSP_RESUME, dsp_resume, (uint32_t byte, of;), "DSP DMA-RESUME byte=%u/%u", e.byte, e.of)                        \
    /* terminal_count: the channel reached it in the block; irq: the card's line; irq_masked: at the PIC, */          \
    /* as the machine wires the card */                                                                               \
    X(DSP_BLOCK_END, dsp_end, (uint32_t bytes; bool terminal_count; bool irq_lost; int irq; bool irq_masked;),        \
      "DSP BLOCK-END bytes=%u%s", e.bytes, e.irq_lost ? " FAULT irq-lost" : "")                                       \
    X(DSP_DIRECT, dsp_direct, (uint8_t first;), "DSP DIRECT-OUT first byte=%02x", e.first)                            \
    X(DSP_RATE, dsp_rate, (uint8_t tc; unsigned rate; bool from_next;), "DSP RATE tc=%02x %uHz%s", e.tc, e.rate,      \
      e.from_next ? " from-next-block" : "")                                                                          \
    X(DSP_HALT, dsp_halt, (uint32_t byte, of;), "DSP DMA-HALT byte=%u/%u", e.byte, e.of)                              \
    X(DSP_HALT_IDLE, dsp_halt_idle, (uint8_t unused;), "DSP DMA-HALT idle")                                           \
    X(DSP_CONTINUE, dsp_continue, (uint32_t byte, of;), "DSP DMA-CONTINUE byte=%u/%u", e.byte, e.of)                  \
    X(DSP_CONTINUE_IDLE, dsp_continue_idle, (uint8_t unused;), "DSP DMA-CONTINUE idle")                               \
    X(DSP_SPEAKER, dsp_speaker, (bool on;), "DSP SPEAKER %s", e.on ? "on" : "off")                                    \
    X(DSP_VERSION, dsp_version, (uint8_t major, minor;), "DSP VERSION %u.%02u", e.major, e.minor)                     \
    X(DSP_WRITE_LOST, dsp_lost, (uint8_t value; bool in_reset;), "DSP WRITE-LOST %02x %s", e.value,                   \
      e.in_reset ? "in-reset" : "busy")                                                                               \
    X(DSP_UNKNOWN, dsp_unknown, (uint8_t value;), "DSP UNKNOWN-COMMAND %02x", e.value)                                \
    X(DSP_NOT_MODELLED, dsp_not_modelled, (uint8_t value;), "DSP UNKNOWN-COMMAND %02x not-modelled", e.value)         \
    X(DSP_BEYOND_VERSION, dsp_beyond, (uint8_t value, major, minor;), "DSP UNKNOWN-COMMAND %02x not-in-DSP-%u.%02u",  \
      e.value, e.major, e.minor)                                                                                      \
    /* the card's output: a byte on the DAC at its time, the speaker switched (before the change) */                  \
    X(DAC, dac, (uint8_t value;), "")                                                                                 \
    X(SPEAKER, speaker, (bool on;), "")                                                                               \
    /* the DMA controller */                                                                                          \
    X(DMA_REFUSED, dma_refused, (uint8_t ch, mode; DmaRefusal why;), "DMA REFUSED ch=%d %s mode=%02x", e.ch,          \
      DMA_REFUSAL_WORDS[e.why], e.mode)                                                                               \
    X(DMA_PAGE_WRAP, dma_wrap, (uint8_t ch, page; uint16_t addr;), "DMA PAGE-WRAP ch=%d page=%02x addr=%04x", e.ch,   \
      e.page, e.addr)                                                                                                 \
    X(DMA_BEYOND_MEMORY, dma_beyond, (uint8_t ch, page;), "DMA BEYOND-MEMORY ch=%d page=%02x", e.ch, e.page)          \
    /* modes the PIC and the timer lack (the first of each kind) */                                                   \
    X(PIC_UNSUPPORTED, pic_unsupported, (PicUnsupported kind;), "PIC UNSUPPORTED %s", PIC_UNSUPPORTED_WORDS[e.kind])  \
    X(PIT_UNSUPPORTED, pit_unsupported, (PitUnsupported kind;), "PIT UNSUPPORTED %s", PIT_UNSUPPORTED_WORDS[e.kind])  \
    /* the machine: simulated time has reached t (the card has run to it); the run has ended */                       \
    X(CLOCK, clock, (uint8_t unused;), "")                                                                            \
    X(RUN_END, run_end, (const RunFacts *facts;), "")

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
