// The machine's frame: memory, clock and events, port routing, the CPU's
// interrupt flag and the taking of interrupts.
#include "machine.h"

#include <stdarg.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

thread_local Machine *current = nullptr;

enum PortOwner : uint8_t { OWNER_NONE, OWNER_DMA, OWNER_PIC, OWNER_PIT, OWNER_SB, OWNER_HOOK };

// Which chip answers each of the ISA bus's 1024 port numbers.
void route_ports(Machine *m)
{
    for (uint32_t port = 0; port < PORT_SPACE; port++) {
        PortOwner o = OWNER_NONE;
        if (port <= 0x0F || (port >= 0x81 && port <= 0x8F))
            o = OWNER_DMA;
        else if (port == 0x20 || port == 0x21)
            o = OWNER_PIC;
        else if (port >= 0x40 && port <= 0x43)
            o = OWNER_PIT;
        else if (m->cfg.card && port >= m->cfg.sb_base && port <= m->cfg.sb_base + 0x0Fu)
            o = OWNER_SB;
        for (const PortHook &h : m->hooks)
            if (port >= h.first && port <= h.last)
                o = OWNER_HOOK;
        m->port_owner[port] = o;
    }
}

inline PortOwner owner_of(const Machine *m, uint16_t port)
{
    return port < PORT_SPACE ? (PortOwner)m->port_owner[port] : OWNER_NONE;
}

const PortHook *hook_of(const Machine *m, uint16_t port)
{
    for (const PortHook &h : m->hooks)
        if (port >= h.first && port <= h.last)
            return &h;
    return nullptr;
}

__attribute__((noinline)) uint8_t hook_read(Machine *m, uint16_t port)
{
    const PortHook *h = hook_of(m, port);
    return h->read ? h->read(h->ctx, port) : 0xFF;
}

__attribute__((noinline)) void hook_write(Machine *m, uint16_t port, uint8_t v)
{
    const PortHook *h = hook_of(m, port);
    if (h->write)
        h->write(h->ctx, port, v);
}

// The short way to the card's command port (see quick_port), asked again
// after every change of the card, of the next event or of the routing.
void keep_quick(Machine *m)
{
    uint16_t port = (uint16_t)(m->cfg.sb_base + 0xC);
    if (m->cfg.card && owner_of(m, port) == OWNER_SB && m->sb_next == SIM_NEVER && sb_calm(&m->sb)) {
        m->quick_port = port;
        m->quick_until = std::min(m->next_event, m->sb.answer_at);
    } else {
        m->quick_port = -1;
    }
}

// The same when only the next event changed.
inline void keep_quick_until(Machine *m)
{
    if (m->quick_port >= 0)
        m->quick_until = std::min(m->next_event, m->sb.answer_at);
}

// The next event of each chip is kept, and asked again only of a chip whose
// state changed.
void pit_changed(Machine *m, simtime t)
{
    m->pit_next = pit_next_event(&m->pit, t);
    m->next_event = std::min(m->pit_next, m->sb_next);
    keep_quick_until(m);
}

void sb_changed(Machine *m, simtime t)
{
    m->sb_next = m->cfg.card ? sb_next_event(&m->sb, t) : SIM_NEVER;
    m->next_event = std::min(m->pit_next, m->sb_next);
    keep_quick(m);
}

// Brings the card to now, before the DMA controller it fetches from changes.
void run_card(Machine *m)
{
    if (m->cfg.card) {
        m->chip_time = m->now;
        sb_run(&m->sb, m->now);
        keep_quick(m);
    }
}

void take_interrupts(Machine *m);

// The chips' events due by now (at least one: the callers' condition), in
// time order.
__attribute__((noinline)) void run_events(Machine *m)
{
    bool card_ran = false;
    do {
        simtime t = m->next_event;
        if (__builtin_expect(m->pit_next <= t, 1)) {  // the timer's ticks are most events
            pit_run(&m->pit, t);
            m->pit_next = pit_next_event(&m->pit, t);
        }
        if (__builtin_expect(m->sb_next <= t, 0)) {
            m->chip_time = t;
            sb_run(&m->sb, t);
            m->sb_next = sb_next_event(&m->sb, t);
            card_ran = true;
        }
        m->next_event = std::min(m->pit_next, m->sb_next);
    } while (m->next_event <= m->now);
    if (card_ran)
        keep_quick(m);
    else
        keep_quick_until(m);
}

// Chip callbacks.
void pic_output(void *ctx, int, bool level)
{
    static_cast<Machine *>(ctx)->intr = level;
}

void pic_input(void *ctx, int line, bool level)
{
    pic_set_irq(&static_cast<Machine *>(ctx)->pic, line, level);
}

// The card's line rises when a block has played.
void sb_irq_line(void *ctx, int line, bool level)
{
    Machine *m = static_cast<Machine *>(ctx);
    if (level)
        m->last_block_end = m->chip_time;
    pic_set_irq(&m->pic, line, level);
}

// After a write to the DSP: a block it started ends a gap in the sound.
void note_block_start(Machine *m)
{
    if (m->sb.blocks_started == m->dma_blocks)
        return;
    m->dma_blocks = m->sb.blocks_started;
    if (m->last_block_end >= 0)
        m->max_block_gap = std::max(m->max_block_gap, m->now - m->last_block_end);
}

void chip_note(void *ctx, simtime t, const char *text)
{
    Machine *m = static_cast<Machine *>(ctx);
    if (m->trace)
        fprintf(m->trace, "%lld %s\n", (long long)t, text);
    if (m->log_ports)
        m->notes.push_back(text);
}

uint32_t sb_dma_fetch(void *ctx, uint8_t *dst, uint32_t n, bool *tc)
{
    Machine *m = static_cast<Machine *>(ctx);
    return dma_fetch(&m->dma, 1, dst, n, tc, m->now);
}

void sb_dac(void *ctx, simtime t, uint8_t v)
{
    out_dac(static_cast<Machine *>(ctx), t, v);
}

void sb_speaker(void *ctx, simtime t, bool on)
{
    out_speaker(static_cast<Machine *>(ctx), t, on);
}

}  // namespace

void sim_add_port_hook(Machine *m, const PortHook &h)
{
    m->hooks.push_back(h);
    route_ports(m);
    keep_quick(m);
}

Machine *sim_create(const MachineConfig &cfg)
{
    Machine *m = new Machine;
    m->cfg = cfg;
    m->mem.assign(1u << 20, 0);
    EventSink ev = {chip_note, m};
    pic_init(&m->pic, IrqLine{pic_output, m, 0});
    pit_init(&m->pit, IrqLine{pic_input, m, 0});
    dma_init(&m->dma, m->mem.data(), ev);
    if (cfg.card) {
        SbHooks hooks = {};
        hooks.irq = IrqLine{sb_irq_line, m, cfg.sb_irq};
        hooks.dma_fetch = sb_dma_fetch;
        hooks.dma_ctx = m;
        hooks.dac = sb_dac;
        hooks.speaker = sb_speaker;
        hooks.out_ctx = m;
        hooks.ev = ev;
        sb_init(&m->sb, cfg.sb_base, hooks);
    }
    m->con.out_is_dev = -1;
    m->files.assign(5, HostFile{-2});  // handles 0-4 belong to DOS
    bios_init(m);
    m->ivt_at_start.assign(m->mem.begin(), m->mem.begin() + 1024);
    m->pic_mask_at_start = m->pic.imr;
    m->bios_ticks_at_start = bios_ticks(m);
    route_ports(m);
    pit_changed(m, 0);
    sb_changed(m, 0);
    return m;
}

void sim_destroy(Machine *m)
{
    if (current == m)
        current = nullptr;
    delete m;
}

void sim_bind(Machine *m) { current = m; }
Machine *sim_current()
{
    if (__builtin_expect(!current, 0)) {
        static const char text[] = "pcsim: a platform operation ran with no machine\n";
        (void)!write(2, text, sizeof text - 1);
        _exit(255);
    }
    return current;
}

// Set by the host's SIGINT handler: Ctrl-C at the terminal is the
// simulated keyboard's Ctrl-Break.
volatile sig_atomic_t sim_host_break = 0;

void sim_poll_host_break(Machine *m)
{
    if (sim_host_break) {
        sim_host_break = 0;
        sim_user_break(m);
    }
}

// ---- interrupts -------------------------------------------------------------

static inline uint64_t routine_key(farptr a)
{
    return (uint64_t)a.seg << 16 | a.off;
}

__attribute__((noinline)) static const Routine *find_routine(Machine *m, farptr a, uint8_t vector)
{
    for (size_t k = 0; k < m->routines.size(); k++) {
        if (m->routines[k].addr.seg == a.seg && m->routines[k].addr.off == a.off) {
            m->last_routine = k;
            m->last_routine_at = routine_key(a);
            return &m->routines[k];
        }
    }
    sim_fault(m, "interrupt %02X goes to %04X:%04X, where no routine is", vector, a.seg, a.off);
}

// The routine at a, for interrupt vector (0xFF: a call).
static inline const Routine *routine_at(Machine *m, farptr a, uint8_t vector)
{
    if (__builtin_expect(routine_key(a) == m->last_routine_at, 1))
        return &m->routines[m->last_routine];
    return find_routine(m, a, vector);
}

// Runs the routine at addr as an interrupt would: flags saved, interrupts
// off, flags back on return.
__attribute__((always_inline)) static inline void enter_routine(Machine *m, farptr addr, uint8_t vector)
{
    const Routine *r = routine_at(m, addr, vector);
    bool saved_if = m->iflag;
    m->iflag = false;
    m->isr_depth++;
    if (__builtin_expect(r->kind == ROUTINE_PROGRAM, 1))
        r->fn();
    else if (r->kind == ROUTINE_BIOS_TIMER)
        bios_timer(m);
    else if (r->kind == ROUTINE_BIOS_IRQ)
        bios_irq(m, vector);
    m->isr_depth--;
    m->iflag = saved_if;
}

__attribute__((noinline)) static void trace_interrupt(Machine *m, uint8_t vector, bool from_pic, farptr addr)
{
    fprintf(m->trace, "%lld INT %02X%s %04X:%04X\n", (long long)m->now, vector, from_pic ? " IRQ" : "",
            addr.seg, addr.off);
}

__attribute__((always_inline)) static inline void interrupt(Machine *m, uint8_t vector, bool from_pic)
{
    m->interrupts[vector]++;
    farptr addr = sim_getvect(m, vector);
    if (__builtin_expect(m->trace != nullptr, 0))
        trace_interrupt(m, vector, from_pic, addr);
    enter_routine(m, addr, vector);
}

namespace {

// The interrupts the PIC requests while the interrupt flag is set (so at
// least one: the callers' condition).
__attribute__((noinline)) void take_interrupts(Machine *m)
{
    do {
        int vector = pic_inta(&m->pic);
        interrupt(m, (uint8_t)vector, true);
    } while (__builtin_expect(m->iflag && m->intr, 0));
}

}  // namespace

// ---- stepping ---------------------------------------------------------------

void sim_step(Machine *m, simtime cost)
{
    m->now += cost;
    if (m->now >= m->next_event)
        run_events(m);
    if (m->iflag && m->intr)
        take_interrupts(m);
}

void sim_idle(Machine *m)
{
    if (__builtin_expect(m->intr, 0) && m->iflag) {
        take_interrupts(m);
        return;
    }
    if (__builtin_expect(!m->iflag, 0))
        sim_fault(m, "the program waits for an interrupt with interrupts disabled");
    if (__builtin_expect(m->next_event == SIM_NEVER, 0))
        sim_fault(m, "the program waits for an event that never comes");
    m->now = m->next_event;
    run_events(m);
    if (__builtin_expect(m->cfg.realtime || m->audio != nullptr, 0))  // else out_pace has nothing to do
        out_pace(m);
    if (__builtin_expect(m->iflag && m->intr, 1))
        take_interrupts(m);
}

void sim_wait(Machine *m, simtime duration)
{
    simtime end = m->now + duration;
    while (m->now < end) {
        simtime t = std::min(end, m->next_event);
        m->now = t;
        if (m->now >= m->next_event)
            run_events(m);
        out_pace(m);
        if (m->iflag && m->intr)
            take_interrupts(m);
        con_drain_isr();
    }
}

// ---- ports ------------------------------------------------------------------

__attribute__((noinline)) static void log_port(Machine *m, bool out, uint16_t port, uint8_t v)
{
    if (m->trace)
        fprintf(m->trace, "%lld %s %04X %02X\n", (long long)m->now, out ? "OUT" : "IN", port, v);
    if (m->log_ports)
        m->ports.push_back(PortAccess{m->now, out, port, v});
}

// The card's next event after an access to it: with no block running it is
// none, so a kept none needs no asking.
static inline void card_changed(Machine *m, simtime now)
{
    if (sb_running(&m->sb) || m->sb_next != SIM_NEVER)
        sb_changed(m, now);
}

// The card's ports carry most of the traffic.
static inline uint8_t card_read(Machine *m, uint16_t port, simtime now)
{
    m->chip_time = now;
    uint8_t v = sb_read(&m->sb, port, now);
    card_changed(m, now);  // a read may find the block stalled
    keep_quick(m);
    return v;
}

static inline void card_write(Machine *m, uint16_t port, uint8_t v, simtime now)
{
    m->chip_time = now;
    sb_write(&m->sb, port, v, now);
    note_block_start(m);
    card_changed(m, now);
    keep_quick(m);
}

// The other owners' ports, out of line.
__attribute__((noinline)) static uint8_t other_read(Machine *m, uint16_t port, PortOwner owner)
{
    switch (owner) {
    case OWNER_HOOK:
        return hook_read(m, port);
    case OWNER_DMA:
        run_card(m);
        return dma_read(&m->dma, port, m->now);
    case OWNER_PIC:
        return pic_read(&m->pic, port);
    case OWNER_PIT:
        return pit_read(&m->pit, port, m->now);
    default:
        return 0xFF;
    }
}

__attribute__((noinline)) static void other_write(Machine *m, uint16_t port, uint8_t v, PortOwner owner)
{
    switch (owner) {
    case OWNER_HOOK:
        hook_write(m, port, v);
        break;
    case OWNER_DMA:
        run_card(m);
        dma_write(&m->dma, port, v, m->now);
        sb_changed(m, m->now);  // an unmasked channel may feed a waiting block
        break;
    case OWNER_PIT:
        pit_write(&m->pit, port, v, m->now);
        pit_changed(m, m->now);
        break;
    default:
        break;
    }
}

// A write to the PIC, then an interrupt it lets through.
__attribute__((noinline)) static void pic_port_write(Machine *m, uint16_t port, uint8_t v)
{
    pic_write(&m->pic, port, v);
    if (m->iflag && m->intr)
        take_interrupts(m);
}

static inline void write_port(Machine *m, uint16_t port, uint8_t v)
{
    PortOwner owner = owner_of(m, port);
    if (owner == OWNER_SB)
        card_write(m, port, v, m->now);
    else if (owner == OWNER_PIC)
        pic_port_write(m, port, v);
    else
        other_write(m, port, v, owner);
}

// A port access once the clock has moved on: chip events due first, then
// the access and its trace line, then a pending interrupt.
__attribute__((noinline)) static uint8_t port_read(Machine *m, uint16_t port)
{
    if (m->now >= m->next_event)
        run_events(m);
    PortOwner owner = owner_of(m, port);
    uint8_t v = owner == OWNER_SB ? card_read(m, port, m->now) : other_read(m, port, owner);
    if (m->trace || m->log_ports)
        log_port(m, false, port, v);
    if (m->iflag && m->intr)
        take_interrupts(m);
    return v;
}

__attribute__((noinline)) static void port_write(Machine *m, uint16_t port, uint8_t v)
{
    if (m->now >= m->next_event)
        run_events(m);
    if (m->trace || m->log_ports)
        log_port(m, true, port, v);
    write_port(m, port, v);
    if (m->iflag && m->intr)
        take_interrupts(m);
}

// Nothing observed and no interrupt to take: an access that changes
// nothing else then needs no more than itself.
static inline bool unobserved(const Machine *m)
{
    return __builtin_expect(!m->trace, 1) && __builtin_expect(!m->log_ports, 1) &&
           __builtin_expect(!(m->iflag && m->intr), 1);
}

// A write that is not a quick one to the card: one to the PIC with nothing
// to run first or trace (the end of interrupt of each timer tick), or the
// general path.
__attribute__((noinline)) static void slow_write(Machine *m, uint16_t port, uint8_t v)
{
    if (__builtin_expect(m->now < m->next_event, 1) && unobserved(m) &&
        __builtin_expect(owner_of(m, port) == OWNER_PIC, 1))
        return pic_port_write(m, port, v);
    port_write(m, port, v);
}

// The DSP driver's status polls and command bytes take the short way (the
// usual one, laid out straight), the rest the general path.
uint8_t sim_in(Machine *m, uint16_t port)
{
    simtime now = m->now + PORT_NS;
    m->now = now;
    if (__builtin_expect(port == m->quick_port, 1) && __builtin_expect(now < m->quick_until, 1) &&
        unobserved(m))
        return sb_calm_status(&m->sb, now);
    return port_read(m, port);
}

void sim_out(Machine *m, uint16_t port, uint8_t v)
{
    simtime now = m->now + PORT_NS;
    m->now = now;
    if (__builtin_expect(port == m->quick_port, 1) && __builtin_expect(now < m->quick_until, 1) &&
        unobserved(m) && __builtin_expect(sb_calm_write(&m->sb, v, now), 1))
        return;
    slow_write(m, port, v);
}

// ---- CPU --------------------------------------------------------------------

void sim_set_iflag(Machine *m, bool on)
{
    if (m->iflag != on && m->trace)
        fprintf(m->trace, "%lld %s\n", (long long)m->now, on ? "STI" : "CLI");
    m->iflag = on;
    if (on && m->intr)
        take_interrupts(m);
}

void sim_interrupt(Machine *m, uint8_t vector, bool from_pic)
{
    interrupt(m, vector, from_pic);
}

void sim_call_routine(Machine *m, farptr addr)
{
    if (m->trace)
        fprintf(m->trace, "%lld CALL %04X:%04X\n", (long long)m->now, addr.seg, addr.off);
    enter_routine(m, addr, 0xFF);
}

farptr sim_routine_address(Machine *m, isr_routine fn)
{
    for (const Routine &r : m->routines)
        if (r.kind == ROUTINE_PROGRAM && r.fn == fn)
            return r.addr;
    // Entry points inside the program's segment, as its stubs would be.
    uint16_t n = 0;
    for (const Routine &r : m->routines)
        n = (uint16_t)(n + (r.kind == ROUTINE_PROGRAM));
    Routine r = {MK_FP(PSP_SEG, (uint16_t)(0x0200 + 0x10 * n)), ROUTINE_PROGRAM, fn};
    m->routines.push_back(r);
    return r.addr;
}

void sim_user_break(Machine *m)
{
    if (m->trace)
        fprintf(m->trace, "%lld BREAK%s\n", (long long)m->now, m->break_caught ? "" : " (ends the program)");
    if (m->break_caught) {
        m->break_seen = true;
        return;
    }
    // DOS's own break handling ends the program.
    con_flush();
    throw SimExit{130};
}

void sim_fault(Machine *m, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (m->trace)
        fprintf(m->trace, "%lld FAULT %s\n", (long long)m->now, text);
    fprintf(stderr, "pcsim: %s\n", text);
    throw SimExit{255};
}

void sim_trace(Machine *m, const char *fmt, ...)
{
    if (!m->trace)
        return;
    fprintf(m->trace, "%lld ", (long long)m->now);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(m->trace, fmt, ap);
    va_end(ap);
    fputc('\n', m->trace);
}

// ---- memory -----------------------------------------------------------------

uint32_t sim_linear(farptr p)
{
    return ((uint32_t)p.seg * 16 + p.off) & 0xFFFFF;
}

static uint8_t *window_byte(Machine *m, uint32_t linear)
{
    uint32_t base = (uint32_t)PSP_SEG * 16;
    if (linear < base + WINDOWS_OFF || linear >= base + PROGRAM_BYTES)
        return nullptr;
    uint16_t off = (uint16_t)(linear - base);
    for (const NearWindow &w : m->windows)
        if (off >= w.off && off < w.off + 0x40)
            return w.host + (off - w.off);
    return nullptr;
}

uint8_t sim_peek(Machine *m, farptr p)
{
    uint32_t a = sim_linear(p);
    if (uint8_t *w = window_byte(m, a))
        return *w;
    return m->mem[a];
}

void sim_poke(Machine *m, farptr p, uint8_t v)
{
    uint32_t a = sim_linear(p);
    if (uint8_t *w = window_byte(m, a))
        *w = v;
    else
        m->mem[a] = v;
}

void sim_write_bytes(Machine *m, farptr dst, const uint8_t *src, uint32_t n)
{
    uint32_t a = sim_linear(dst);
    if (window_byte(m, a)) {
        for (uint32_t i = 0; i < n; i++)
            sim_poke(m, MK_FP(dst.seg, (uint16_t)(dst.off + i)), src[i]);
        return;
    }
    // Up to the end of the 1 MiB, then on from address 0.
    while (n > 0) {
        uint32_t k = std::min(n, (1u << 20) - a);
        memcpy(&m->mem[a], src, k);
        src += k;
        n -= k;
        a = 0;
    }
}

farptr sim_far_of(Machine *m, void *host)
{
    uint8_t *p = static_cast<uint8_t *>(host);
    for (const NearWindow &w : m->windows)
        if (w.host == p)
            return MK_FP(PSP_SEG, w.off);
    // 64 windows of 64 bytes at the top of the program's memory.
    uint16_t slot = (uint16_t)(m->windows.size() % 64);
    NearWindow w = {p, (uint16_t)(WINDOWS_OFF + slot * 0x40)};
    if (m->windows.size() < 64)
        m->windows.push_back(w);
    else
        m->windows[slot] = w;
    return MK_FP(PSP_SEG, w.off);
}

farptr sim_getvect(Machine *m, uint8_t v)
{
    const uint8_t *e = &m->mem[v * 4u];
    return MK_FP((uint16_t)(e[2] | e[3] << 8), (uint16_t)(e[0] | e[1] << 8));
}

void sim_setvect(Machine *m, uint8_t v, farptr addr)
{
    uint8_t *e = &m->mem[v * 4u];
    e[0] = (uint8_t)addr.off;
    e[1] = (uint8_t)(addr.off >> 8);
    e[2] = (uint8_t)addr.seg;
    e[3] = (uint8_t)(addr.seg >> 8);
    if (m->trace)
        fprintf(m->trace, "%lld VECTOR %02X %04X:%04X\n", (long long)m->now, v, addr.seg, addr.off);
}
