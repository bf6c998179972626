// The program's start and end under the simulated DOS.
#ifndef SIM_PROGRAM_H
#define SIM_PROGRAM_H

#include <stdint.h>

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

// The largest .COM MS-DOS loads: its EXEC puts the image at PSP:0100 in
// one 64 KB segment with SP = FFFEh and a zero word there (a RET goes to
// the PSP's INT 20h), so the image must end below FFFEh: 64 KB less the
// PSP's 256 bytes and the stack's word. Less when DOS has less free memory
// above the PSP than 64 KB (sim_run_com refuses it then).
const uint32_t COM_MAX_BYTES = 0x10000 - 0x100 - 2;

// Reads the .COM at path, at most COM_MAX_BYTES + 1 bytes of it: false,
// with the reason in *why, for a file that is not a regular file (a FIFO,
// a device, a directory), cannot be read, is empty or is larger than
// COM_MAX_BYTES.
bool sim_read_com(const std::string &path, std::vector<uint8_t> *image, std::string *why);

#endif
