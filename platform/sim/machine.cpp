// The machine's own services: the machine the platform operations act on,
// the host's Ctrl-C, and the ends of a run (a user break, a machine fault)
// with their trace lines.
#include "machine.h"
#include "say.h"

#include <stdarg.h>
#include <unistd.h>

SimHost sim_host;

void sim_bind(Machine *m) { sim_host.bound = m; }

Machine *sim_current()
{
    if (__builtin_expect(!sim_host.bound, 0)) {
        sim_say(nullptr, "a platform operation ran with no machine");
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
    if (m->sched.now >= sim_injected_break_at(m)) {
        m->dos.break_injected = true;
        sim_user_break(m);
    }
}

void sim_user_break(Machine *m)
{
    bool caught = m->cpu.breaks.caught(m);
    sim_emit(m, ev(m->sched.now, EvBREAK{caught}));
    if (caught) {
        m->cpu.breaks.raise(m);
        return;
    }
    // DOS's own break handling ends the program.
    con_flush();
    throw SimExit{130};
}

void sim_fault(Machine *m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = sim_formatted(fmt, ap);
    va_end(ap);
    sim_emit(m, ev(m->sched.now, EvFAULT{text.c_str()}));
    sim_say(m, "%s", text.c_str());
    throw SimExit{255};
}

namespace {

void fault_handler(void *ctx, const char *text)
{
    sim_fault(static_cast<Machine *>(ctx), "%s", text);
}

}  // namespace

FaultLine sim_fault_line(Machine *m)
{
    return FaultLine{fault_handler, m};
}
