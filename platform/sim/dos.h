// The simulated DOS: the program's start (PSP, environment, arguments),
// its file, memory and console services, its break handling and its end.
#ifndef SIM_DOS_H
#define SIM_DOS_H

#include <string>
#include <vector>

#include "machine.h"

// Runs entry(argc, argv) as the DOS program with these words after argv[0];
// returns its exit status. Writes the report and closes the outputs.
typedef int (*program_entry)(int argc, farptr *argv);
int sim_run(Machine *m, program_entry entry, const std::string &argv0, const std::vector<std::string> &args);
// The same for any way of running the program: the environment, PSP and
// argv laid out, then run(m, argc, argv, ctx), the files closed, the
// report written.
typedef int (*program_runner)(Machine *m, int argc, farptr *argv, void *ctx);
int sim_run_program(Machine *m, const std::string &argv0, const std::vector<std::string> &args,
                    program_runner run, void *ctx);

// DOS memory blocks: paragraphs at a segment, first fit above the heap's
// start (0: none; *largest, if given, the largest free run); asked is what
// the program asked for, in bytes or paragraphs, for the trace. Free: false
// for a segment no block has.
uint16_t sim_dos_alloc(Machine *m, uint64_t paras, uint32_t asked, bool in_paragraphs, uint16_t *largest);
bool sim_dos_free(Machine *m, uint16_t seg);
// A block's new size; false (and *largest, what it can have) when the
// block is not there or the next one is in the way.
bool sim_dos_resize(Machine *m, uint16_t seg, uint16_t paras, uint16_t *largest);
// The bound machine, after the checks and the time (cost) of a DOS service.
Machine *sim_dos_call(const char *service, simtime cost);

// The built-in program's breaks: caught while it asked for them
// (catch_break), then seen by break_pressed.
extern const BreakLine DOS_BREAKS;

#endif
