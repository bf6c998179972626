#include "board.h"

#include "bios.h"
#include "observer_wiring.h"
#include "runtime.h"

namespace {

// Chip callbacks.
uint32_t sb_dma_fetch(void *ctx, uint8_t *dst, uint32_t n, bool *tc)
{
    Machine *m = static_cast<Machine *>(ctx);
    return dma_fetch(&m->dma, SB_DMA_CHANNEL, dst, n, tc, m->sched.now);
}

// The card's request line on its DMA channel: it fetches what it was due
// before the controller changes. Its next event is a function of its own
// state alone, so nothing is left to tell it after.
void card_sync(void *ctx, simtime)
{
    Machine *m = static_cast<Machine *>(ctx);
    sched_sync(&m->sched, m->sb.get());
}

void fit_card(Machine *m, const MachineConfig &cfg, EventSink ev)
{
    SbHooks hooks = {};
    hooks.irq = pic_input_line(&m->pic, cfg.sb_irq);
    hooks.dma_fetch = sb_dma_fetch;
    hooks.dma_ctx = m;
    hooks.ev = ev;
    m->sb.reset(new SbDsp);
    sb_init(m->sb.get(), cfg.sb_base, hooks);
    sb_set_type(m->sb.get(), cfg.sb_type);
    SbFaults f = {};
    if (cfg.fault.kind == FAULT_DSP)
        f.stop_at = cfg.fault.at;
    if (cfg.fault.kind == FAULT_IRQ)
        f.lose_irq = (uint32_t)cfg.fault.at;
    sb_inject(m->sb.get(), f);
    sim_wire_card(m);
    dma_connect(&m->dma, SB_DMA_CHANNEL, DmaRequester{card_sync, nullptr, m});
    int timed = sched_add(&m->sched, SB_TIMING, m->sb.get());
    bus_add_ports(&m->bus, SB_PORTS, cfg.sb_base, m->sb.get(), timed);
}

}  // namespace

Machine *sim_create(const MachineConfig &cfg)
{
    Machine *m = new Machine;
    m->cfg = cfg;
    m->dos.break_poll_at = sim_injected_break_at(m);
    m->mem.fault = sim_fault_line(m);
    m->sched.fault = sim_fault_line(m);
    m->cpu.breaks = DOS_BREAKS;
    EventSink ev = sim_chip_sink(m);
    pic_init(&m->pic, IrqLine{}, ev);  // the CPU reads INTR from the PIC (sim_interrupt_due)
    pit_init(&m->pit, pic_input_line(&m->pic, 0), ev);
    dma_init(&m->dma, m->mem.bytes.data(), ev);
    bus_init(&m->bus, cfg.quick_polls);
    bus_add_ports(&m->bus, DMA_PORTS, 0x00, &m->dma, -1);
    bus_add_ports(&m->bus, PIC_PORTS, 0x20, &m->pic, -1);
    bus_add_ports(&m->bus, PIT_PORTS, 0x40, &m->pit, sched_add(&m->sched, PIT_TIMING, &m->pit));
    if (cfg.card)
        fit_card(m, cfg, ev);
    m->dos.con.out_is_dev = -1;
    bios_init(m);
    m->ivt_at_start.assign(m->mem.bytes.begin(), m->mem.bytes.begin() + 1024);
    m->pic_mask_at_start = m->pic.imr;
    m->bios_ticks_at_start = mem_bios_ticks(&m->mem);
    return m;
}

void sim_destroy(Machine *m)
{
    if (sim_host.bound == m)
        sim_host.bound = nullptr;
    delete m;
}
