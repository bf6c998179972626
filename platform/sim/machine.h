// The simulated IBM PC: 1 MiB of memory with the vector table at 0000:0000,
// a deterministic clock, the CPU's interrupt flag, the chips on their ports,
// a small BIOS, DOS services over host files, and the machine's outputs.
//
// The program runs as host code; every platform operation it makes is one
// step of the machine: the clock advances by the operation's cost, chip
// events due by then happen, and a pending interrupt is taken before the
// program's next operation when the interrupt flag is set.
#ifndef SIM_MACHINE_H
#define SIM_MACHINE_H

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <memory>
#include <string>
#include <vector>

#include "../common/console.h"
#include "dma8237.h"
#include "observers.h"
#include "pic8259.h"
#include "pit8254.h"
#include "sbdsp.h"
#include "simtime.h"
#include "sound_sink.h"

// Costs of the program's operations in simulated time.
const simtime PORT_NS = 1000;        // one ISA bus I/O cycle
const simtime CONSOLE_NS = 200000;   // one write to the console through DOS
const simtime DOS_CALL_NS = 50000;   // any other DOS service
// Operations with no cost of their own (memory, vectors, flags, the break
// flag) the program may make while the clock stands still; each one after
// that costs a bus cycle, so that a loop that polls what only an interrupt
// changes (the BIOS tick count, a flag its routine sets) sees it change.
const uint32_t STILL_OPS = 1u << 17;
// The longest the program may run without progress: no DOS service, no
// port write of its own, no wait (idle, delay). A program that runs that
// long without any is stuck, and the machine stops it with a fault.
const simtime STALL_NS = 10 * (simtime)1000000000;

// The simulated DOS's memory layout, a typical DOS machine's: DOS and its
// shell below ENV_SEG, the program's environment, the program's segment
// (a .COM shrinks its block to what it needs), and from the next paragraph
// after DOS's arena header the free memory that the far heap hands out,
// up to 640 KB.
const uint16_t ENV_SEG = 0x0070;        // environment block, then argv's words
const uint32_t ENV_BYTES = 0x3000;      // room for both
const uint16_t PSP_SEG = ENV_SEG + ENV_BYTES / 16;  // the program's segment
const uint32_t PROGRAM_BYTES = 0x1000;  // what the program keeps of its segment
const uint16_t WINDOWS_OFF = 0x0100;    // far_of() windows, after the PSP
const uint16_t HEAP_SEG_DEFAULT = PSP_SEG + PROGRAM_BYTES / 16 + 1;
const uint16_t MEMTOP_DEFAULT = 0xA000;  // 640 KB

// One fault injected into a run (PCSIM_FAULT=KIND@N), at the N-th event of
// its kind, or for FAULT_BREAK at simulated time N (ns).
enum FaultKind { FAULT_NONE, FAULT_READ, FAULT_SHORT, FAULT_IRQ, FAULT_DSP, FAULT_ALLOC, FAULT_BREAK };
struct Fault {
    FaultKind kind = FAULT_NONE;
    uint64_t at = 0;
};

struct MachineConfig {
    bool card = true;            // a Sound Blaster is fitted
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
    bool out_is_device = false;    // stdout a console (for out_fd == -1)
    // Outputs (empty: none).
    std::string trace_path, dac_path, capture_path, report_path, timeline_path;
    int64_t trace_ticks = -1;      // timer playback ticks traced in full (-1: all)
    bool audio = false;            // live output through the host's sound device
    bool audio_required = false;   // and the run refused without it (PCSIM_AUDIO=sdl)
    SoundSink sound = {};          // live output to this instead (open null: the host's device)
    bool realtime = false;         // pace simulated time to the wall clock
    bool max_speed = false;        // never pace, even with live output
    bool quick_polls = true;       // the DSP's status polls in a quiet moment skip the step (bus.cpp)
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

// A routine an interrupt vector can point at.
enum RoutineKind { ROUTINE_PROGRAM, ROUTINE_BIOS_TIMER, ROUTINE_BIOS_IRQ, ROUTINE_IRET };
struct Routine {
    farptr addr;
    RoutineKind kind;
    isr_routine fn;  // ROUTINE_PROGRAM
};

// A port range served by a test instead of the machine's own chip.
struct PortHook {
    uint16_t first, last;
    uint8_t (*read)(void *ctx, uint16_t port);
    void (*write)(void *ctx, uint16_t port, uint8_t v);
    void *ctx;
};

struct Machine;
struct CpuCore;

const uint32_t PORT_SPACE = 0x10000;  // the CPU's port numbers
const uint32_t ISA_PORTS = 0x400;     // ISA cards decode 10 address bits
enum PortOwner : uint8_t { OWNER_NONE, OWNER_DMA, OWNER_PIC, OWNER_PIT, OWNER_SB, OWNER_HOOK };

// A far pointer made by far_of(): a window of the program's segment that
// stands for a variable of the host program, size bytes at off.
struct NearWindow {
    uint8_t *host;
    uint16_t off, size;
};

struct HostFile {
    int fd;  // -1: handle free
};

// Ends the program: thrown by exit() and caught by the runner.
struct SimExit {
    int status;
};

struct Machine {
    MachineConfig cfg;

    // Memory (memory.cpp).
    std::vector<uint8_t> mem;  // 1 MiB; addresses wrap at 1 MiB
    std::vector<NearWindow> windows;

    // Clock and scheduler (bus.cpp): the next event of each chip that acts
    // on its own, the time the watch for a stuck program looks next, and
    // the earliest of them. After every step all are > now.
    simtime now = 0;
    simtime pit_next = SIM_NEVER, sb_next = SIM_NEVER;
    simtime watch_at = STALL_NS;
    simtime next_event = SIM_NEVER;
    simtime progress_at = 0;   // the program's last progress (see STALL_NS)
    simtime still_at = 0;      // the time of the last operation with no cost
    uint32_t still_ops = 0;    // such operations made at still_at

    // Bus (bus.cpp): the owner of each port number (none above the ISA's).
    uint8_t port_owner[PORT_SPACE];
    std::vector<PortHook> hooks;

    // CPU (cpu.cpp). A .COM run has its CPU core (cpu_core.cpp), which
    // holds the interrupt flag in its EFLAGS and takes interrupts itself;
    // the built-in program's flag then stays clear, so that no step takes
    // one for it.
    CpuCore *cpu = nullptr;
    bool iflag = true;         // interrupt flag
    int isr_depth = 0;
    std::vector<Routine> routines;
    // The routine found last (routines only grow) and its address as
    // seg << 16 | off, tried first; UINT64_MAX before the first.
    size_t last_routine = 0;
    uint64_t last_routine_at = UINT64_MAX;

    // Chips.
    Pic8259 pic;
    Pit8254 pit;
    Dma8237 dma;
    std::unique_ptr<SbDsp> sb;  // the Sound Blaster; null when none is fitted

    // DOS (dos.cpp): what its file and memory services and its console
    // writes cost (the built-in program's figures, or the CPU model's), its
    // files, memory blocks and console.
    simtime dos_call_ns = DOS_CALL_NS, console_ns = CONSOLE_NS;
    simtime dos_quick_ns = DOS_CALL_NS;  // a service of the CPU core's INT 21h that only reads DOS's tables
    simtime service_owed = 0;  // on the CPU core: the time of the services of the INT 21h being answered
    std::vector<HostFile> files;  // by DOS handle
    uint16_t last_error = 0;
    std::vector<std::pair<uint16_t, uint16_t>> blocks;  // heap: segment, paragraphs
    con_state con = {};
    std::string out_text, err_text;
    size_t in_pos = 0;
    uint64_t dos_reads = 0, dos_allocs = 0;  // counted for the fault of that kind

    bool break_caught = false, break_seen = false;
    bool break_injected = false;  // the FAULT_BREAK has come

    // The run as the report sums it up.
    uint64_t interrupts[256] = {};
    std::vector<uint8_t> ivt_at_start;
    uint8_t pic_mask_at_start = 0;
    uint32_t bios_ticks_at_start = 0;
    int exit_status = -1;

    // The observers (observe.cpp), and their outputs.
    Observers obs;
};

// The chip, or the test's device, that answers a port.
inline PortOwner sim_port_owner(const Machine *m, uint16_t port)
{
    return (PortOwner)m->port_owner[port];
}

// The host process's side of the simulated PC: the machine the program's
// platform operations act on (their interface names none), and a Ctrl-C
// from the host's terminal, set by its signal handler, not yet passed on.
// One program runs at a time, so there is one of these.
struct SimHost {
    Machine *bound = nullptr;
    volatile sig_atomic_t break_pending = 0;
};
extern SimHost sim_host;

// Machine life cycle.
Machine *sim_create(const MachineConfig &cfg);
void sim_destroy(Machine *m);
void sim_bind(Machine *m);  // the machine the platform operations act on
Machine *sim_current();     // that machine; without one the process ends
// When PCSIM_FAULT's break is still to come, else SIM_NEVER.
inline simtime sim_injected_break_at(const Machine *m)
{
    if (__builtin_expect(m->cfg.fault.kind == FAULT_BREAK, 0) && !m->break_injected)
        return (simtime)m->cfg.fault.at;
    return SIM_NEVER;
}
void sim_pass_breaks(Machine *m);
// Passes a Ctrl-C from the host's terminal, or the break PCSIM_FAULT puts
// at a simulated time once that time has come, to the machine's keyboard.
inline void sim_poll_host_break(Machine *m)
{
    if (__builtin_expect(sim_host.break_pending, 0) || __builtin_expect(m->now >= sim_injected_break_at(m), 0))
        sim_pass_breaks(m);
}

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

// Reads the PCSIM_* settings and the environment into a configuration.
// Returns false after writing a "pcsim: " line for a setting that is wrong.
bool sim_config_from_env(MachineConfig *cfg, char **environ_);

// What the program is doing in an operation, for the fault that stops a
// program making no progress.
enum DoingKind : uint8_t {
    DOING_OTHER, DOING_IN, DOING_OUT, DOING_PEEK, DOING_POKE, DOING_FLAGS, DOING_VECTORS, DOING_BREAK
};
struct Doing {
    DoingKind kind;
    uint32_t arg;  // the port, or the far address as seg << 16 | off
};

// Steps of the machine, used by the platform operations (bus.cpp).
void sim_step(Machine *m, simtime cost);
// A DOS service of the given cost: progress, then its step (on the CPU
// core: its time owed, for the core to let pass).
void sim_service(Machine *m, simtime cost);
// An operation with no cost of its own (see STILL_OPS).
void sim_free_op(Machine *m, Doing doing);
// The program has done something that brings it on (see STALL_NS).
inline void sim_progress(Machine *m)
{
    m->progress_at = m->now;
}
void sim_idle(Machine *m);
// Waits duration, or until a user break is pending that the program
// catches (then it ends early, at the break).
void sim_wait(Machine *m, simtime duration);
uint8_t sim_in(Machine *m, uint16_t port);
void sim_out(Machine *m, uint16_t port, uint8_t v);
void sim_set_iflag(Machine *m, bool on);
void sim_run_card(Machine *m);  // the card's DMA bytes due by now to its DAC
void sim_interrupt(Machine *m, uint8_t vector, bool from_pic);
void sim_call_routine(Machine *m, farptr addr);
farptr sim_routine_address(Machine *m, isr_routine fn);
[[noreturn]] void sim_fault(Machine *m, const char *fmt, ...);
// Whether an observer wants every event (ports, interrupts, DOS calls):
// only then are they made.
inline bool sim_observed(const Machine *m)
{
    return __builtin_expect(m->obs.events, 0);
}
// Hands an event to the observers.
inline void sim_emit(Machine *m, const SimEvent &e)
{
    if (__builtin_expect(!m->obs.list.empty(), 0))
        obs_emit(&m->obs, e);
}
// Where the chips hand their events; the card's DAC and speaker wired to
// the observers (its DAC only when one wants its bytes).
EventSink sim_chip_sink(Machine *m);
void sim_wire_card(Machine *m);
// What a port access means, decoded by the chip that answers the port.
PortMeaning sim_decode_port(const Machine *m, bool out, uint16_t port, uint8_t v);
// Whether a routine's address is the BIOS's clock routine.
bool sim_is_bios_clock(const Machine *m, farptr a);
void sim_user_break(Machine *m);  // Ctrl-C / Ctrl-Break from the keyboard

// A test's device on a port range, in place of the machine's own.
void sim_add_port_hook(Machine *m, const PortHook &h);

// Whether the CPU takes an interrupt now: the flag is set and the PIC's
// INTR output is high.
inline bool sim_interrupt_due(const Machine *m)
{
    return m->iflag && pic_intr(&m->pic);
}

// Between the machine's own files.
void sim_route_ports(Machine *m);      // the owner of every port, anew
void sim_schedule_chips(Machine *m);   // every chip's next event, anew
void sim_take_interrupts(Machine *m);  // while the flag is set and the PIC requests one

// Memory.
uint32_t sim_linear(farptr p);
uint8_t sim_peek(Machine *m, farptr p);
void sim_poke(Machine *m, farptr p, uint8_t v);
void sim_write_bytes(Machine *m, farptr dst, const uint8_t *src, uint32_t n);
// The window of size bytes at host (the one made before for the same
// bytes, else a new one); each window has a free paragraph after it.
farptr sim_far_of(Machine *m, void *host, uint16_t size);
farptr sim_getvect(Machine *m, uint8_t v);
void sim_setvect(Machine *m, uint8_t v, farptr addr);

// BIOS.
void bios_init(Machine *m);
void bios_timer(Machine *m);
void bios_irq(Machine *m, uint8_t vector);
uint32_t bios_ticks(Machine *m);

// Outputs.
// Opens the output files and the sound device the configuration asks for
// before the program runs; false after a "pcsim: " line for each refused
// (see out_files_open; inputs: the program's words that name files).
bool out_open(Machine *m, const std::vector<std::string> &inputs);
// Brings the card to now and ends the capture, live sound, report, trace,
// timeline and DAC file; returns the run's status: the program's, or 255
// when an output failed.
int out_close(Machine *m, int status);
void out_keep_pace(Machine *m);
// Live sound or realtime: waits for the device or the wall clock (at full
// speed there is nothing to wait for).
inline void out_pace(Machine *m)
{
    if (__builtin_expect(m->obs.pacing, 0))
        out_keep_pace(m);
}

#endif
