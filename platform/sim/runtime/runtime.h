// The built-in program's runtime on the simulated PC: platform/pc.h over
// the simulated machine, file for file as the DOS runtime implements it
// over DOS (start.cpp, file.cpp, memory.cpp, machine.cpp). The program runs
// as host code; each platform operation is a step of the machine, and each
// DOS service one of the simulated DOS's (kernel.h).
#ifndef SIM_RUNTIME_H
#define SIM_RUNTIME_H

#include <string>
#include <vector>

#include "simulated_pc.h"

// Runs entry(argc, argv) as the DOS program with these words after argv[0];
// returns its exit status (start.cpp). Writes the report and closes the
// outputs.
typedef int (*program_entry)(int argc, farptr *argv);
int sim_run(Machine *m, program_entry entry, const std::string &argv0, const std::vector<std::string> &args);

// The built-in program's breaks: caught while it asked for them
// (catch_break), then seen by break_pressed (machine.cpp).
extern const BreakLine DOS_BREAKS;

// The machine the platform operations act on.
inline Machine *M()
{
    return sim_current();
}

#endif
