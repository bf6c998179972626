// The simulated CPU's side of the machine (see cpu.h).
#include "cpu.h"
#include "observer_wiring.h"

#include <algorithm>
#include <type_traits>

namespace {

void take_interrupts(Machine *m);

// The events due by now (at least one: the step's condition); then a
// Ctrl-C from the host, so that it reaches any loop.
__attribute__((noinline)) void run_events(Machine *m, Doing doing)
{
    sched_run_events(&m->sched, doing);
    sim_poll_host_break(m);
}

// The step (see cpu.h): `act` is the operation itself, `doing` what it is.
template <typename Act> __attribute__((always_inline)) inline auto step(Machine *m, simtime cost, Doing doing, Act act)
    -> decltype(act())
{
    m->sched.now += cost;
    if (__builtin_expect(m->sched.now >= m->sched.next_event, 0))
        run_events(m, doing);
    if constexpr (std::is_void_v<decltype(act())>) {
        act();
        if (__builtin_expect(sim_interrupt_due(m), 0))
            take_interrupts(m);
    } else {
        auto r = act();
        if (__builtin_expect(sim_interrupt_due(m), 0))
            take_interrupts(m);
        return r;
    }
}

// ---- ports ---------------------------------------------------------------------

// The port event, decoded by the range that answers: writes for every
// observer that wants events, reads only for one that wants them too.
__attribute__((noinline)) void log_port(Machine *m, bool out, uint16_t port, uint8_t v, bool quick = false)
{
    if (out || m->obs.reads)
        sim_emit(m, ev(m->sched.now, EvPORT{out, port, v, quick, sim_decode_port(m, out, port, v)}));
}

}  // namespace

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
    if (__builtin_expect(m->cpu.core != nullptr, 0)) {
        m->dos.service_owed += cost;
        return;
    }
    sim_step(m, cost);
}

void sim_free_op(Machine *m, Doing doing)
{
    if (__builtin_expect(m->sched.now != m->sched.still_at, 1)) {
        m->sched.still_at = m->sched.now;
        m->sched.still_ops = 0;
        return;
    }
    if (__builtin_expect(++m->sched.still_ops > STILL_OPS, 0)) {
        step(m, PORT_NS, doing, [] {});
        m->sched.still_at = m->sched.now;  // the clock still stands, but for these steps
    }
}

namespace {

__attribute__((noinline)) uint8_t stepped_in(Machine *m, uint16_t port)
{
    return step(m, PORT_NS, Doing{DOING_IN, port}, [&] {
        uint8_t v = bus_read(&m->bus, &m->sched, port);
        if (sim_observed(m))
            log_port(m, false, port, v);
        return v;
    });
}

// ---- the DSP's status polls --------------------------------------------------
//
// A driver polls the DSP's write status before every byte it hands over:
// several polls a sample in timer playback. A poll in a quiet moment (its
// bus cycle ends before the next event, and the port's device answers it
// with a quiet read: the card's status while it runs no DMA block) changes
// nothing but the clock: no event falls due, the card has no DMA byte to
// fetch and so no schedule to change, and the status is a pure function of
// the time of the DSP's last byte. Such a poll is answered by the quiet
// read directly, without the step; it is recorded when the bus is observed
// and a waiting interrupt is taken after it, as the step does.
// PCSIM_POLLS=stepped takes every poll through the step (the bus then takes
// no quiet reads), for the test that compares the two.

// A poll in a quiet moment that is recorded or has a waiting interrupt
// taken after it. The range is looked up again here, so that sim_in keeps
// nothing else across its call.
__attribute__((noinline)) uint8_t observed_in(Machine *m, uint16_t port)
{
    const PortRange &r = bus_range(&m->bus, port);
    int v = r.io.quiet(r.ctx, port, m->sched.now + PORT_NS);
    if (v < 0)
        return stepped_in(m, port);
    m->sched.now += PORT_NS;
    if (sim_observed(m))
        log_port(m, false, port, (uint8_t)v, true);
    if (sim_interrupt_due(m))
        take_interrupts(m);
    return (uint8_t)v;
}

}  // namespace

uint8_t sim_in(Machine *m, uint16_t port)
{
    // The quiet read changes nothing the checks read, so they come first and
    // only m and port are kept across the device's call.
    const PortRange &r = bus_range(&m->bus, port);
    if (__builtin_expect(m->sched.now + PORT_NS >= m->sched.next_event || r.io.quiet == nullptr, 0))
        return stepped_in(m, port);
    if (__builtin_expect(sim_observed(m) || sim_interrupt_due(m), 0))
        return observed_in(m, port);
    int v = r.io.quiet(r.ctx, port, m->sched.now + PORT_NS);
    if (__builtin_expect(v < 0, 0))
        return stepped_in(m, port);
    m->sched.now += PORT_NS;
    return (uint8_t)v;
}

namespace {

__attribute__((noinline)) void stepped_out(Machine *m, uint16_t port, uint8_t v)
{
    step(m, PORT_NS, Doing{DOING_OUT, port}, [&] {
        if (sim_observed(m))
            log_port(m, true, port, v);
        bus_write(&m->bus, &m->sched, port, v);
    });
}

}  // namespace

void sim_out(Machine *m, uint16_t port, uint8_t v)
{
    // The step with no event due and no observer: only m is kept across
    // the device's call.
    if (__builtin_expect(m->sched.now + PORT_NS >= m->sched.next_event || sim_observed(m), 0))
        return stepped_out(m, port, v);
    step(m, PORT_NS, Doing{DOING_OUT, port}, [&] { bus_write(&m->bus, &m->sched, port, v); });
}

void sim_idle(Machine *m)
{
    if (__builtin_expect(sim_interrupt_due(m), 0))
        return sim_step(m, 0);  // an interrupt is waiting already
    if (__builtin_expect(!m->cpu.iflag, 0))
        sim_fault(m, "the program waits for an interrupt with interrupts disabled");
    simtime chips_next = sched_devices_next(&m->sched);
    if (__builtin_expect(chips_next == SIM_NEVER, 0))
        sim_fault(m, "the program waits for an event that never comes");
    step(m, chips_next - m->sched.now, Doing{DOING_OTHER, 0}, [&] { out_pace(m); });
}

void sim_wait(Machine *m, simtime duration)
{
    simtime end = m->sched.now + duration;
    while (m->sched.now < end) {
        simtime until = std::min(end, m->sched.next_event);
        until = std::min(until, std::max(m->sched.now, sim_injected_break_at(m)));
        step(m, until - m->sched.now, Doing{DOING_OTHER, 0}, [&] { out_pace(m); });
        con_drain_isr();
        sim_poll_host_break(m);
        if (m->dos.break_seen)
            return;
    }
}

// ---- interrupts and routines ----------------------------------------------------

namespace {

inline uint64_t routine_key(farptr a)
{
    return (uint64_t)a.seg << 16 | a.off;
}

__attribute__((noinline)) const Routine *find_routine(Machine *m, farptr a, uint8_t vector)
{
    const Routine *r = sim_routine_at(m, a);
    if (!r)
        sim_fault(m, "interrupt %02X goes to %04X:%04X, where no routine is", vector, a.seg, a.off);
    m->cpu.last_routine = (size_t)(r - m->cpu.routines.data());
    m->cpu.last_routine_at = routine_key(a);
    return r;
}

// The routine at a, for interrupt vector (0xFF: a call).
inline const Routine *routine_at(Machine *m, farptr a, uint8_t vector)
{
    if (__builtin_expect(routine_key(a) == m->cpu.last_routine_at, 1))
        return &m->cpu.routines[m->cpu.last_routine];
    return find_routine(m, a, vector);
}

// Runs the routine at addr as an interrupt would: flags saved, interrupts
// off, flags back on return.
__attribute__((always_inline)) inline void enter_routine(Machine *m, farptr addr, uint8_t vector)
{
    const Routine *r = routine_at(m, addr, vector);
    bool saved_if = m->cpu.iflag;
    m->cpu.iflag = false;
    m->cpu.isr_depth++;
    if (__builtin_expect(r->kind == ROUTINE_PROGRAM, 1))
        r->fn();
    else if (r->kind == ROUTINE_MACHINE)
        r->machine_fn(m, vector);
    m->cpu.isr_depth--;
    m->cpu.iflag = saved_if;
}

// An interrupt with its entry and its return recorded.
__attribute__((noinline)) void recorded_interrupt(Machine *m, uint8_t vector, bool from_pic, farptr addr)
{
    sim_emit(m, ev(m->sched.now, EvINT{vector, from_pic, is_bios_clock(addr), m->cpu.isr_depth, addr.seg, addr.off}));
    enter_routine(m, addr, vector);
    sim_emit(m, ev(m->sched.now, EvIRET{vector, m->cpu.isr_depth}));
}

__attribute__((always_inline)) inline void interrupt(Machine *m, uint8_t vector, bool from_pic)
{
    m->interrupts[vector]++;
    farptr addr = sim_getvect(&m->mem, vector);
    if (sim_observed(m))
        return recorded_interrupt(m, vector, from_pic, addr);
    enter_routine(m, addr, vector);
}

// The interrupts the PIC requests while the interrupt flag is set (so at
// least one: the step's condition).
__attribute__((noinline)) void take_interrupts(Machine *m)
{
    do {
        int vector = pic_inta(&m->pic);
        interrupt(m, (uint8_t)vector, true);
    } while (__builtin_expect(sim_interrupt_due(m), 0));
}

}  // namespace

void sim_set_iflag(Machine *m, bool on)
{
    if (m->cpu.iflag != on && sim_observed(m))
        sim_emit(m, ev(m->sched.now, EvIFLAG{on}));
    m->cpu.iflag = on;
    sim_step(m, 0);  // an interrupt waiting for the flag comes now
}

void sim_interrupt(Machine *m, uint8_t vector)
{
    interrupt(m, vector, false);
}

void sim_call_routine(Machine *m, farptr addr)
{
    if (sim_observed(m))
        sim_emit(m, ev(m->sched.now, EvCALL{is_bios_clock(addr), addr.seg, addr.off}));
    enter_routine(m, addr, 0xFF);
}

const Routine *sim_routine_at(const Machine *m, farptr a)
{
    for (const Routine &r : m->cpu.routines)
        if (r.addr.seg == a.seg && r.addr.off == a.off)
            return &r;
    return nullptr;
}

farptr sim_routine_address(Machine *m, isr_routine fn)
{
    for (const Routine &r : m->cpu.routines)
        if (r.kind == ROUTINE_PROGRAM && r.fn == fn)
            return r.addr;
    // Entry points inside the program's segment, as its stubs would be.
    uint16_t n = 0;
    for (const Routine &r : m->cpu.routines)
        n = (uint16_t)(n + (r.kind == ROUTINE_PROGRAM));
    Routine r = {MK_FP(PSP_SEG, (uint16_t)(0x0200 + 0x10 * n)), ROUTINE_PROGRAM, fn, nullptr, 0};
    m->cpu.routines.push_back(r);
    return r.addr;
}

void sim_setvect(Machine *m, uint8_t v, farptr addr)
{
    mem_set_vector(&m->mem, v, addr);
    if (sim_observed(m))
        sim_emit(m, ev(m->sched.now, EvVECTOR{v, addr.seg, addr.off}));
}
