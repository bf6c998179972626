// The CPU core's state and the helpers its files share (cpu_core.cpp:
// loading and the run; blocks.cpp: blocks and their clocks; hooks.cpp:
// interrupts, memory and Unicorn's hooks; watch.cpp: the host-side watch;
// loop.cpp: the loop around the engine).
#ifndef SIM_CORE_STATE_H
#define SIM_CORE_STATE_H

#include <unicorn/unicorn.h>
#include <capstone/capstone.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu.h"
#include "cpu_core.h"
#include "observer_wiring.h"

namespace cpucore {

const uint32_t FLAG_TF = 0x0100, FLAG_IF = 0x0200;

// LAST_CR0: MOV CR0 or LMSW, which may turn on protected mode; LAST_DR7:
// MOV DR7 (the engine ends a block after each).
enum LastKind : uint8_t { LAST_PLAIN, LAST_COND, LAST_REP, LAST_IRET, LAST_HLT, LAST_INHIBIT, LAST_CR0, LAST_DR7 };

// A translated block as decoded for its clocks.
struct Block {
    std::vector<uint8_t> bytes;  // as decoded (a change means new code there)
    uint32_t insns = 0;
    uint32_t before_last = 0;     // clocks of every instruction but the last
    std::vector<uint32_t> io_at;  // clocks from the start to the end of each I/O instruction
    uint8_t last_off = 0, last_len = 0;
    LastKind kind = LAST_PLAIN;
    bool far = false;     // the last instruction may load CS (a far jump, call or return, INT, IRET)
    bool addr32 = false;  // the last instruction's 67h prefix (a REP counts in ECX)
    // The last instruction's clocks for the last places it went to and the
    // code found there then (the 386's figure for a jump counts the parts
    // of the instruction it goes to, which a program may rewrite): a
    // conditional jump's two ways, the places a return or IRET goes back to.
    static const unsigned WAYS = 4;
    struct Way {
        uint32_t at = UINT32_MAX, clocks = 0;
        uint8_t code[16] = {};
    } ways[WAYS];
    uint8_t oldest_way = 0;  // the one to replace
};

struct Frame {
    uint32_t stack;  // linear address of the pushed IP
    uint8_t vector;
    bool traced_if;  // the interrupted code's interrupt flag, as the trace has it
};

// Why the watch stopped the engine.
enum WatchStop : int { WATCH_NONE, WATCH_SIGNAL, WATCH_STALL, WATCH_CACHE };

}  // namespace cpucore

struct CpuCore {
    Machine *m = nullptr;
    const CpuModel *model = nullptr;
    uc_engine *uc = nullptr;
    csh cs = 0;
    std::unordered_map<uint32_t, cpucore::Block> blocks;
    // The blocks last met, by a hash of their address, in front of the map
    // (whose elements stay where they are and are never removed).
    static const unsigned RECENT_BITS = 12;
    struct Recent {
        uint32_t at = UINT32_MAX;
        cpucore::Block *block = nullptr;
    };
    std::vector<Recent> recent = std::vector<Recent>(1u << RECENT_BITS);

    // The block running, and where it starts; charged when the next begins.
    cpucore::Block *cur = nullptr;
    uint32_t cur_at = 0;
    uint32_t io_index = 0;

    // Clocks executed; the machine's time is anchor_ns plus the clocks
    // since anchor_clk (re-anchored whenever time passes outside the CPU).
    uint64_t clk = 0, anchor_clk = 0;
    simtime anchor_ns = 0;
    uint64_t instructions = 0;

    // A REP string instruction in progress: its iterations so far, and CX
    // (or ECX) at the start of the block now running it.
    uint32_t rep_iters = 0;
    uint32_t rep_count_at_start = 0;

    std::vector<cpucore::Frame> frames;  // hardware interrupts being served
    bool just_entered = false;           // an interrupt was entered and its first block has not ended
    bool inhibit = false;                // the last block ended with STI, MOV SS or POP SS
    bool traced_if = true;               // the interrupt flag as the trace last said the program set it
    bool break_pending = false;          // the keyboard's INT 1Bh, for a user break
    bool exiting = false;                // the program has ended (status) or failed
    bool blocks_changed = false;         // a DOS memory service ran: pages to open or close
    // The time of the DOS call just answered, still to pass before the
    // program's next instruction (at dos_return, with dos_depth interrupts
    // being served); interrupts come in meanwhile if the caller's IF is set,
    // as MS-DOS enables them while it works.
    simtime dos_until = 0;
    uint32_t dos_return = 0;
    size_t dos_depth = 0;
    // Where Unicorn was stopped before a block (UINT32_MAX: it was not);
    // its IP register is not to be trusted after such a stop.
    uint32_t stopped_at = UINT32_MAX;
    int status = 0;
    // CS's base as the block beginning runs with it: read again after a
    // block that may load CS, an interrupt entered, or a stop.
    uint32_t cs_base = 0;
    bool cs_known = false;
    uint32_t where = 0;     // linear address of the block beginning, or where the loop goes on
    bool past_end = false;  // the block stopped before, at past_at, runs past CS:FFFF
    uint32_t past_at = 0;

    // Shared with the watch (watch.cpp's thread): the blocks begun, the
    // program's last progress as the CPU last saw it, whether the machine
    // is waiting on the host (pacing, a DOS service), and why the watch
    // stopped the engine.
    std::atomic<uint32_t> beats{0};
    std::atomic<simtime> progress_seen{0};
    std::atomic<bool> waiting{false};
    std::atomic<int> watch_stop{cpucore::WATCH_NONE};
    std::atomic<bool> signalled{false};  // a signal was passed to the program
    bool engine_broken = false;          // Unicorn aborted or crashed: never to be entered again
};

namespace cpucore {

inline uint32_t linear(uint16_t seg, uint16_t off)
{
    return ((uint32_t)seg * 16 + off) & 0xFFFFF;
}

inline uint32_t reg(CpuCore *c, int id)
{
    uint32_t v = 0;
    uc_reg_read(c->uc, id, &v);
    return v;
}

inline void set_reg(CpuCore *c, int id, uint32_t v)
{
    uc_reg_write(c->uc, id, &v);
}

// The machine's time at clocks c of the CPU.
inline simtime time_at(const CpuCore *c, uint64_t clocks)
{
    return c->anchor_ns + cpu_clocks_ns(*c->model, clocks - c->anchor_clk);
}

// The clock brought to clocks c; after an action outside the CPU moved the
// machine's time on, anchored there.
inline void sync_to(CpuCore *c, uint64_t clocks)
{
    c->m->sched.now = time_at(c, clocks);
}

inline void anchor(CpuCore *c, uint64_t clocks)
{
    c->anchor_ns = c->m->sched.now;
    c->anchor_clk = clocks;
}

// The machine's time on to t while the CPU does nothing of its own: the
// events due by then run, and the outputs keep the pace of live sound.
inline void pass_to(CpuCore *c, simtime t)
{
    c->waiting.store(true, std::memory_order_relaxed);
    sim_step(c->m, t - c->m->sched.now);
    out_pace(c->m);
    c->waiting.store(false, std::memory_order_relaxed);
}

// An instruction in words, as Capstone gives it: code (16 bytes) at ip.
std::string words_of(CpuCore *c, const uint8_t *code, uint16_t ip);
// The instruction at seg:off in words (a branch's target as an offset).
std::string words_at(CpuCore *c, uint16_t seg, uint16_t off);
// Ends the run with a "pcsim: " line naming what the program did, where,
// and the instruction there (as in memory, or as it ran: words).
[[noreturn]] void cpu_fault(CpuCore *c, uint16_t seg, uint16_t off, const char *what, const std::string &words = "");

// Runs act, a piece of a hook; the program's end inside it stops Unicorn.
template <typename Act> void guarded(CpuCore *c, Act act)
{
    if (c->exiting) {
        uc_emu_stop(c->uc);
        return;
    }
    try {
        act();
    } catch (const SimExit &e) {
        c->exiting = true;
        c->status = e.status;
        uc_emu_stop(c->uc);
    }
}

inline uint32_t rep_count(CpuCore *c, const Block *b)
{
    return b->addr32 ? reg(c, UC_X86_REG_ECX) : reg(c, UC_X86_REG_CX);
}

// At the instruction after an INT 21h whose time has not passed yet.
inline bool in_dos(const CpuCore *c, uint32_t at)
{
    return c->dos_until > c->m->sched.now && at == c->dos_return && c->frames.size() == c->dos_depth;
}

// A signal to pass on, or the watch's word: the loop takes them.
inline bool host_asks(const CpuCore *c)
{
    return __builtin_expect(sim_host.break_pending || c->watch_stop.load(std::memory_order_relaxed), 0);
}

// ---- across the core's files ----------------------------------------------------------

// blocks.cpp: the block that ran, charged now that execution has reached
// next; the block at `at` as decoded (decoded again where its bytes changed).
void settle(CpuCore *c, uint32_t next);
Block *block_at(CpuCore *c, uint32_t at, uint32_t size);

// hooks.cpp: interrupts entered as the CPU does, the pages DOS gave the
// program, and Unicorn's hooks.
void enter(CpuCore *c, uint8_t v, bool from_pic, bool hardware);
bool interrupt_waiting(CpuCore *c);
void take_interrupts(CpuCore *c);
void protect_memory(CpuCore *c);
bool dos_time_passes(CpuCore *c);
bool on_closed_memory(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *ctx);
void on_block(uc_engine *, uint64_t address, uint32_t size, void *ctx);
uint32_t on_in(uc_engine *, uint32_t port, int size, void *ctx);
void on_out(uc_engine *, uint32_t port, int size, uint32_t value, void *ctx);
void on_interrupt(uc_engine *, uint32_t n, void *ctx);
// Ends the run when block b (at linear b_at), which has just run, left real
// mode with its last instruction: the machine's BIOS, DOS and interrupts
// are real mode's.
void check_real_mode(CpuCore *c, const Block *b, uint32_t b_at);
void on_rom(uc_engine *, uint64_t address, uint32_t, void *ctx);

// watch.cpp: the engine stopped by the watch; the run ends there with the
// reason (nothing for a signal: the loop passes it on).
void watch_stopped(CpuCore *c, uint16_t cs, uint16_t ip);

// loop.cpp: the run ends where the code at linear `at` runs past CS:FFFF.
[[noreturn]] void ran_past_segment(CpuCore *c, uint16_t cs, uint32_t at);
// loop.cpp: runs the program from CS:IP to its end (SimExit); the
// handlers of SIGABRT and SIGSEGV while it runs (Unicorn's aborts and
// crashes, loop.cpp says which), set for an object's life.
void run(CpuCore *c);
struct EngineSignals {
    EngineSignals();
    ~EngineSignals();
    EngineSignals(const EngineSignals &) = delete;
    EngineSignals &operator=(const EngineSignals &) = delete;
};

}  // namespace cpucore

#endif
