// The simulated DOS: the program's start (PSP, environment, arguments),
// its file, memory and console services, its break handling and its end.
#ifndef SIM_KERNEL_H
#define SIM_KERNEL_H

#include <string>
#include <vector>

#include "simulated_pc.h"

// Runs entry(argc, argv) as the DOS program with these words after argv[0];
// returns its exit status. Writes the report and closes the outputs.
typedef int (*program_entry)(int argc, farptr *argv);
int sim_run(Machine *m, program_entry entry, const std::string &argv0, const std::vector<std::string> &args);
// The same for any way of running the program: the environment, PSP and
// argv laid out, then run(m, argc, argv, ctx), the files closed, the
// report written.
typedef int (*program_runner)(Machine *m, int argc, farptr *argv, void *ctx);
int sim_run_program(Machine *m, const std::string &argv0, const std::vector<std::string> &args, program_runner run,
                    void *ctx);

// DOS error codes.
const uint16_t ERR_FILE_NOT_FOUND = 2;
const uint16_t ERR_PATH_NOT_FOUND = 3;
const uint16_t ERR_TOO_MANY_FILES = 4;
const uint16_t ERR_ACCESS_DENIED = 5;
const uint16_t ERR_INVALID_HANDLE = 6;
const uint16_t ERR_NOT_ENOUGH_MEMORY = 8;
const uint16_t ERR_INVALID_BLOCK = 9;
const uint16_t ERR_INVALID_ACCESS = 12;

// Whether handle h is a file the program has open (handles 0 to 4 are DOS's
// own devices).
inline bool sim_dos_file_open(const Machine *m, int16_t h)
{
    return h >= 5 && (size_t)h < m->dos.files.size() && m->dos.files[h].fd >= 0;
}

// DOS memory blocks: paragraphs at a segment, first fit above the heap's
// start (0: none; *largest, if given, the largest free run); asked is what
// the program asked for, in bytes or paragraphs, for the trace. Free: the
// block at block's segment, block as the program gave it for the trace;
// false for a segment no block has.
uint16_t sim_dos_alloc(Machine *m, uint64_t paras, uint32_t asked, bool in_paragraphs, uint16_t *largest);
bool sim_dos_free(Machine *m, farptr block);
// A block's new size; false (and *largest, what it can have) when the
// block is not there or the next one is in the way.
bool sim_dos_resize(Machine *m, uint16_t seg, uint16_t paras, uint16_t *largest);
// The bound machine, after the checks and the time (cost) of a DOS service.
Machine *sim_dos_call(const char *service, simtime cost);

// The built-in program's breaks: caught while it asked for them
// (catch_break), then seen by break_pressed.
extern const BreakLine DOS_BREAKS;

#endif
