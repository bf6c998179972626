// libFuzzer target: each input is a run of port reads, port writes and time
// steps on the chips of a fresh simulated PC with a Sound Blaster, as a
// program would make them: a byte for the machine (the card's type and IRQ,
// which outputs it keeps), then operations (port_ops.h).
// The lines between the chips are watched as they change and checked after
// every operation; a run fails (abort) when
//   - the card's or the timer's line rises and the PIC has not latched it,
//     or the PIC's edge detector does not hold a line's level;
//   - the CPU's flag is set while the PIC still requests an interrupt;
//   - the card asks the DMA controller for more than its block has left,
//     gets bytes from a channel that is masked, disabled or not in a read
//     transfer, or gets more than the channel's count has up to its
//     terminal count, or the count, the TC bit and the mask disagree with
//     the bytes it got;
//   - the DMA bytes the controller gave and those the card put on its DAC
//     differ, or the DAC and the speaker go back in time or ahead of now;
//   - a chip's next event is not after now or not what it says at now, or
//     the machine's next event is not the earliest of them;
//   - the machine stops with a fault, or a sanitizer reports;
//   - with MODE_STEPPED, the run with every status poll stepped comes to
//     another end than the run with quick polls.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "../common/watch.h"
#include "bios.h"
#include "board.h"
#include "cpu.h"
#include "observer_wiring.h"
#include "port_ops.h"
#include "runtime.h"

namespace {

using namespace port_ops;

const SbType TYPES[4] = {SB_TYPE_NONE, SB_TYPE_20, SB_TYPE_PRO, SB_TYPE_16};
const int IRQS[4] = {5, 7, 2, 3};
// The machine's steps an input may take (each port access, each event
// waited for): bounds the time an input costs.
const unsigned STEPS = 200000;
const unsigned POLLS = 1000;  // status polls of one driver's write before it gives up
// Changes of the chips' lines an input may make: bounds an interrupt storm
// (the timer set faster than the BIOS's routine runs), which the machine's
// watch would end only after 10 s of simulated time.
const unsigned LINE_CHANGES = 20000;

// Thrown from a line's change when the input has made too many.
struct OverBudget {};

[[noreturn]] void fail(const Machine *m, const char *fmt, unsigned a = 0, unsigned b = 0)
{
    fprintf(stderr, "fuzz_ports: at %lld ns: ", (long long)m->sched.now);
    fprintf(stderr, fmt, a, b);
    fprintf(stderr, "\n");
    abort();
}

// What the watch keeps of the chips' lines and outputs, and the machine's
// own hooks it passes everything on to.
struct Watch {
    Machine *m;
    IrqLine card_line, timer_line;
    bool driven[8] = {}, level[8] = {};
    unsigned changes = 0;
    uint32_t (*fetch)(void *ctx, uint8_t *dst, uint32_t n, bool *tc);
    void *fetch_ctx;
    void (*dac)(void *ctx, simtime t, uint8_t v);
    void (*speaker)(void *ctx, simtime t, bool on);
    void *out_ctx;
    simtime last_out = 0;  // time of the last DAC byte or speaker switch
};

void line_changed(Watch *w, const IrqLine &to, int line, bool level)
{
    if (++w->changes > LINE_CHANGES)
        throw OverBudget{};
    if (w->driven[line] && w->level[line] == level)
        fail(w->m, "IRQ %u driven to %u again, with no change", line, level);
    w->driven[line] = true;
    w->level[line] = level;
    irq_set(to, level);
    if (level && !(w->m->pic.irr & (1u << line)))
        fail(w->m, "IRQ %u rose and the PIC did not latch the request", line);
}

void on_card_line(void *ctx, int line, bool level)
{
    Watch *w = static_cast<Watch *>(ctx);
    line_changed(w, w->card_line, line, level);
}

void on_timer_line(void *ctx, int line, bool level)
{
    Watch *w = static_cast<Watch *>(ctx);
    line_changed(w, w->timer_line, line, level);
}

uint32_t on_fetch(void *ctx, uint8_t *dst, uint32_t n, bool *tc)
{
    Watch *w = static_cast<Watch *>(ctx);
    const Machine *m = w->m;
    const SbDsp *sb = m->sb.get();
    if (n == 0 || n > sb->block_len - sb->block_done)
        fail(m, "the card asked for %u bytes with %u left in its block", n, sb->block_len - sb->block_done);
    DmaChannel before = m->dma.ch[1];
    bool serves =
        !(m->dma.command & 0x04) && !before.masked && (before.mode & 0xC0) != 0xC0 && (before.mode & 0x0C) == 0x08;
    uint32_t got = w->fetch(w->fetch_ctx, dst, n, tc);
    const DmaChannel &after = m->dma.ch[1];
    uint32_t to_tc = before.cur_count + 1u;
    if (!serves && got != 0)
        fail(m, "%u bytes came from channel 1 when it cannot serve (mode %02x)", got, before.mode);
    if (got > n || got > to_tc)
        fail(m, "%u bytes came with %u up to terminal count", got, to_tc);
    if (got == 0)
        return got;
    if (*tc != (got == to_tc))
        fail(m, "terminal count said %u after %u bytes", *tc, got);
    if (*tc) {
        bool auto_init = before.mode & 0x10;
        if (!(m->dma.status & 0x02) || after.masked == auto_init || (auto_init && after.cur_count != after.base_count))
            fail(m, "terminal count of channel 1 not kept (status %02x, mode %02x)", m->dma.status, before.mode);
    } else if (after.cur_count != (uint16_t)(before.cur_count - got)) {
        fail(m, "count %u after %u bytes", after.cur_count, got);
    }
    return got;
}

void check_out_time(Watch *w, simtime t)
{
    if (t < w->last_out || t > w->m->sched.now)
        fail(w->m, "a DAC byte or speaker switch %u ns before the last / %u ns ahead of now",
             (unsigned)std::max<simtime>(0, w->last_out - t), (unsigned)std::max<simtime>(0, t - w->m->sched.now));
    w->last_out = t;
}

void on_dac(void *ctx, simtime t, uint8_t v)
{
    Watch *w = static_cast<Watch *>(ctx);
    check_out_time(w, t);
    w->dac(w->out_ctx, t, v);
}

void on_speaker(void *ctx, simtime t, bool on)
{
    Watch *w = static_cast<Watch *>(ctx);
    check_out_time(w, t);
    w->speaker(w->out_ctx, t, on);
}

// Puts the watch between the chips and the rest of the machine.
void attach(Watch *w, Machine *m)
{
    w->m = m;
    SbHooks &h = m->sb->hooks;
    w->card_line = h.irq;
    h.irq = IrqLine{on_card_line, w, w->card_line.line};
    w->timer_line = m->pit.out0;
    m->pit.out0 = IrqLine{on_timer_line, w, w->timer_line.line};
    w->fetch = h.dma_fetch, w->fetch_ctx = h.dma_ctx;
    h.dma_fetch = on_fetch, h.dma_ctx = w;
    w->dac = h.dac, w->speaker = h.speaker, w->out_ctx = h.out_ctx;
    if (h.dac)  // none when nothing keeps the bytes: the card's other path
        h.dac = on_dac;
    h.speaker = on_speaker;
    h.out_ctx = w;
}

// The next event the scheduler holds for a device.
simtime due_of(const Scheduler &s, const void *device)
{
    for (int i = 0; i < s.count; i++)
        if (s.device[i] == device)
            return s.due[i];
    return -1;
}

// The checks after every operation.
void check(const Watch &w)
{
    Machine *m = w.m;
    const SbDsp *sb = m->sb.get();
    if (m->cpu.iflag && pic_intr(&m->pic))
        fail(m, "the interrupt flag is set and the PIC's request %u waits", (unsigned)m->pic.request);
    for (int line = 0; line < 8; line++)
        if (w.driven[line] && ((m->pic.levels >> line) & 1) != w.level[line])
            fail(m, "the PIC's edge detector of IRQ %u does not hold its level %u", line, w.level[line]);
    if (sb->irq_level != (w.driven[w.card_line.line] && w.level[w.card_line.line]))
        fail(m, "the card's IRQ output %u is not its line's level", sb->irq_level);
    if (w.driven[0] && m->pit.out0_level != w.level[0])
        fail(m, "the timer's OUT 0 %u is not its line's level", m->pit.out0_level);
    if (dma_counters(&m->dma).bytes[1] != sb->counts.dac_bytes - sb->counts.direct_bytes)
        fail(m, "channel 1 gave %u bytes and the card played %u of DMA", dma_counters(&m->dma).bytes[1],
             (unsigned)(sb->counts.dac_bytes - sb->counts.direct_bytes));
    if (sb->block_done > sb->block_len)
        fail(m, "the card played %u bytes of a %u-byte block", sb->block_done, sb->block_len);
    Pit8254 pit = m->pit;  // a copy: asking moves the timer's kept stretch
    simtime pit_next = pit_next_event(&pit, m->sched.now);
    simtime sb_next = sb_next_event(sb, m->sched.now);
    simtime pit_due = due_of(m->sched, &m->pit), sb_due = due_of(m->sched, sb);
    if (pit_due != pit_next || sb_due != sb_next)
        fail(m, "a chip's next event is not what it says now (timer %u, card %u)", pit_due != pit_next,
             sb_due != sb_next);
    if (m->sched.next_event <= m->sched.now ||
        m->sched.next_event != std::min(std::min(pit_next, sb_next), m->sched.watch_at))
        fail(m, "the machine's next event is not the earliest after now");
}

struct Input {
    const uint8_t *p, *end;
    bool more() const { return p < end; }
    uint8_t next() { return p < end ? *p++ : 0; }
};

// The driver's write of one byte to the DSP; false when it stays busy.
bool write_dsp(Machine *m, uint8_t v, unsigned *steps)
{
    uint16_t status = m->sb->base + 0xC;
    for (unsigned polls = 0; sim_in(m, status) & 0x80; polls++)
        if (polls == POLLS || ++*steps >= STEPS)
            return false;
    sim_out(m, status, v);
    return true;
}

// The input's operations, each followed by the checks.
void run(Watch *w, Input *in)
{
    Machine *m = w->m;
    unsigned steps = 0;
    while (in->more() && steps < STEPS) {
        uint8_t op = in->next();
        sim_progress(m);  // every operation is the program's own
        if (op < OP_OUT) {
            sim_in(m, PORTS[op % NPORTS]);
            steps++;
        } else if (op < OP_WAIT) {
            uint8_t v = in->next();
            sim_out(m, PORTS[(op - OP_OUT) % NPORTS], v);
            steps++;
        } else if (op < OP_WRITE_DSP) {
            simtime end = m->sched.now + ((simtime)in->next() + 1) * ((simtime)1 << ((op & 0x1F) % 24));
            while (m->sched.now < end && steps++ < STEPS)
                sim_wait(m, std::min(end, m->sched.next_event) - m->sched.now);  // one step each
        } else if (op < OP_FLAG) {
            if (!write_dsp(m, in->next(), &steps))
                break;
        } else if (!(op & 1)) {
            sim_set_iflag(m, false);
        } else {
            sim_set_iflag(m, true);
            simtime chips_next = sched_devices_next(&m->sched);
            if ((op & IDLE) && chips_next - m->sched.now <= 4 * (simtime)1000000000) {
                sim_idle(m);
                steps++;
            }
        }
        check(*w);
    }
}

// What a run came to: the time, the interrupts taken, the chips' state and
// counts, and every DAC byte when they are kept.
std::string outcome(const Machine *m, const std::vector<uint8_t> &dac, bool over_budget)
{
    const SbDsp *sb = m->sb.get();
    const DmaChannel &c = m->dma.ch[1];
    char text[512];
    snprintf(text, sizeof text,
             "now %lld%s; PIC %02x %02x %02x; timer interrupts %llu; DMA %u bytes, count %04x, address %04x%s; "
             "DSP %llu bytes (%llu direct), blocks %u/%u, IRQs %u acknowledged %u, stalls %u, resets %u/%u, "
             "unknown %u, lost %u, taken %llu, DAC %02x, speaker %d, tc %02x;",
             (long long)m->sched.now, over_budget ? " (over budget)" : "", m->pic.irr, m->pic.isr, m->pic.imr,
             (unsigned long long)m->interrupts[8], dma_counters(&m->dma).bytes[1], c.cur_count, c.cur_addr,
             c.masked ? " masked" : "", (unsigned long long)sb->counts.dac_bytes,
             (unsigned long long)sb->counts.direct_bytes, sb->counts.blocks_started, sb->counts.blocks_ended,
             sb->counts.irq_raised, sb->counts.irq_acks, sb->counts.stalls, sb->counts.resets, sb->counts.short_resets,
             sb->counts.unknown_commands, sb->counts.lost_writes, (unsigned long long)sb->counts.bytes_taken,
             sb->dac_value, sb->speaker, sb->time_constant);
    std::string o = text;
    for (int v = 0; v < 256; v++)
        if (m->interrupts[v])
            o += " INT " + std::to_string(v) + " x" + std::to_string(m->interrupts[v]);
    o.append(dac.begin(), dac.end());
    return o;
}

// One run of the input on a fresh machine; its outcome.
std::string play(const uint8_t *data, size_t size, bool stepped)
{
    Input in{data, data + size};
    uint8_t mode = in.next();
    MachineConfig cfg;
    cfg.sb_type = TYPES[mode & MODE_TYPE];
    cfg.sb_irq = IRQS[(mode & MODE_IRQ) >> 2];
    if (mode & MODE_TRACE)
        cfg.trace_path = "/dev/null";
    if (mode & MODE_TIMELINE)
        cfg.timeline_path = "/dev/null";
    cfg.quick_polls = !stepped;
    Machine *m = sim_create(cfg);
    Watched dac;  // the DAC's bytes, kept when asked for and where the two runs are compared
    if (mode & (MODE_KEEP_DAC | MODE_STEPPED))
        dac.attach(m, false);
    sim_bind(m);  // the console's and the BIOS's operations act on it
    if (!out_open(m, {}))
        fail(m, "the outputs did not open");
    Watch w;
    attach(&w, m);
    check(w);
    bool over_budget = false;
    try {
        run(&w, &in);
    } catch (const OverBudget &) {
        // Cut short in the middle of a change: the chips are not checked.
        // (A fault of the machine, SimExit, is not caught: it aborts.)
        over_budget = true;
    }
    std::string o = outcome(m, dac.dac, over_budget);
    if (out_close(m, 0) != 0)
        fail(m, "an output failed");
    sim_destroy(m);
    return o;
}

}  // namespace

// With MODE_STEPPED the input runs twice, its DSP status polls answered
// quickly and through the full step, and both runs must come to the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string quick = play(data, size, false);
    if (data[0] & MODE_STEPPED) {
        std::string stepped = play(data, size, true);
        if (stepped != quick) {
            fprintf(stderr, "fuzz_ports: quick and stepped polls differ\n  quick:   %.400s\n  stepped: %.400s\n",
                    quick.c_str(), stepped.c_str());
            abort();
        }
    }
    return 0;
}
