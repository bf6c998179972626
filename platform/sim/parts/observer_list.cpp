// The list of observers the machine hands its events to: each handed what
// it asked for, the console's text joined into lines, and every one ended
// with the run.
#include "observer_list.h"

#include <algorithm>

void obs_add(Observers *o, const Observer &ob)
{
    o->list.push_back(ob);
    o->events |= ob.events;
    o->reads |= ob.events && ob.reads;
    o->dac |= ob.dac;
}

namespace {

const size_t CONSOLE_HELD_MAX = 64 * 1024;

// Each observer gets what it asked for: the DAC's bytes and the port reads
// only if it wants them (they come by the hundred thousand).
void hand_over(Observers *o, const SimEvent &e)
{
    for (const Observer &ob : o->list) {
        if (__builtin_expect(e.kind == EV_DAC, 0) ? !ob.dac : e.kind == EV_PORT && !e.port.out && !ob.reads)
            continue;
        ob.event(ob.ctx, e);
    }
}

void console_line(Observers *o, simtime t, int16_t handle, const std::string &line)
{
    hand_over(o, ev(t, EvCONSOLE{handle, line.data(), line.size()}));
}

}  // namespace

// Console output goes to the observers a line at a time, whatever pieces
// the program or a buffer wrote it in: a line at the time of the write
// that ends it. Text without a line break is held up to CONSOLE_HELD_MAX
// bytes and then handed over as a piece of a line: a program that writes
// without line breaks would else have all it wrote held, and searched again
// at each write.
void obs_emit(Observers *o, const SimEvent &e)
{
    if (e.kind != EV_CONSOLE) {
        hand_over(o, e);
        return;
    }
    std::string &held = o->console[e.console.handle == 2];
    size_t searched = held.size();  // what was held has no line break
    held.append(e.console.text, e.console.len);
    size_t from = 0;
    for (size_t nl; (nl = held.find('\n', std::max(from, searched))) != std::string::npos; from = nl + 1)
        console_line(o, e.t, e.console.handle, held.substr(from, nl + 1 - from));
    held.erase(0, from);
    if (held.size() >= CONSOLE_HELD_MAX) {
        console_line(o, e.t, e.console.handle, held);
        held.clear();
    }
}

int obs_close(Observers *o, const RunFacts &facts, ConsoleLines *console)
{
    // Text without its line break at the end of the run: a last line.
    for (int16_t handle : {1, 2})
        if (!o->console[handle == 2].empty())
            console_line(o, facts.end, handle, o->console[handle == 2]);
    hand_over(o, ev(facts.end, EvRUN_END{&facts}));
    for (const Observer &ob : o->list)
        if (ob.end)
            ob.end(ob.ctx);
    o->list.clear();
    o->events = o->reads = o->dac = false;
    for (OutFile &f : o->outs)
        out_file_close(&f);
    return out_files_status(o->outs, facts.exit_status, console);
}
