// The simulated machine's configuration: its card, memory, console,
// outputs, injected fault and program, as the PCSIM_* settings give them.
#ifndef SIM_CONFIG_H
#define SIM_CONFIG_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ram.h"
#include "sbdsp.h"
#include "simtime.h"
#include "sound_sink.h"

// One fault injected into a run (PCSIM_FAULT=KIND@N), at the N-th event of
// its kind, or for FAULT_BREAK at simulated time N (ns).
enum FaultKind { FAULT_NONE, FAULT_READ, FAULT_SHORT, FAULT_IRQ, FAULT_DSP, FAULT_ALLOC, FAULT_BREAK };
struct Fault {
    FaultKind kind = FAULT_NONE;
    uint64_t at = 0;
};

struct MachineConfig {
    bool card = true;  // a Sound Blaster is fitted
    uint16_t sb_base = 0x220;
    int sb_irq = 5;
    SbType sb_type = SB_TYPE_NONE;  // the card's generation (BLASTER T field)
    uint16_t heap_seg = HEAP_SEG_DEFAULT;
    uint16_t memtop = MEMTOP_DEFAULT;
    std::vector<std::string> env;  // the DOS environment, NAME=value
    // Console: host descriptors, or -1 to keep the text in the machine
    // (out_text, err_text) and read stdin from in_text.
    int in_fd = -1, out_fd = -1, err_fd = -1;
    std::string in_text;
    bool out_is_device = false;  // stdout a console (for out_fd == -1)
    // Outputs (empty: none).
    std::string trace_path, dac_path, capture_path, report_path, timeline_path;
    int64_t trace_ticks = -1;     // timer playback ticks traced in full (-1: all)
    bool audio = false;           // live output through the host's sound device
    bool audio_required = false;  // and the run refused without it (PCSIM_AUDIO=sdl)
    SoundSink sound = {};         // live output to this instead (open null: the host's device)
    bool realtime = false;        // pace simulated time to the wall clock
    bool max_speed = false;       // never pace, even with live output
    bool quick_polls = true;  // the bus takes the devices' quiet reads: the DSP's status polls skip the step (cpu.cpp)
    Fault fault;
    // A .COM to run on the CPU core instead of the built-in program (empty:
    // the built-in one), and the CPU it runs on (null: the default model).
    std::string program_path;
    const struct CpuModel *cpu_model = nullptr;
    // Told of every block of instructions the CPU core ran (for the
    // benchmark's listing of a tick): where it began, its bytes, where
    // execution went next, and the clocks it was charged.
    void (*cpu_block_done)(void *ctx, uint32_t at, const uint8_t *code, uint32_t size, uint32_t next,
                           uint64_t clocks) = nullptr;
    void *cpu_block_ctx = nullptr;
};

// Reads the PCSIM_* settings and the environment into a configuration.
// Returns false after writing a "pcsim: " line for a setting that is wrong.
bool sim_config_from_env(MachineConfig *cfg, char **environ_);

#endif
