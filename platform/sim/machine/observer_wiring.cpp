// The machine's side of its observers: the events of the chips handed on
// with what the machine's wiring adds to them, the card's DAC wired only
// when an observer wants its bytes, what a port access means, the card
// brought to now before the observers are told the time, and the run's end
// summed up for them.
#include "observer_wiring.h"

#include "outputs.h"
#include "say.h"
#include "timekeeping.h"

namespace {

// The chips' events to the observers, with what the machine's wiring adds
// to them.
void chip_event(void *ctx, const SimEvent &e)
{
    Machine *m = static_cast<Machine *>(ctx);
    if (m->obs.list.empty())
        return;
    SimEvent w = e;
    switch (e.kind) {
    case EV_DSP_DMA_START:  // the card takes its bytes from channel 1
        w.dsp_start.addr = dma_start_address(&m->dma, SB_DMA_CHANNEL);
        break;
    case EV_DSP_DMA_RESTART:
        w.dsp_restart.addr = dma_start_address(&m->dma, SB_DMA_CHANNEL);
        break;
    case EV_DSP_BLOCK_END:  // its request at the PIC, and whether the mask lets it through
        w.dsp_end.irq_masked = pic_mask(&m->pic) & (1u << e.dsp_end.irq);
        break;
    default:
        break;
    }
    obs_emit(&m->obs, w);
}

void sb_dac(void *ctx, simtime t, uint8_t v)
{
    sim_emit(static_cast<Machine *>(ctx), ev(t, EvDAC{v}));
}

void sb_speaker(void *ctx, simtime t, bool on)
{
    sim_emit(static_cast<Machine *>(ctx), ev(t, EvSPEAKER{on}));
}

}  // namespace

EventSink sim_chip_sink(Machine *m)
{
    return EventSink{chip_event, m};
}

void sim_wire_card(Machine *m)
{
    if (!m->sb)
        return;
    m->sb->hooks.dac = m->obs.dac ? sb_dac : nullptr;
    m->sb->hooks.speaker = sb_speaker;
    m->sb->hooks.out_ctx = m;
}

PortMeaning sim_decode_port(const Machine *m, bool out, uint16_t port, uint8_t v)
{
    return bus_decode(&m->bus, out, port, v, m->sched.now);
}

bool out_open(Machine *m, const std::vector<std::string> &inputs)
{
    if (!obs_open(&m->obs, m->cfg, m->sched.now, &sim_host.break_pending, inputs, &m->dos.lines))
        return false;
    sim_wire_card(m);
    return true;
}

void out_keep_pace(Machine *m)
{
    if (obs_playing(&m->obs)) {
        // Live sound plays what the card has put out up to now.
        if (m->sb)
            sched_sync(&m->sched, m->sb.get());
        sim_emit(m, ev(m->sched.now, EvCLOCK{0}));
    }
    obs_pace(&m->obs, m->sched.now);
}

int out_close(Machine *m, int status)
{
    if (m->sb)
        sched_sync(&m->sched, m->sb.get());  // every DAC byte due by the end
    RunFacts f = {};
    f.exit_status = status;
    f.end = m->sched.now;
    f.ivt = m->mem.bytes.data();
    f.ivt_at_start = m->ivt_at_start.data();
    f.interrupts = m->interrupts;
    f.pic_mask_at_start = m->pic_mask_at_start;
    f.bios_ticks = mem_bios_ticks(&m->mem) - m->bios_ticks_at_start;
    f.pic = &m->pic;
    f.pit = &m->pit;
    f.dma = &m->dma;
    f.sb = m->sb.get();
    f.card_base = m->cfg.sb_base;
    f.card_irq = m->cfg.sb_irq;
    f.card_type = m->cfg.sb_type;
    if (m->cpu.instructions) {
        f.cpu = m->cpu.model;
        f.instructions = m->cpu.instructions(m);
    }
    int result = obs_close(&m->obs, f, &m->dos.lines);
    sim_wire_card(m);
    // A run that fell behind the PC's time says so last; its status stays.
    // A run that a signal ended, or whose end the machine has already
    // explained in its one line, leaves the figures to the report.
    std::string behind = fell_behind_text(run_timekeeping(f), f.cpu);
    if (!behind.empty() && !m->dos.signalled_at && !m->dos.end_said)
        sim_say(&m->dos.lines, "%s", behind.c_str());
    return result;
}
