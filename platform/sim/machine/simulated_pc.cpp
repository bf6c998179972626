// The machine's own services: the machine the platform operations act on,
// the host's Ctrl-C, and the ends of a run (a user break, a machine fault)
// with their trace lines.
#include "say.h"
#include "simulated_pc.h"

#include <signal.h>
#include <stdarg.h>
#include <time.h>
#include <unistd.h>

SimHost sim_host;
Machine *SimHost::bound = nullptr;

void sim_bind(Machine *m)
{
    sim_host.bound = m;
}

Machine *sim_current()
{
    if (__builtin_expect(!sim_host.bound, 0)) {
        sim_say(nullptr, "a platform operation ran with no machine");
        _exit(255);
    }
    return sim_host.bound;
}

namespace {

// Monotonic, so setting the host's clock does not change a grace already running.
int64_t host_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

const char *signal_name(int sig)
{
    return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT";
}

}  // namespace

int sim_signal_status(const Machine *m)
{
    // Both are needed: the signal may have come without having been passed on by sim_pass_breaks.
    // SIGTERM, 15, gives 143.
    if (sim_host.end_signal && m->dos.signalled_at)
        return 128 + sim_host.end_signal;
    return -1;
}

void sim_end_by_signal(Machine *m)
{
    // No end_signal means the grace was started by SIGINT, which gives 130.
    int sig = sim_host.end_signal ? sim_host.end_signal : SIGINT;
    char text[96];
    snprintf(text, sizeof text, "the program did not end within %lld ms of %s; the machine ended it",
             (long long)(SIGNAL_GRACE_NS / 1000000), signal_name(sig));
    sim_emit(m, ev(m->sched.now, EvFAULT{text}));
    sim_say(&m->dos.lines, "%s", text);
    m->dos.end_said = true;
    throw SimExit{128 + sig};
}

void sim_say_signal_end(Machine *m)
{
    if (sim_signal_status(m) < 0 || m->dos.end_said)
        return;
    char text[64];
    snprintf(text, sizeof text, "the run was ended by %s", signal_name(sim_host.end_signal));
    sim_emit(m, ev(m->sched.now, EvFAULT{text}));
    sim_say(&m->dos.lines, "%s", text);
    m->dos.end_said = true;
}

void sim_pass_breaks(Machine *m)
{
    // Cleared before sim_user_break, which may throw; a signal that comes later sets it again.
    if (sim_host.break_pending) {
        sim_host.break_pending = 0;
        // Only the first signal starts the grace, so repeated Ctrl-C does not extend it.
        if (!m->dos.signalled_at)
            m->dos.signalled_at = host_ns();
        // Zero makes each later sim_poll_host_break call in here, so the grace is checked though
        // no new signal comes.
        m->dos.break_poll_at = 0;
        sim_user_break(m);
    }
    if (m->dos.signalled_at && host_ns() - m->dos.signalled_at > SIGNAL_GRACE_NS)
        sim_end_by_signal(m);
    // A break injected at a simulated time comes the same way.
    if (m->sched.now >= sim_injected_break_at(m)) {
        // Set before the break is passed on: sim_injected_break_at then gives SIM_NEVER, and the
        // break comes once.
        m->dos.break_injected = true;
        // While a grace runs, the poll time must stay 0, or its end would go unnoticed.
        if (!m->dos.signalled_at)
            m->dos.break_poll_at = SIM_NEVER;
        sim_user_break(m);
    }
}

void sim_user_break(Machine *m)
{
    // Asked before raising, so that the event is emitted ahead of whatever the program's handler
    // does.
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
    sim_say(&m->dos.lines, "%s", text.c_str());
    m->dos.end_said = true;
    throw SimExit{255};
}

namespace {

// Fits sim_fault to a FaultLine's untyped context, which sim_fault_line fills with the machine.
// The text goes through "%s", so a percent sign in it is not taken as a format.
void fault_handler(void *ctx, const char *text)
{
    sim_fault(static_cast<Machine *>(ctx), "%s", text);
}

}  // namespace

// Holds a bare pointer: the machine must outlive every part given this line.
FaultLine sim_fault_line(Machine *m)
{
    return FaultLine{fault_handler, m};
}
