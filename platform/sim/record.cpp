// The recording point: the trace's lines and the timeline's feed.
//
// Each port line keeps its raw form ("OUT 000A 05") and gains the words for
// it after two spaces. The words come from the chip that answers the port,
// which alone knows what a byte means in its state (flip-flops, the command
// being collected, the mask in force); the chip's describe function sits
// beside its port handlers, so a register's meaning is written once, next
// to what the register does.
#include "record.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "machine.h"
#include "timeline.h"

void describe_port(const Machine *m, bool out, uint16_t port, uint8_t v, char *buf, size_t n)
{
    bus_describe(&m->bus, out, port, v, m->sched.now, buf, n);
}

std::string rec_quoted(const char *p, size_t n)
{
    std::string q = "\"";
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        char esc[8];
        if (c == '\r')
            q += "\\r";
        else if (c == '\n')
            q += "\\n";
        else if (c == '"' || c == '\\')
            q += {'\\', (char)c};
        else if (c < 0x20 || c >= 0x7F)
            snprintf(esc, sizeof esc, "\\x%02x", c), q += esc;
        else
            q += (char)c;
    }
    return q + "\"";
}

bool rec_unquoted(const char *p, std::string *text)
{
    if (*p != '"')
        return false;
    text->clear();
    for (p++; *p && *p != '"'; p++) {
        if (*p != '\\') {
            *text += *p;
        } else if (p[1] == 'x' && isxdigit((unsigned char)p[2]) && isxdigit((unsigned char)p[3])) {
            *text += (char)strtoul(std::string(p + 2, 2).c_str(), nullptr, 16);
            p += 3;
        } else if (p[1]) {
            p++;
            *text += *p == 'r' ? '\r' : *p == 'n' ? '\n' : *p;
        }
    }
    return *p == '"';
}

namespace {

void write_line(Machine *m, FILE *f, simtime t, const SimEvent &e)
{
    long long at = (long long)t;
    char words[96];
    switch (e.kind) {
    case EV_IN:
    case EV_OUT:
        describe_port(m, e.kind == EV_OUT, e.port, e.value, words, sizeof words);
        fprintf(f, "%lld %s %04X %02X  %s\n", at, e.kind == EV_OUT ? "OUT" : "IN", e.port, e.value, words);
        break;
    case EV_INT:
        fprintf(f, "%lld INT %02X%s %04X:%04X\n", at, e.value, e.from_pic ? " IRQ" : "", e.addr.seg, e.addr.off);
        break;
    case EV_IRET:
        fprintf(f, "%lld IRET %02X\n", at, e.value);
        break;
    case EV_CALL:
        fprintf(f, "%lld CALL %04X:%04X\n", at, e.addr.seg, e.addr.off);
        break;
    case EV_CLI:
    case EV_STI:
        fprintf(f, "%lld %s\n", at, e.kind == EV_STI ? "STI" : "CLI");
        break;
    case EV_VECTOR:
        fprintf(f, "%lld VECTOR %02X %04X:%04X\n", at, e.value, e.addr.seg, e.addr.off);
        break;
    case EV_NOTE:
        fprintf(f, "%lld %s\n", at, e.text);
        break;
    case EV_CONSOLE:
        fprintf(f, "%lld CONSOLE%s %s\n", at, e.handle == 2 ? " stderr" : "", rec_quoted(e.text, e.len).c_str());
        break;
    }
}

// Whether the event belongs to a timer tick that is left out; keeps the
// count of such ticks.
bool left_out(Machine *m, Recorder *r, simtime t, const SimEvent &e)
{
    if (r->skipping) {
        if (e.kind == EV_NOTE || e.kind == EV_CONSOLE)
            return false;  // what a chip noted, and output, stay
        if (e.kind == EV_IRET && m->cpu.isr_depth == r->skip_depth)  // the tick's own return
            r->skipping = false;
        return true;
    }
    if (e.kind != EV_INT || e.value != 8 || !e.from_pic || r->tick_limit < 0)
        return false;
    if (memcmp(&m->mem.bytes[8 * 4], &m->ivt_at_start[8 * 4], 4) == 0)
        return false;  // the BIOS's own clock tick
    if (r->ticks++ < (uint64_t)r->tick_limit)
        return false;
    r->skipping = true;
    r->skip_depth = m->cpu.isr_depth;
    if (r->left_out++ == 0)
        r->left_from = t;
    r->left_to = t;
    return true;
}

void flush_left_out(Recorder *r, simtime t)
{
    if (r->left_out == 0)
        return;
    fprintf(r->trace, "%lld TICKS %llu timer ticks left out, %lld to %lld\n", (long long)t,
            (unsigned long long)r->left_out, (long long)r->left_from, (long long)r->left_to);
    r->left_out = 0;
}

void record(Machine *m, simtime t, const SimEvent &e)
{
    Recorder *r = m->rec;
    if (r->trace && !left_out(m, r, t, e)) {
        flush_left_out(r, t);
        write_line(m, r->trace, t, e);
    }
    if (r->timeline)
        timeline_event(r->timeline, m, t, e);
}

void record_console(Machine *m, simtime t, int16_t handle, const std::string &line)
{
    record(m, t, SimEvent{EV_CONSOLE, 0, 0, false, {}, line.data(), line.size(), handle});
}

}  // namespace

// Console output is recorded a line at a time, whatever pieces the program
// or a buffer wrote it in: a line at the time of the write that ends it.
void sim_record(Machine *m, simtime t, const SimEvent &e)
{
    if (e.kind != EV_CONSOLE) {
        record(m, t, e);
        return;
    }
    std::string &held = m->rec->console[e.handle == 2];
    held.append(e.text, e.len);
    size_t from = 0;
    for (size_t nl; (nl = held.find('\n', from)) != std::string::npos; from = nl + 1)
        record_console(m, t, e.handle, held.substr(from, nl + 1 - from));
    held.erase(0, from);
}

void rec_open(Machine *m)
{
    FILE *trace = m->outs[OUT_TRACE].f;
    Timeline *tl = m->cfg.timeline_path.empty() ? nullptr : timeline_open();
    if (!trace && !tl)
        return;
    Recorder *r = new Recorder();
    r->trace = trace;
    r->timeline = tl;
    r->tick_limit = m->cfg.trace_ticks;
    m->rec = r;
    if (trace)
        fprintf(trace, "0 TRACE times in ns (nanoseconds) of simulated time since power-on\n");
}

void rec_close(Machine *m)
{
    Recorder *r = m->rec;
    if (!r)
        return;
    // Text without its line break at the end of the run: a last line.
    for (int16_t handle : {1, 2})
        if (!r->console[handle == 2].empty())
            record_console(m, m->sched.now, handle, r->console[handle == 2]);
    if (r->trace)
        flush_left_out(r, m->sched.now);
    if (r->timeline) {
        timeline_write(r->timeline, m, &m->outs[OUT_TIMELINE]);
        timeline_close(r->timeline);
    }
    delete r;
    m->rec = nullptr;
}
