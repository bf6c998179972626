#include "pit8254.h"

#include <string.h>

#include <algorithm>

static const int64_t NS_PER_S = 1000000000;
static const int64_t NO_CLOCK = INT64_MAX;

// Exact conversions in 64 bits: whole seconds apart from the remainder, so
// that the divisions are by constants and no product overflows.
int64_t pit_clock_at(simtime now)
{
    return now / NS_PER_S * PIT_HZ + now % NS_PER_S * PIT_HZ / NS_PER_S;
}

// 1e9 = 838 * PIT_HZ + 114322: for the first two years or so of clocks, a
// clock's time is 838 ns per clock and the rest rounded up: one division.
static const int64_t NS_WHOLE = NS_PER_S / PIT_HZ;
static const int64_t NS_REST = NS_PER_S % PIT_HZ;
static const int64_t SHORT_CLOCKS = (INT64_MAX - PIT_HZ) / NS_REST;

simtime pit_time_of_clock(int64_t clock)
{
    if (__builtin_expect(clock >= 0 && clock < SHORT_CLOCKS, 1))
        return clock * NS_WHOLE + (int64_t)(((uint64_t)clock * NS_REST + PIT_HZ - 1) / PIT_HZ);
    return clock / PIT_HZ * NS_PER_S + (clock % PIT_HZ * NS_PER_S + PIT_HZ - 1) / PIT_HZ;
}

// The stretch of counting that holds at clock clk: the pending count once
// its period boundary is reached, else the current one.
struct PitSeg {
    int64_t start;
    uint32_t n;
};

static PitSeg seg_at(const PitChannel *c, int64_t clk)
{
    if (__builtin_expect(c->pending, 0) && clk >= c->pend_start)
        return PitSeg{c->pend_start, c->pend_reload};
    return PitSeg{c->start, c->reload};
}

static bool counting_at(const PitChannel *c, int64_t clk)
{
    return c->armed && clk >= c->start;
}

// The mode a control word's bits 3-1 select: 6 and 7 act as 2 and 3.
static uint8_t mode_of(uint8_t bits)
{
    return bits > 5 ? bits - 4 : bits;
}

// Mode 3: OUT high for the first half (the larger one for odd counts).
static uint32_t square_high_clocks(uint32_t n)
{
    return (n + 1) / 2;
}

static uint16_t count_at(const PitChannel *c, int64_t clk)
{
    if (!counting_at(c, clk))
        return c->frozen;
    PitSeg s = seg_at(c, clk);
    int64_t e = clk - s.start;
    switch (c->mode) {
    case 0:  // counts down through 0 and on, wrapping
    case 4:
        return (uint16_t)((int64_t)s.n - e);
    case 2:  // N..1, reload on the clock after 1
        return (uint16_t)(s.n - (uint32_t)(e % s.n));
    case 3: {
        // Down by 2 per clock in each half; odd counts load N-1 and spend
        // one extra clock at 0 in the high half.
        uint32_t p = (uint32_t)(e % s.n);
        uint32_t h = square_high_clocks(s.n);
        uint32_t even = s.n & ~1u;
        if (p < h)
            return (uint16_t)(even - 2 * p);
        return (uint16_t)(even - 2 * (p - h));
    }
    default:  // gate-triggered modes never start
        return c->frozen;
    }
}

static bool out_at(const PitChannel *c, int64_t clk)
{
    if (!counting_at(c, clk))
        return c->mode != 0;  // after a control word OUT is low in mode 0, high otherwise
    PitSeg s = seg_at(c, clk);
    int64_t e = clk - s.start;
    switch (c->mode) {
    case 0:  // low until terminal count, then high
        return e >= s.n;
    case 4:  // one clock low at terminal count
        return e != s.n;
    case 2:  // one clock low at count 1
        return s.n == 1 || e % s.n != s.n - 1;
    case 3:
        return (uint32_t)(e % s.n) < square_high_clocks(s.n);
    default:
        return true;
    }
}

// The first clock > clk at which OUT rises, or NO_CLOCK. A pending count's
// boundary is itself a rising edge of the current count, so the current
// stretch answers for every clk before it.
static int64_t next_rise(const PitChannel *c, int64_t clk)
{
    if (!c->armed)
        return NO_CLOCK;
    PitSeg s = seg_at(c, clk);
    int64_t r;
    switch (c->mode) {
    case 2:
    case 3: {
        int64_t k = clk < s.start ? 1 : (clk - s.start) / s.n + 1;
        return s.start + k * s.n;
    }
    case 0:
        r = s.start + s.n;
        return r > clk ? r : NO_CLOCK;
    case 4:
        r = s.start + s.n + 1;
        return r > clk ? r : NO_CLOCK;
    default:
        return NO_CLOCK;
    }
}

static void keep_rise(Pit8254 *t, int64_t from, simtime from_ns, int64_t at)
{
    const PitChannel *c = &t->ch[0];
    t->rise_rolls = c->armed && (c->mode == 2 || c->mode == 3);
    t->rise_from = from;
    t->rise_from_ns = from_ns;
    t->rise_at = at;
    t->rise_at_ns = at == NO_CLOCK ? SIM_NEVER : pit_time_of_clock(at);
}

// next_rise of channel 0 from scratch, kept.
__attribute__((noinline)) static int64_t ch0_find_rise(Pit8254 *t, int64_t clk)
{
    keep_rise(t, clk, pit_time_of_clock(clk), next_rise(&t->ch[0], clk));
    return t->rise_at;
}

// In modes 2 and 3 the stretch from the kept rise r to r + n (n the count
// in force at r) follows the kept one with no division: a pending count's
// boundary is itself such a rise.
static inline bool ch0_can_roll(const Pit8254 *t)
{
    return t->rise_at != NO_CLOCK && t->rise_rolls;
}

static inline int64_t ch0_rise_after_kept(const Pit8254 *t)
{
    return t->rise_at + seg_at(&t->ch[0], t->rise_at).n;
}

static inline void ch0_roll(Pit8254 *t)
{
    int64_t r = ch0_rise_after_kept(t);
    t->rise_from = t->rise_at;
    t->rise_from_ns = t->rise_at_ns;
    t->rise_at = r;
    t->rise_at_ns = pit_time_of_clock(r);
}

// next_rise of channel 0, from the kept interval when clk lies in it or in
// the one after.
static inline int64_t ch0_next_rise(Pit8254 *t, int64_t clk)
{
    if (clk >= t->rise_from && clk < t->rise_at)
        return t->rise_at;
    if (clk >= t->rise_at && ch0_can_roll(t) && clk < ch0_rise_after_kept(t)) {
        ch0_roll(t);
        return t->rise_at;
    }
    return ch0_find_rise(t, clk);
}

static void forget_rise(Pit8254 *t)
{
    t->rise_from = t->rise_at = NO_CLOCK;
    t->rise_from_ns = t->rise_at_ns = SIM_NEVER;
    t->rise_rolls = false;
}

// pit_clock_at, without the divisions at the ends of the kept interval
// (where the machine runs the timer).
static int64_t clock_at(const Pit8254 *t, simtime now)
{
    if (now == t->rise_at_ns)
        return t->rise_at;
    if (now == t->rise_from_ns)
        return t->rise_from;
    return pit_clock_at(now);
}

// OUT of channel 0 at clk; in modes 2 and 3 the position in the period
// comes from the next rising edge, with no division.
static bool ch0_out_at(Pit8254 *t, int64_t clk)
{
    const PitChannel *c = &t->ch[0];
    if ((c->mode != 2 && c->mode != 3) || !counting_at(c, clk))
        return out_at(c, clk);
    PitSeg s = seg_at(c, clk);
    uint32_t p = (uint32_t)(s.n - (ch0_next_rise(t, clk) - clk));
    if (c->mode == 2)
        return s.n == 1 || p != s.n - 1;
    return p < square_high_clocks(s.n);
}

static void commit(PitChannel *c, int64_t clk)
{
    if (__builtin_expect(c->pending, 0) && clk >= c->pend_start) {
        c->start = c->pend_start;
        c->reload = c->pend_reload;
        c->pending = false;
    }
}

static void drive_out0(Pit8254 *t, bool level)
{
    t->out0_level = level;
    irq_set(t->out0, level);
}

// A rising edge, driven as a low-high pulse (from low, only the rise).
static inline void pulse_out0(Pit8254 *t)
{
    if (__builtin_expect(!t->out0_level, 0))
        return drive_out0(t, true);
    irq_rise(t->out0);
}

// Brings out0 up to clock clk: a pulse for a rising edge since run_clock,
// then OUT's level at clk (high at the clock of a rise).
static void sync_out0(Pit8254 *t, int64_t clk)
{
    PitChannel *c = &t->ch[0];
    bool at_rise = false;
    if (clk > t->run_clock) {
        int64_t r = ch0_next_rise(t, t->run_clock);
        if (r <= clk) {
            pulse_out0(t);
            if (ch0_next_rise(t, r) <= clk)
                t->counts.late_runs++;
            at_rise = r == clk;
        }
        t->run_clock = clk;
    }
    commit(c, clk);
    bool level = at_rise || ch0_out_at(t, clk);
    if (level != t->out0_level)
        drive_out0(t, level);
}

void pit_init(Pit8254 *t, IrqLine out0, EventSink ev)
{
    memset(t, 0, sizeof *t);
    t->out0 = out0;
    t->ev = ev;
    static const uint8_t modes[3] = {3, 2, 3};
    static const uint8_t access[3] = {3, 1, 3};
    static const uint32_t reloads[3] = {65536, 18, 1331};
    for (int i = 0; i < 3; i++) {
        PitChannel *c = &t->ch[i];
        c->mode = c->mode_bits = modes[i];
        c->access = access[i];
        c->armed = true;
        c->start = 0;
        c->reload = reloads[i];
    }
    t->out0_level = true;
    t->counts.fastest_reload = reloads[0];
    forget_rise(t);
}

static uint8_t status_of(const PitChannel *c, int64_t clk)
{
    bool null_count = !counting_at(c, clk) || (c->pending && clk < c->pend_start);
    return (uint8_t)((out_at(c, clk) ? 0x80 : 0) | (null_count ? 0x40 : 0) | (c->access << 4) | (c->mode_bits << 1) |
                     (c->bcd ? 1 : 0));
}

uint8_t pit_read(Pit8254 *t, uint16_t port, simtime now)
{
    if (port < 0x40 || port > 0x42)
        return 0xFF;
    PitChannel *c = &t->ch[port - 0x40];
    int64_t clk = pit_clock_at(now);
    if (c->status_latched) {
        c->status_latched = false;
        return c->status;
    }
    uint16_t v = c->count_latched ? c->latch : count_at(c, clk);
    bool high;
    bool last;  // this byte completes the read: a latch is released
    switch (c->access) {
    case 1:
        high = false;
        last = true;
        break;
    case 2:
        high = true;
        last = true;
        break;
    default:
        high = c->read_msb;
        last = c->read_msb;
        c->read_msb = !c->read_msb;
        break;
    }
    if (last)
        c->count_latched = false;
    return high ? (uint8_t)(v >> 8) : (uint8_t)v;
}

// A complete count n (1..65536) written at clock clk.
static void load_count(Pit8254 *t, int ch, uint32_t n, int64_t clk)
{
    PitChannel *c = &t->ch[ch];
    bool periodic = c->mode == 2 || c->mode == 3;
    if (ch == 0 && periodic)
        t->counts.fastest_reload = std::min(t->counts.fastest_reload, n);
    if (periodic && counting_at(c, clk)) {
        if (!c->pending)
            c->pend_start = next_rise(c, clk);
        c->pending = true;
        c->pend_reload = n;
        return;
    }
    c->frozen = count_at(c, clk);
    c->armed = true;
    c->pending = false;
    c->start = clk + 1;
    c->reload = n;
}

static void write_count(Pit8254 *t, int ch, uint8_t v, int64_t clk)
{
    PitChannel *c = &t->ch[ch];
    uint32_t value;
    switch (c->access) {
    case 1:
        value = v;
        break;
    case 2:
        value = (uint32_t)v << 8;
        break;
    default:
        if (!c->write_msb) {
            c->lsb = v;
            c->write_msb = true;
            if (c->mode == 0) {  // mode 0: the first byte stops the count
                c->frozen = count_at(c, clk);
                c->armed = false;
                c->pending = false;
            }
            return;
        }
        c->write_msb = false;
        value = c->lsb | (uint32_t)v << 8;
        break;
    }
    load_count(t, ch, value ? value : 65536, clk);
}

static void latch_count(PitChannel *c, int64_t clk)
{
    if (!c->count_latched) {
        c->count_latched = true;
        c->latch = count_at(c, clk);
    }
}

// Read-back: bit 5 clear latches counts, bit 4 clear latches status,
// bits 3-1 select channels 2, 1, 0.
static void read_back(Pit8254 *t, uint8_t v, int64_t clk)
{
    for (int i = 0; i < 3; i++) {
        if (!(v & (2 << i)))
            continue;
        PitChannel *c = &t->ch[i];
        if (!(v & 0x20))
            latch_count(c, clk);
        if (!(v & 0x10) && !c->status_latched) {
            c->status_latched = true;
            c->status = status_of(c, clk);
        }
    }
}

// A mode the model lacks: counted, the first of each kind noted.
__attribute__((noinline)) static void unsupported(Pit8254 *t, PitUnsupported kind, simtime now)
{
    t->counts.unsupported++;
    emit_once(t->ev, &t->noted, kind, ev(now, EvPIT_UNSUPPORTED{kind}));
}

static void control_word(Pit8254 *t, uint8_t v, int64_t clk, simtime now)
{
    int ch = v >> 6;
    if (ch == 3) {
        read_back(t, v, clk);
        return;
    }
    PitChannel *c = &t->ch[ch];
    uint8_t access = (v >> 4) & 3;
    if (access == 0) {  // counter latch command
        latch_count(c, clk);
        return;
    }
    // A new mode: the counter stops until a count is written, OUT takes
    // the mode's initial level, flip-flops and latches are reset.
    c->frozen = count_at(c, clk);
    c->mode_bits = (v >> 1) & 7;
    c->mode = mode_of(c->mode_bits);
    c->access = access;
    c->bcd = v & 1;
    c->armed = false;
    c->pending = false;
    c->write_msb = false;
    c->read_msb = false;
    c->count_latched = false;
    c->status_latched = false;
    if (c->bcd)
        unsupported(t, PIT_BCD, now);
    if (c->mode == 1 || c->mode == 5)
        unsupported(t, PIT_GATE_MODES, now);
}

void pit_write(Pit8254 *t, uint16_t port, uint8_t v, simtime now)
{
    if (port < 0x40 || port > 0x43)
        return;
    int64_t clk = pit_clock_at(now);
    sync_out0(t, clk);  // edges due under the old programming come first
    for (PitChannel &c : t->ch)
        commit(&c, clk);
    if (port == 0x43)
        control_word(t, v, clk, now);
    else
        write_count(t, port - 0x40, v, clk);
    forget_rise(t);
    sync_out0(t, clk);
}

simtime pit_next_event(Pit8254 *t, simtime now)
{
    if (now >= t->rise_from_ns && now < t->rise_at_ns)
        return t->rise_at_ns;
    ch0_next_rise(t, pit_clock_at(now));
    return t->rise_at_ns;
}

// The machine runs the timer at its events: at the kept rise (so there is
// one), with out0 last brought up to the rise before and the channel
// counting periodically, pit_run is sync_out0's pulse and the stretch after.
// Whether it was that case, done here.
static inline bool run_kept_rise(Pit8254 *t, simtime now)
{
    if (!(now == t->rise_at_ns && t->run_clock == t->rise_from && t->rise_rolls))
        return false;
    int64_t r = t->rise_at;
    pulse_out0(t);
    ch0_roll(t);
    t->run_clock = r;
    commit(&t->ch[0], r);
    return true;
}

void pit_run(Pit8254 *t, simtime now)
{
    if (__builtin_expect(run_kept_rise(t, now), 1))
        return;
    sync_out0(t, clock_at(t, now));
}

// What a port access is to the timer in its state: the channel's access
// mode and which byte of a count comes next.
PortMeaning pit_decode(const Pit8254 *t, bool out, uint16_t port, uint8_t v)
{
    PortMeaning pm = {PORT_PIT, 0, 0, 0, 0, 0, nullptr};
    if (port == 0x43) {
        if (!out) {
            pm.what = PIT_CONTROL_READ;
            return pm;
        }
        int ch = v >> 6;
        int access = (v >> 4) & 3;
        pm.unit = (uint8_t)ch;
        if (ch == 3)
            pm.what = PIT_READ_BACK, pm.flags = (uint8_t)((v & 0x20 ? 0 : 1) | (v & 0x10 ? 0 : 2));
        else if (access == 0)
            pm.what = PIT_LATCH;
        else
            pm.what = PIT_MODE, pm.value = mode_of((uint8_t)((v >> 1) & 7)), pm.value2 = (uint32_t)access,
            pm.flags = v & 1;
        return pm;
    }
    int ch = port - 0x40;
    const PitChannel &c = t->ch[ch];
    pm.unit = (uint8_t)ch;
    if (!out)
        pm.what = PIT_COUNT_READ;
    else if (c.access == 1)
        pm.what = PIT_COUNT, pm.value = v;
    else if (c.access == 2)
        pm.what = PIT_COUNT, pm.value = (uint32_t)v << 8;
    else if (!c.write_msb)
        pm.what = PIT_COUNT_LOW;
    else
        pm.what = PIT_COUNT_HIGH, pm.value = c.lsb | (uint32_t)v << 8;
    return pm;
}

// ---- Ports and timing ----

static uint8_t port_read(void *ctx, uint16_t port, simtime now)
{
    return pit_read(static_cast<Pit8254 *>(ctx), port, now);
}

static bool port_write(void *ctx, uint16_t port, uint8_t v, simtime now)
{
    pit_write(static_cast<Pit8254 *>(ctx), port, v, now);
    return true;
}

static PortMeaning port_decode(const void *ctx, bool out, uint16_t port, uint8_t v, simtime)
{
    return pit_decode(static_cast<const Pit8254 *>(ctx), out, port, v);
}

const PortIo PIT_PORTS[] = {
    {0x0, 0x4, port_read, port_write, port_decode, nullptr},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

static simtime timing_next(void *ctx, simtime now)
{
    return pit_next_event(static_cast<Pit8254 *>(ctx), now);
}

static simtime timing_run(void *ctx, simtime now)
{
    Pit8254 *t = static_cast<Pit8254 *>(ctx);
    // After a kept rise the stretch kept is the one that starts at now:
    // its end is pit_next_event's answer.
    if (__builtin_expect(run_kept_rise(t, now), 1))
        return t->rise_at_ns;
    pit_run(t, now);
    return pit_next_event(t, now);
}

const DeviceTiming PIT_TIMING = {timing_next, timing_run};
