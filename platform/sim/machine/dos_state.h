// The simulated DOS as state (kernel.cpp acts on it): what its services
// cost, its files, memory blocks and console, and the program's break
// handling.
#ifndef SIM_DOS_STATE_H
#define SIM_DOS_STATE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "../../common/console.h"
#include "ram.h"
#include "say.h"
#include "simtime.h"

// What the built-in program's DOS services cost in simulated time.
const simtime CONSOLE_NS = 200000;  // one write to the console through DOS
const simtime DOS_CALL_NS = 50000;  // any other DOS service

struct HostFile {
    int fd;  // -1: handle free
};

// The costs are the built-in program's figures, or the CPU model's.
struct Dos {
    simtime call_ns = DOS_CALL_NS, console_ns = CONSOLE_NS;
    simtime quick_ns = DOS_CALL_NS;  // a service of the CPU core's INT 21h that only reads DOS's tables
    simtime service_owed = 0;        // on the CPU core: the time of the services of the INT 21h being answered
    std::vector<HostFile> files = std::vector<HostFile>(5, HostFile{-2});  // by handle; 0-4 are DOS's
    uint16_t last_error = 0;
    // Memory blocks by segment: paragraphs. The first is the program's own,
    // its PSP at the start, as much as the built-in program keeps (the CPU
    // core's loader gives a .COM all memory); the heap's follow.
    std::vector<std::pair<uint16_t, uint16_t>> blocks = {{PSP_SEG, (uint16_t)(PROGRAM_BYTES / 16)}};
    con_state con = {};
    std::string out_text, err_text;
    // Where the program's last writes left a line unfinished on the host's
    // files; when both streams write one file, both tell that file's state.
    ConsoleLines lines;
    size_t in_pos = 0;
    uint64_t reads = 0, allocs = 0;  // counted for the fault of that kind
    bool break_caught = false, break_seen = false;
    bool break_injected = false;  // the FAULT_BREAK has come
    // The host's time (CLOCK_MONOTONIC, ns) when the first signal that ends
    // the run was passed on (0: none came); the program has until
    // SIGNAL_GRACE_NS after it to end.
    int64_t signalled_at = 0;
    // From this simulated time on, every poll for a break passes to
    // sim_pass_breaks: PCSIM_FAULT's break while it is to come, or 0 while a
    // signal's grace runs; kept so that a poll costs one compare.
    simtime break_poll_at = SIM_NEVER;
    bool end_said = false;  // the run's end has had its line (a fault's, or a signal's)
};

#endif
