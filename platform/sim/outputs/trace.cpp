// The trace writer: a line per event, and the words every event and port
// access is put in (the timeline takes the same words).
//
// Each port line keeps its raw form ("OUT 000A 05") and gains the words for
// it after two spaces, made from what the chip that answers the port has
// decoded it to mean.
#include <stdio.h>
#include <string.h>

#include "observers.h"

// ---- Words ---------------------------------------------------------------------

const char *const DMA_TRANSFER_KINDS[4] = {"demand", "single", "block", "cascade"};
const char *const DMA_TRANSFER_TYPES[4] = {"verify", "write (device to memory)", "read (memory to device)",
                                           "invalid transfer"};
const char *const PIT_ACCESS_WORDS[4] = {"latch", "low byte only", "high byte only", "low then high byte"};
const char *const PIC_OCW3_READS[3] = {"", " read requests", " read in service"};
const char *const DMA_REFUSAL_WORDS[4] = {"controller-disabled", "masked", "cascade-mode", "not-read-mode"};
const char *const PIC_UNSUPPORTED_WORDS[5] = {
    "level-triggered inputs (they stay edge-triggered)",
    "rotating priority (it stays fixed)",
    "set priority (it stays fixed)",
    "special mask mode (ignored)",
    "MCS-80 mode (vectors stay those of 8086 mode)",
};
const char *const PIT_UNSUPPORTED_WORDS[2] = {
    "BCD counting (counts are taken as binary)",
    "gate-triggered modes 1 and 5 (the gate never rises: no count)",
};

PortWordsPart port_irq_list(uint32_t mask)
{
    PortWordsPart w;
    size_t n = sizeof w.s;
    size_t k = (size_t)snprintf(w.s, n, mask ? "IRQ" : "none");
    for (int i = 0; i < 8 && k < n; i++)
        if (mask & (1u << i))
            k += (size_t)snprintf(w.s + k, n - k, "%s %d", k > 3 ? "," : "", i);
    return w;
}

PortWordsPart dsp_version_words(uint16_t version)
{
    PortWordsPart w;
    snprintf(w.s, sizeof w.s, "%u.%02u", version >> 8, version & 0xFFu);
    return w;
}

PortWordsPart port_count_words(uint32_t count)
{
    PortWordsPart w;
    uint32_t c = count ? count : 65536;
    uint64_t centi_hz = ((uint64_t)PIT_HZ * 100 + c / 2) / c;
    if (centi_hz >= 100000)
        snprintf(w.s, sizeof w.s, "%u, %llu Hz", c, (unsigned long long)((centi_hz + 50) / 100));
    else
        snprintf(w.s, sizeof w.s, "%u, %llu.%02llu Hz", c, (unsigned long long)(centi_hz / 100),
                 (unsigned long long)(centi_hz % 100));
    return w;
}

PortWords port_words(const PortMeaning &m)
{
    PortWords w;
    char *buf = w.s;
    size_t n = sizeof w.s;
    buf[0] = 0;
#define PORT_WORDS_CASE(name, ...)                                                                                    \
    case name:                                                                                                        \
        snprintf(buf, n, __VA_ARGS__);                                                                                \
        break;
    switch (m.device) {
    case PORT_DMA:
        switch (m.what) {
            DMA_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_PIC:
        switch (m.what) {
            PIC_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_PIT:
        switch (m.what) {
            PIT_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_SB:
        switch (m.what) {
            SB_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_TEST:
        snprintf(buf, n, "test device");
        break;
    case PORT_NOBODY:
        snprintf(buf, n, "no device");
        break;
    }
#undef PORT_WORDS_CASE
    return w;
}

QuotedText quoted_text(const char *p, size_t n)
{
    QuotedText q{"\""};
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        char esc[8];
        if (c == '\r')
            q.s += "\\r";
        else if (c == '\n')
            q.s += "\\n";
        else if (c == '"' || c == '\\')
            q.s += {'\\', (char)c};
        else if (c < 0x20 || c >= 0x7F)
            snprintf(esc, sizeof esc, "\\x%02x", c), q.s += esc;
        else
            q.s += (char)c;
    }
    q.s += "\"";
    return q;
}

int event_line(const SimEvent &ev, char *buf, size_t n)
{
#define EVENT_LINE_CASE(K, member, fields, ...)                                                                       \
    case EV_##K: {                                                                                                    \
        const Ev##K &e = ev.member;                                                                                   \
        (void)e;                                                                                                      \
        return snprintf(buf, n, __VA_ARGS__);                                                                         \
    }
    if (n)
        buf[0] = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    switch (ev.kind) {
        SIM_EVENTS(EVENT_LINE_CASE)
    case EV_KINDS:
        break;
    }
#pragma GCC diagnostic pop
#undef EVENT_LINE_CASE
    return 0;
}

// ---- The trace writer ----------------------------------------------------------

struct TraceWriter {
    FILE *f;
    // Timer playback ticks (INT 08 taken from the PIC while the vector is
    // not the BIOS's) past the first tick_limit are left out of the trace
    // with what they do; tick_limit < 0 keeps all.
    int64_t tick_limit;
    uint64_t ticks;
    bool skipping;      // inside a tick that is left out
    int skip_depth;     // the interrupt depth that tick was entered from
    uint64_t left_out;  // ticks left out since the last line written
    simtime left_from, left_to;
};

namespace {

// Whether the event belongs to a timer tick that is left out; keeps the
// count of such ticks.
bool left_out(TraceWriter *w, const SimEvent &e)
{
    if (w->skipping) {
        if (e.kind != EV_PORT && e.kind != EV_INT && e.kind != EV_IRET && e.kind != EV_CALL && e.kind != EV_IFLAG &&
            e.kind != EV_VECTOR)
            return false;                                        // what a chip noted, and output, stay
        if (e.kind == EV_IRET && e.iret.depth == w->skip_depth)  // the tick's own return
            w->skipping = false;
        return true;
    }
    if (e.kind != EV_INT || e.intr.vector != 8 || !e.intr.from_pic || w->tick_limit < 0)
        return false;
    if (e.intr.bios_clock)
        return false;  // the BIOS's own clock tick
    if (w->ticks++ < (uint64_t)w->tick_limit)
        return false;
    w->skipping = true;
    w->skip_depth = e.intr.depth;
    if (w->left_out++ == 0)
        w->left_from = e.t;
    w->left_to = e.t;
    return true;
}

void flush_left_out(TraceWriter *w, simtime t)
{
    if (w->left_out == 0)
        return;
    fprintf(w->f, "%lld TICKS %llu timer ticks left out, %lld to %lld\n", (long long)t,
            (unsigned long long)w->left_out, (long long)w->left_from, (long long)w->left_to);
    w->left_out = 0;
}

// Whether an event has a line in the trace.
constexpr bool HAS_LINE[EV_KINDS + 1] = {
#define EVENT_HAS_LINE(K, member, fields, format, ...) sizeof(format) > 1,
    SIM_EVENTS(EVENT_HAS_LINE)
#undef EVENT_HAS_LINE
        false};

// The event's line, time first, in one write of its format.
void print_line(FILE *f, const SimEvent &ev)
{
#define EVENT_PRINT_CASE(K, member, fields, format, ...)                                                              \
    case EV_##K: {                                                                                                    \
        const Ev##K &e = ev.member;                                                                                   \
        (void)e;                                                                                                      \
        fprintf(f, "%lld " format "\n", (long long)ev.t, ##__VA_ARGS__);                                              \
        return;                                                                                                       \
    }
    switch (ev.kind) {
        SIM_EVENTS(EVENT_PRINT_CASE)
    case EV_KINDS:
        break;
    }
#undef EVENT_PRINT_CASE
}

void trace_event(void *ctx, const SimEvent &e)
{
    TraceWriter *w = static_cast<TraceWriter *>(ctx);
    if (e.kind == EV_RUN_END) {  // the last event: ticks left out at the end get their line
        flush_left_out(w, e.t);
        return;
    }
    if (left_out(w, e) || !HAS_LINE[e.kind])
        return;
    flush_left_out(w, e.t);
    print_line(w->f, e);
}

void trace_end(void *ctx)
{
    delete static_cast<TraceWriter *>(ctx);
}

}  // namespace

Observer trace_observer(FILE *f, int64_t tick_limit)
{
    TraceWriter *w = new TraceWriter();
    w->f = f;
    w->tick_limit = tick_limit;
    fprintf(f, "0 TRACE times in ns (nanoseconds) of simulated time since power-on\n");
    return Observer{trace_event, w, true, true, false, trace_end};
}
