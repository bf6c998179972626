// The outputs a run makes, opened as the configuration asks: the trace,
// the picture, the capture with live sound, the DAC file and the report,
// each an observer of the machine's events; and the pace that live sound
// or the wall clock keeps.
#ifndef SIM_OUTPUTS_H
#define SIM_OUTPUTS_H

#include <signal.h>

#include <string>
#include <vector>

#include "config.h"
#include "observer_list.h"

struct ConsoleLines;

// Opens the files and the sound device the configuration asks for and
// makes their observers; false after a "pcsim: " line for each refused (see
// out_files_open). now: the machine's time; break_pending: a Ctrl-C from
// the host's terminal, which ends a wait; inputs: the program's words that
// name files; console: the program's, whose lines ours keep clear of
// (see say.h).
// c stays in use until obs_close.
bool obs_open(Observers *o, const MachineConfig &c, simtime now, const volatile sig_atomic_t *break_pending,
              const std::vector<std::string> &inputs, ConsoleLines *console);
// Live sound or the wall clock: waits while the machine is too far ahead
// of it at now (the card has run to now and the observers know it).
void obs_pace(Observers *o, simtime now);
// Live sound plays: it is told the time (the card run to it) as the run paces.
bool obs_playing(const Observers *o);

#endif
