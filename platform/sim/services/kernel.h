// The simulated DOS: the services a program reaches through INT 21h, in
// one vocabulary for both of their callers, the built-in program's
// platform operations and the CPU core's INT 21h. Files over host files
// (read only), DOS memory blocks, the environment, the console's device
// side, and exit. A service is refused from an interrupt routine (DOS is
// not reentrant) and has its time, unless it says otherwise.
#ifndef SIM_KERNEL_H
#define SIM_KERNEL_H

#include <utility>
#include <vector>

#include "simulated_pc.h"

// DOS error codes.
const uint16_t ERR_FILE_NOT_FOUND = 2;
const uint16_t ERR_PATH_NOT_FOUND = 3;
const uint16_t ERR_TOO_MANY_FILES = 4;
const uint16_t ERR_ACCESS_DENIED = 5;
const uint16_t ERR_INVALID_HANDLE = 6;
const uint16_t ERR_NOT_ENOUGH_MEMORY = 8;
const uint16_t ERR_INVALID_BLOCK = 9;
const uint16_t ERR_INVALID_ACCESS = 12;

// The checks and the time (cost) of a service, for one that has no
// function of its own here.
void sim_dos_call(Machine *m, const char *service, simtime cost);
// Records code as the last DOS error and returns it.
uint16_t sim_dos_error(Machine *m, uint16_t code);

// Files by handle: 0 or the DOS error code, recorded. access: 1 read,
// 2 write, 4 both; files are served for reading only.
uint16_t sim_dos_open(Machine *m, farptr path, int16_t access, int16_t *handle);
uint16_t sim_dos_read(Machine *m, int16_t handle, farptr buf, uint16_t count, uint16_t *nread);
uint16_t sim_dos_close(Machine *m, int16_t handle);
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
// false for a segment no block has. Resize: false (and *largest, what it
// can have) when the block is not there or the next one is in the way.
uint16_t sim_dos_alloc(Machine *m, uint64_t paras, uint32_t asked, bool in_paragraphs, uint16_t *largest);
bool sim_dos_free(Machine *m, farptr block);
bool sim_dos_resize(Machine *m, uint16_t seg, uint16_t paras, uint16_t *largest);

// The memory DOS gave the program, as linear [start, end) runs in address
// order, each apart from the next: the vector table and the BIOS's data
// (the program's to read and to set), its environment and its memory
// blocks, its own block among them.
typedef std::vector<std::pair<uint32_t, uint32_t>> MemoryRuns;
MemoryRuns sim_dos_program_memory(const Machine *m);

// A service's n bytes stored at dst as the CPU would store them: at linear
// addresses from dst.seg * 16 + dst.off on, across segment ends and with
// no wrap at 1 MB (the A20 line is on, as the CPU core has it). Bytes for
// the BIOS's ROM are lost, as on a PC; a byte past 1 MB or outside what
// DOS gave the program ends the run with the service named.
void sim_dos_store(Machine *m, const char *service, farptr dst, const uint8_t *src, uint32_t n);

// The value of an environment variable where the environment holds it, or
// null. It takes no time.
farptr sim_dos_getenv(Machine *m, const char *name);

// The console's device side: standard output (1) or error (2) written to
// the host's streams (or kept in the machine), standard input read (0 at
// its end; a Ctrl-C while it waits is a break), and whether a handle is a
// character device (no check, no time).
void sim_dos_write_console(Machine *m, int16_t handle, const char *p, uint16_t n);
uint16_t sim_dos_read_console(Machine *m, char *p, uint16_t n);
bool sim_dos_is_device(const Machine *m, int16_t handle);

// Ends the program with status (SimExit; no check, no time: the caller's
// service had them).
[[noreturn]] void sim_dos_exit(Machine *m, uint8_t status);

#endif
