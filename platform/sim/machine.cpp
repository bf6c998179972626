// The machine's life cycle: building it with its chips wired to each other
// and to the machine's outputs, binding it to the program's platform
// operations, the host's Ctrl-C, and the ends of a run (a user break, a
// machine fault) with their trace lines.
#include "machine.h"

#include "cpu_core.h"

#include <stdarg.h>
#include <unistd.h>

SimHost sim_host;

namespace {

// Chip callbacks.
void pic_input(void *ctx, int line, bool level)
{
    pic_set_irq(&static_cast<Machine *>(ctx)->pic, line, level);
}

uint32_t sb_dma_fetch(void *ctx, uint8_t *dst, uint32_t n, bool *tc)
{
    Machine *m = static_cast<Machine *>(ctx);
    return dma_fetch(&m->dma, 1, dst, n, tc, m->now);
}

}  // namespace

Machine *sim_create(const MachineConfig &cfg)
{
    Machine *m = new Machine;
    m->cfg = cfg;
    m->mem.assign(1u << 20, 0);
    EventSink ev = sim_chip_sink(m);
    pic_init(&m->pic, IrqLine{}, ev);  // the CPU reads INTR from the PIC (sim_interrupt_due)
    pit_init(&m->pit, IrqLine{pic_input, m, 0}, ev);
    dma_init(&m->dma, m->mem.data(), ev);
    if (cfg.card) {
        SbHooks hooks = {};
        hooks.irq = IrqLine{pic_input, m, cfg.sb_irq};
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
    }
    m->con.out_is_dev = -1;
    m->files.assign(5, HostFile{-2});  // handles 0-4 belong to DOS
    bios_init(m);
    m->ivt_at_start.assign(m->mem.begin(), m->mem.begin() + 1024);
    m->pic_mask_at_start = m->pic.imr;
    m->bios_ticks_at_start = bios_ticks(m);
    sim_route_ports(m);
    sim_schedule_chips(m);
    return m;
}

void sim_destroy(Machine *m)
{
    if (sim_host.bound == m)
        sim_host.bound = nullptr;
    delete m;
}

void sim_bind(Machine *m) { sim_host.bound = m; }

Machine *sim_current()
{
    if (__builtin_expect(!sim_host.bound, 0)) {
        static const char text[] = "pcsim: a platform operation ran with no machine\n";
        (void)!write(2, text, sizeof text - 1);
        _exit(255);
    }
    return sim_host.bound;
}

void sim_pass_breaks(Machine *m)
{
    if (sim_host.break_pending) {
        sim_host.break_pending = 0;
        sim_user_break(m);
    }
    // A break injected at a simulated time comes the same way.
    if (m->now >= sim_injected_break_at(m)) {
        m->break_injected = true;
        sim_user_break(m);
    }
}

void sim_user_break(Machine *m)
{
    // A .COM catches it with its own routine on INT 1Bh, which the keyboard
    // calls; the built-in program says so through catch_break.
    bool caught = m->cpu ? cpu_catches_break(m) : m->break_caught;
    sim_emit(m, ev(m->now, EvBREAK{caught}));
    if (caught) {
        if (m->cpu)
            cpu_raise_break(m);
        else
            m->break_seen = true;
        return;
    }
    // DOS's own break handling ends the program.
    con_flush();
    throw SimExit{130};
}

namespace {

// The text of a format, whole whatever its length (a file's name in a
// trace line can be long).
std::string formatted(const char *fmt, va_list ap)
{
    char text[256];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    std::string s;
    if (n < (int)sizeof text) {
        s = text;
    } else {
        s.resize((size_t)n + 1);
        vsnprintf(&s[0], s.size(), fmt, again);
        s.resize((size_t)n);
    }
    va_end(again);
    return s;
}

}  // namespace

void sim_fault(Machine *m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = formatted(fmt, ap);
    va_end(ap);
    sim_emit(m, ev(m->now, EvFAULT{text.c_str()}));
    fprintf(stderr, "pcsim: %s\n", text.c_str());
    throw SimExit{255};
}
