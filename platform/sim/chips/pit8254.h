// 8254 programmable interval timer of the simulated PC (ports 0x40-0x43).
// Counts and OUT levels are pure functions of (load clock, reload, mode, now):
// input clock k ticks at ceil(k * 1e9 / PIT_HZ) ns, so there is no drift.
// Modes 0, 2, 3 and 4 count; modes 1 and 5 wait for a gate trigger that
// never comes (the gates are tied high). Channel 0's OUT drives out0 (IRQ 0).
#ifndef SIM_PIT8254_H
#define SIM_PIT8254_H

#include <stddef.h>
#include <stdint.h>
#include "device.h"
#include "events.h"
#include "simtime.h"

struct PitChannel {
    uint8_t mode;        // behaviour: 0..5 (control word modes 6 and 7 act as 2 and 3)
    uint8_t mode_bits;   // control word bits 3-1 as written, for the read-back status
    uint8_t access;      // 1 low byte, 2 high byte, 3 low then high byte
    bool bcd;            // control word bit 0; counts are still taken as binary
    bool armed;          // a count has been written since the control word
    int64_t start;       // input clock at which `reload` entered the counter
    uint32_t reload;     // 1..65536 (a written 0 is 65536)
    bool pending;        // modes 2, 3: a new count waits for the end of the period
    int64_t pend_start;  // that end: the clock at which the new count is loaded
    uint32_t pend_reload;
    uint16_t frozen;     // the count shown while the counter is not counting
    uint8_t lsb;         // first byte of a two-byte count
    bool write_msb;      // write flip-flop: the next count byte is the high one
    bool read_msb;       // read flip-flop: the next count byte read is the high one
    bool count_latched;  // counter latch command: `latch` holds the count
    uint16_t latch;
    bool status_latched;  // read-back command: `status` is read first
    uint8_t status;
};

// The divisor in force once a pending count is taken: the count last written.
inline uint32_t pit_divisor(const PitChannel &c)
{
    return c.pending ? c.pend_reload : c.reload;
}

// What the timer has done.
struct PitCounters {
    uint32_t late_runs;  // pit_run calls that found more than one edge due (edges merged)
    // For the machine's report: control words asking for what the model
    // lacks (BCD counting, the gate-triggered modes 1 and 5); the first of
    // each kind is noted.
    uint32_t unsupported;
};

struct Pit8254 {
    PitChannel ch[3];
    IrqLine out0;
    EventSink ev;
    int64_t run_clock;  // input clock up to which out0 has been driven
    // Channel 0's next rising edge is the same for every clock in
    // [rise_from, rise_at): found when first asked after a write, moved on
    // a period at a time while the channel counts periodically. The same
    // stretch in time: [rise_from_ns, rise_at_ns), the times those clocks tick.
    int64_t rise_from, rise_at;
    simtime rise_from_ns, rise_at_ns;
    bool rise_rolls;  // channel 0 counts periodically (armed, mode 2 or 3)
    bool out0_level;  // level last driven on out0
    uint8_t noted;    // bit 0: BCD noted as unsupported, bit 1: a gate-triggered mode
    PitCounters counts;
};

// As the BIOS leaves it: channel 0 mode 3, low/high access, reload 65536,
// counting from time 0 with OUT high; channel 1 mode 2 count 18; channel 2
// mode 3 count 1331. out0 is not driven until the first change; the first
// rising edge is driven as low then high. Its events go to ev (may be empty).
void pit_init(Pit8254 *t, IrqLine out0, EventSink ev = EventSink{});
inline PitCounters pit_counters(const Pit8254 *t)
{
    return t->counts;
}
// 0x40-0x42: status (after read-back), then the latched count, else the live
// count, one byte per read per the access mode. 0x43 and others read 0xFF.
uint8_t pit_read(Pit8254 *t, uint16_t port, simtime now);
// 0x43: control word, counter latch (bits 5-4 zero) or read-back (bits 7-6
// set); 0x40-0x42: count bytes. In modes 2 and 3 a count written while the
// counter runs is loaded at the end of the current period; after a control
// word the count starts on the input clock after its last byte.
void pit_write(Pit8254 *t, uint16_t port, uint8_t v, simtime now);
// The first time > now at which channel 0's OUT rises, or SIM_NEVER. O(1);
// it keeps the stretch it finds (rise_from, rise_at).
simtime pit_next_event(Pit8254 *t, simtime now);
// Drives out0 up to now: a rising edge due since the last call is driven as
// a low-high pulse (several due edges merge into one, counted in late_runs),
// then the line is left at OUT's level at now.
void pit_run(Pit8254 *t, simtime now);

// What a port access means: the register and what the byte does, e.g.
// channel 0 in mode 2, low then high byte. Called before a write takes
// effect and after a read has.
PortMeaning pit_decode(const Pit8254 *t, bool out, uint16_t port, uint8_t v);
// The timer's ports from base 0x40: 0x40-0x43. Channel 0's OUT acts on its
// own: PIT_TIMING is pit_next_event and pit_run.
extern const PortIo PIT_PORTS[];
extern const DeviceTiming PIT_TIMING;

// Input clock conversions used by the model (exact integer arithmetic).
int64_t pit_clock_at(simtime now);         // the last input clock at or before now
simtime pit_time_of_clock(int64_t clock);  // the time input clock `clock` ticks

#endif
