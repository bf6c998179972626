// The program's start and end under the simulated DOS.
#ifndef SIM_PROGRAM_H
#define SIM_PROGRAM_H

#include <string>
#include <vector>

#include "simulated_pc.h"

// Runs a program on the machine: the outputs opened (any word of the
// command line may be the file the program reads), the environment, PSP
// and argv laid out as DOS lays them out, then run(m, argc, argv, ctx),
// the files it left open closed, the outputs closed. Returns the run's
// status: the program's, or 255 when the machine ended it or an output
// failed.
typedef int (*program_runner)(Machine *m, int argc, farptr *argv, void *ctx);
int sim_run_program(Machine *m, const std::string &argv0, const std::vector<std::string> &args, program_runner run,
                    void *ctx);

#endif
