// The machine's bus and clock: which chip answers each port, the one
// dispatch of a port access to its handler, the chips' events in time order,
// and the step every platform operation is: the clock moves on by the
// operation's cost, the chip events due by then run, the operation acts, and
// an interrupt the PIC then requests is taken if the interrupt flag is set.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "machine.h"

namespace {

const PortHook &hook_of(const Machine *m, uint16_t port)
{
    const PortHook *found = nullptr;
    for (const PortHook &h : m->hooks)  // the last one added wins, as in the routing
        if (port >= h.first && port <= h.last)
            found = &h;
    return *found;
}

// ---- scheduler ----------------------------------------------------------------

inline void next_event_changed(Machine *m)
{
    m->next_event = std::min(std::min(m->pit_next, m->sb_next), m->watch_at);
}

// The card's next event after an access to it. With no block running it is
// none, so a kept none needs no asking.
inline void card_changed(Machine *m)
{
    if (sb_running(m->sb.get()) || m->sb_next != SIM_NEVER) {
        m->sb_next = sb_next_event(m->sb.get(), m->now);
        next_event_changed(m);
    }
}

void timer_changed(Machine *m)
{
    m->pit_next = pit_next_event(&m->pit, m->now);
    next_event_changed(m);
}

__attribute__((noinline)) const char *describe(Doing d, char *buf, size_t n)
{
    unsigned seg = d.arg >> 16, off = d.arg & 0xFFFF;
    switch (d.kind) {
    case DOING_IN: snprintf(buf, n, "reading port %04X", d.arg); break;
    case DOING_OUT: snprintf(buf, n, "writing port %04X", d.arg); break;
    case DOING_PEEK: snprintf(buf, n, "reading memory at %04X:%04X", seg, off); break;
    case DOING_POKE: snprintf(buf, n, "writing memory at %04X:%04X", seg, off); break;
    case DOING_FLAGS: snprintf(buf, n, "reading or setting the interrupt flag"); break;
    case DOING_VECTORS: snprintf(buf, n, "reading or setting interrupt vectors"); break;
    case DOING_BREAK: snprintf(buf, n, "asking whether Ctrl-C was pressed"); break;
    default: snprintf(buf, n, "running"); break;
    }
    return buf;
}

// The watch's look at time t: a program with no progress for STALL_NS is
// stopped, else the watch looks again that long after its last progress.
__attribute__((noinline)) void watch(Machine *m, simtime t, Doing doing)
{
    if (t - m->progress_at >= STALL_NS) {
        char what[64];
        sim_fault(m,
                  "the program made no progress for %lld s of simulated time (no DOS call, port write or wait "
                  "of its own); it was %s",
                  (long long)(STALL_NS / 1000000000), describe(doing, what, sizeof what));
    }
    m->watch_at = m->progress_at + STALL_NS;
}

// The events due by now (at least one: the step's condition), in time
// order; then a Ctrl-C from the host, so that it reaches any loop.
__attribute__((noinline)) void run_events(Machine *m, Doing doing)
{
    do {
        simtime t = m->next_event;
        if (__builtin_expect(m->pit_next <= t, 1)) {  // the timer's ticks are most events
            pit_run(&m->pit, t);
            m->pit_next = pit_next_event(&m->pit, t);
        }
        if (__builtin_expect(m->sb_next <= t, 0)) {
            sb_run(m->sb.get(), t);
            m->sb_next = sb_next_event(m->sb.get(), t);
        }
        if (__builtin_expect(m->watch_at <= t, 0))
            watch(m, t, doing);
        next_event_changed(m);
    } while (m->next_event <= m->now);
    sim_poll_host_break(m);
}

// The step (see the opening comment): `act` is the operation itself,
// `doing` what it is.
template <typename Act>
__attribute__((always_inline)) inline auto step(Machine *m, simtime cost, Doing doing, Act act) -> decltype(act())
{
    m->now += cost;
    if (__builtin_expect(m->now >= m->next_event, 0))
        run_events(m, doing);
    if constexpr (std::is_void_v<decltype(act())>) {
        act();
        if (__builtin_expect(sim_interrupt_due(m), 0))
            sim_take_interrupts(m);
    } else {
        auto r = act();
        if (__builtin_expect(sim_interrupt_due(m), 0))
            sim_take_interrupts(m);
        return r;
    }
}

// ---- port dispatch --------------------------------------------------------------

__attribute__((noinline)) void log_port(Machine *m, bool out, uint16_t port, uint8_t v, bool quick = false)
{
    if (out || m->obs.reads)
        sim_emit(m, ev(m->now, EvPORT{out, port, v, quick, sim_decode_port(m, out, port, v)}));
}

inline bool observed(const Machine *m)
{
    return sim_observed(m);
}

// Brings the card to now, before the DMA controller it fetches from changes.
void run_card(Machine *m)
{
    if (m->sb) {
        sb_run(m->sb.get(), m->now);
        card_changed(m);
    }
}

// The card carries most of the traffic: its case is first.
inline uint8_t bus_read(Machine *m, uint16_t port)
{
    PortOwner owner = sim_port_owner(m, port);
    if (__builtin_expect(owner == OWNER_SB, 1)) {
        uint8_t v = sb_read(m->sb.get(), port, m->now);
        card_changed(m);  // a read may find the block stalled, or acknowledge its end
        return v;
    }
    switch (owner) {
    case OWNER_DMA:
        run_card(m);
        return dma_read(&m->dma, port, m->now);
    case OWNER_PIC:
        return pic_read(&m->pic, port);
    case OWNER_PIT:
        return pit_read(&m->pit, port, m->now);
    case OWNER_HOOK: {
        const PortHook &h = hook_of(m, port);
        return h.read ? h.read(h.ctx, port) : 0xFF;
    }
    default:
        return 0xFF;  // nothing decodes the port: the bus floats high
    }
}

inline void bus_write(Machine *m, uint16_t port, uint8_t v)
{
    PortOwner owner = sim_port_owner(m, port);
    if (__builtin_expect(owner == OWNER_SB, 1)) {
        sb_write(m->sb.get(), port, v, m->now);
        card_changed(m);
        return;
    }
    switch (owner) {
    case OWNER_PIC:
        pic_write(&m->pic, port, v, m->now);
        break;
    case OWNER_DMA:
        run_card(m);
        dma_write(&m->dma, port, v, m->now);
        break;
    case OWNER_PIT:
        pit_write(&m->pit, port, v, m->now);
        timer_changed(m);
        break;
    case OWNER_HOOK: {
        const PortHook &h = hook_of(m, port);
        if (h.write)
            h.write(h.ctx, port, v);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Which chip answers each of the ISA bus's 1024 port numbers; a test's hook
// over all of them. Nothing answers above them.
void sim_route_ports(Machine *m)
{
    memset(m->port_owner, OWNER_NONE, sizeof m->port_owner);
    for (uint32_t port = 0; port < ISA_PORTS; port++) {
        PortOwner o = OWNER_NONE;
        if (port <= 0x0F || (port >= 0x81 && port <= 0x8F))
            o = OWNER_DMA;
        else if (port == 0x20 || port == 0x21)
            o = OWNER_PIC;
        else if (port >= 0x40 && port <= 0x43)
            o = OWNER_PIT;
        else if (m->sb && port >= m->sb->base && port <= m->sb->base + 0x0Fu)
            o = OWNER_SB;
        for (const PortHook &h : m->hooks)
            if (port >= h.first && port <= h.last)
                o = OWNER_HOOK;
        m->port_owner[port] = o;
    }
}

void sim_run_card(Machine *m)
{
    run_card(m);
}

void sim_add_port_hook(Machine *m, const PortHook &h)
{
    m->hooks.push_back(h);
    sim_route_ports(m);
}

void sim_schedule_chips(Machine *m)
{
    m->pit_next = pit_next_event(&m->pit, m->now);
    m->sb_next = m->sb ? sb_next_event(m->sb.get(), m->now) : SIM_NEVER;
    next_event_changed(m);
}

// ---- the operations' steps -------------------------------------------------------

void sim_step(Machine *m, simtime cost)
{
    step(m, cost, Doing{DOING_OTHER, 0}, [] {});
}

void sim_service(Machine *m, simtime cost)
{
    sim_progress(m);
    // On the CPU core the service's time passes after the call returns,
    // with interrupts taken as DOS lets them in (cpu_core.cpp).
    if (__builtin_expect(m->cpu != nullptr, 0)) {
        m->service_owed += cost;
        return;
    }
    sim_step(m, cost);
}

void sim_free_op(Machine *m, Doing doing)
{
    if (__builtin_expect(m->now != m->still_at, 1)) {
        m->still_at = m->now;
        m->still_ops = 0;
        return;
    }
    if (__builtin_expect(++m->still_ops > STILL_OPS, 0)) {
        step(m, PORT_NS, doing, [] {});
        m->still_at = m->now;  // the clock still stands, but for these steps
    }
}

namespace {

__attribute__((noinline)) uint8_t stepped_in(Machine *m, uint16_t port)
{
    return step(m, PORT_NS, Doing{DOING_IN, port}, [&] {
        uint8_t v = bus_read(m, port);
        if (observed(m))
            log_port(m, false, port, v);
        return v;
    });
}

// ---- the DSP's status polls --------------------------------------------------
//
// A driver polls the DSP's write status before every byte it hands over:
// several polls a sample in timer playback. A poll in a quiet moment (its
// bus cycle ends before the next chip event, the port is the card's, and the
// card runs no DMA block) changes nothing but the clock: no event falls
// due, the card has no DMA byte to fetch and so no schedule to change, and
// the status is a pure function of the time of the DSP's last byte
// (sb_write_status). Such a poll is answered from it directly, without the
// bus's dispatch; it is recorded when the bus is observed and a waiting
// interrupt is taken after it, as the step does. PCSIM_POLLS=stepped takes
// every poll through the step, for the test that compares the two.

inline bool quiet_poll(const Machine *m, uint16_t port, simtime end)
{
    return __builtin_expect(end < m->next_event, 1) && __builtin_expect(sim_port_owner(m, port) == OWNER_SB, 1) &&
           port == m->sb->base + 0xC && !sb_running(m->sb.get()) && m->cfg.quick_polls;
}

__attribute__((noinline)) uint8_t after_poll(Machine *m, uint16_t port, uint8_t v)
{
    if (observed(m))
        log_port(m, false, port, v, true);
    if (sim_interrupt_due(m))
        sim_take_interrupts(m);
    return v;
}

}  // namespace

uint8_t sim_in(Machine *m, uint16_t port)
{
    simtime end = m->now + PORT_NS;
    if (__builtin_expect(!quiet_poll(m, port, end), 0))
        return stepped_in(m, port);
    m->now = end;
    uint8_t v = sb_write_status(m->sb.get(), end);
    if (__builtin_expect(observed(m) || sim_interrupt_due(m), 0))
        return after_poll(m, port, v);
    return v;
}

void sim_out(Machine *m, uint16_t port, uint8_t v)
{
    step(m, PORT_NS, Doing{DOING_OUT, port}, [&] {
        if (observed(m))
            log_port(m, true, port, v);
        bus_write(m, port, v);
    });
}

void sim_idle(Machine *m)
{
    if (__builtin_expect(sim_interrupt_due(m), 0))
        return sim_step(m, 0);  // an interrupt is waiting already
    if (__builtin_expect(!m->iflag, 0))
        sim_fault(m, "the program waits for an interrupt with interrupts disabled");
    simtime chips_next = std::min(m->pit_next, m->sb_next);
    if (__builtin_expect(chips_next == SIM_NEVER, 0))
        sim_fault(m, "the program waits for an event that never comes");
    step(m, chips_next - m->now, Doing{DOING_OTHER, 0}, [&] { out_pace(m); });
}

void sim_wait(Machine *m, simtime duration)
{
    simtime end = m->now + duration;
    while (m->now < end) {
        simtime until = std::min(end, m->next_event);
        until = std::min(until, std::max(m->now, sim_injected_break_at(m)));
        step(m, until - m->now, Doing{DOING_OTHER, 0}, [&] { out_pace(m); });
        con_drain_isr();
        sim_poll_host_break(m);
        if (m->break_seen)
            return;
    }
}
