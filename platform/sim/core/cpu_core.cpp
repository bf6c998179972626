// The CPU core: Unicorn runs the .COM over the machine's memory (one
// memory: what the CPU writes is what the DMA controller reads), and this
// file keeps the machine's clock with it.
//
// Time. Unicorn reports each translated block as it starts; the block's
// instructions are decoded once and their clocks summed from the model's
// tables. A block is charged when the next one starts, when the branch
// that ended it is known to have been taken or not; an I/O instruction
// inside a block brings the clock to the end of that instruction before
// the bus's cycle (the k-th I/O hook of a block is its k-th I/O
// instruction). Chip events due by a block's start run there; an interrupt
// the PIC requests while IF is set stops Unicorn before the block, and the
// core enters it through the vector table like the CPU: FLAGS, CS and IP
// pushed, IF and TF cleared.
//
// The BIOS's routines are IRET instructions at their addresses in the F000
// segment, with a code hook on that segment that runs the simulated BIOS
// before the IRET returns. INT 21h goes to the simulated DOS (int21.cpp).
//
// Unicorn calls the hooks from its own C frames, which no C++ exception may
// cross: each hook catches the machine's end of the program (SimExit),
// stops the emulation and leaves it for the loop to rethrow.
#include "cpu_core.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "cpu.h"
#include "int21.h"
#include "program.h"
#include "observer_wiring.h"

// Under LeakSanitizer (the sanitized build): Unicorn 2.0.1 never frees the
// bitmap it makes of a code page that a program writes to (WAV.COM's
// unpacker writes over its own start), which is the engine's, not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}
// Left out without a word: a run's standard error is compared byte for byte.
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

// Unicorn 2 marks every page of RAM for the self-modifying-code check
// (its dirty-page tracking is stubbed out), so every store the program
// makes goes to that check, and in 2.0.1 the check first gathers a tree
// of the pages it would lock (malloc and free of three nodes, a lookup
// per translated block on the page) for locks that Unicorn never takes:
// it runs one CPU on one thread. These definitions return at once, and a
// 2.x library's calls to them go through its PLT and so reach the
// executable's own; they are made for every Unicorn 2, since the later
// releases return at once from functions of the same names and so lose
// nothing by them. The check itself (the page's code bitmap, the blocks a
// store overwrites) is the library's, unchanged.
#if UC_API_MAJOR == 2
extern "C" __attribute__((used, visibility("default"))) void *page_collection_lock_x86_64(void *, uint64_t, uint64_t)
{
    return nullptr;
}
extern "C" __attribute__((used, visibility("default"))) void page_collection_unlock_x86_64(void *) {}
#endif

namespace {

const uint32_t FLAG_TF = 0x0100, FLAG_IF = 0x0200;
const uint32_t ROM_BASE = 0xF0000;

enum LastKind : uint8_t { LAST_PLAIN, LAST_COND, LAST_REP, LAST_IRET, LAST_HLT, LAST_INHIBIT };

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

}  // namespace

struct CpuCore {
    Machine *m = nullptr;
    const CpuModel *model = nullptr;
    uc_engine *uc = nullptr;
    csh cs = 0;
    std::unordered_map<uint32_t, Block> blocks;
    // The blocks last met, by a hash of their address, in front of the map
    // (whose elements stay where they are and are never removed).
    static const unsigned RECENT_BITS = 12;
    struct Recent {
        uint32_t at = UINT32_MAX;
        Block *block = nullptr;
    };
    std::vector<Recent> recent = std::vector<Recent>(1u << RECENT_BITS);

    // The block running, and where it starts; charged when the next begins.
    Block *cur = nullptr;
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

    std::vector<Frame> frames;    // hardware interrupts being served
    bool just_entered = false;    // an interrupt was entered and its first block has not ended
    bool inhibit = false;         // the last block ended with STI, MOV SS or POP SS
    bool traced_if = true;        // the interrupt flag as the trace last said the program set it
    bool break_pending = false;   // the keyboard's INT 1Bh, for a user break
    bool exiting = false;         // the program has ended (status) or failed
    bool blocks_changed = false;  // a DOS memory service ran: pages to open or close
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
    std::atomic<int> watch_stop{WATCH_NONE};
    std::atomic<bool> signalled{false};  // a signal was passed to the program
    bool engine_broken = false;          // Unicorn aborted: never to be entered again
};

namespace {

inline uint32_t linear(uint16_t seg, uint16_t off)
{
    return ((uint32_t)seg * 16 + off) & 0xFFFFF;
}

uint32_t reg(CpuCore *c, int id)
{
    uint32_t v = 0;
    uc_reg_read(c->uc, id, &v);
    return v;
}

void set_reg(CpuCore *c, int id, uint32_t v)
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
std::string words_of(CpuCore *c, const uint8_t *code, uint16_t ip)
{
    cs_insn *insn = nullptr;
    size_t n = cs_disasm(c->cs, code, 16, ip, 1, &insn);
    if (n == 0)
        return "an invalid instruction";
    std::string w = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
    cs_free(insn, n);
    return w;
}

// The instruction at seg:off in words (a branch's target as an offset).
std::string words_at(CpuCore *c, uint16_t seg, uint16_t off)
{
    uint8_t code[16];
    for (int i = 0; i < 16; i++)
        code[i] = c->m->mem.bytes[(linear(seg, off) + i) & 0xFFFFF];
    return words_of(c, code, off);
}

// Ends the run with a "pcsim: " line naming what the program did, where,
// and the instruction there (as in memory, or as it ran: words).
[[noreturn]] void cpu_fault(CpuCore *c, uint16_t seg, uint16_t off, const char *what, const std::string &words = "")
{
    std::string w = words.empty() ? words_at(c, seg, off) : words;
    sim_fault(c->m, "%s, at %04X:%04X (%s)", what, seg, off, w.c_str());
}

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

// ---- blocks and their clocks ------------------------------------------------------

bool is_io(uint8_t op)
{
    return (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F);
}

bool is_string(uint8_t op)
{
    return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF) || (op >= 0x6C && op <= 0x6F);
}

Block decode(CpuCore *c, uint32_t at, uint32_t size)
{
    Block b;
    b.bytes.resize(size);
    for (uint32_t i = 0; i < size; i++)
        b.bytes[i] = c->m->mem.bytes[(at + i) & 0xFFFFF];
    uint32_t off = 0, total = 0;
    while (off < size) {
        const uint8_t *p = b.bytes.data() + off;
        InsnPrefixes pre;
        unsigned len = cpu_insn_length(p, size - off, &pre);
        if (len == 0)
            len = 1;             // Unicorn stops at it with an invalid-instruction error
        unsigned k = pre.count;  // the opcode after the prefixes
        bool rep = pre.rep;
        uint8_t op = p[k];
        uint32_t clocks = cpu_clocks(*c->model, p, len, InsnOutcome{});
        b.insns++;
        if (is_io(op) && !rep)
            b.io_at.push_back(total + clocks);
        if (off + len >= size) {
            b.last_off = (uint8_t)off;
            b.last_len = (uint8_t)len;
            b.before_last = total;
            b.addr32 = pre.addr32;
            if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) ||
                (op == 0x0F && k + 1 < len && p[k + 1] >= 0x80 && p[k + 1] <= 0x8F))
                b.kind = LAST_COND;
            else if (rep && is_string(op))
                b.kind = LAST_REP;
            else if (op == 0xCF)
                b.kind = LAST_IRET;
            else if (op == 0xF4)
                b.kind = LAST_HLT;
            else if (op == 0xFB || op == 0x17 || (op == 0x8E && k + 1 < len && ((p[k + 1] >> 3) & 7) == 2))
                b.kind = LAST_INHIBIT;
            unsigned modrm_reg = k + 1 < len ? (p[k + 1] >> 3) & 7 : 0;
            b.far = op == 0xEA || op == 0x9A || op == 0xCA || op == 0xCB || op == 0xCF || op == 0xCC || op == 0xCD ||
                    op == 0xCE || (op == 0xFF && (modrm_reg == 3 || modrm_reg == 5));
        }
        total += clocks;
        off += len;
    }
    return b;
}

// Whether n bytes at a and b are the same: a block's bytes against memory
// at every block, where the library's memcmp costs more than the compare.
inline bool same_bytes(const uint8_t *a, const uint8_t *b, size_t n)
{
    uint64_t x, y;
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            memcpy(&x, a + i, 8);
            memcpy(&y, b + i, 8);
            if (x != y)
                return false;
        }
        memcpy(&x, a + n - 8, 8);  // the last 8, overlapping what was compared
        memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

Block *block_at(CpuCore *c, uint32_t at, uint32_t size)
{
    CpuCore::Recent &r = c->recent[(at * 0x9E3779B1u) >> (32 - CpuCore::RECENT_BITS)];
    Block *b = r.at == at ? r.block : nullptr;
    if (__builtin_expect(!b, 0)) {
        auto it = c->blocks.find(at);
        b = it != c->blocks.end() ? &it->second : &(c->blocks[at] = decode(c, at, size));
        r = CpuCore::Recent{at, b};
    }
    if (__builtin_expect(b->bytes.size() != size || !same_bytes(b->bytes.data(), &c->m->mem.bytes[at], size), 0))
        *b = decode(c, at, size);
    return b;
}

// The last instruction's clocks, given where execution went after it.
uint32_t last_clocks(CpuCore *c, Block *b, uint32_t cur_at, uint32_t next, uint32_t reps)
{
    uint8_t wrapped[16];
    const uint8_t *code = &c->m->mem.bytes[next];
    if (next > 0x100000 - sizeof wrapped) {
        for (unsigned i = 0; i < sizeof wrapped; i++)
            wrapped[i] = c->m->mem.bytes[(next + i) & 0xFFFFF];
        code = wrapped;
    }
    if (b->kind != LAST_REP)
        for (const Block::Way &w : b->ways)
            if (w.at == next && memcmp(w.code, code, sizeof w.code) == 0)
                return w.clocks;
    InsnOutcome o;
    o.taken = b->kind == LAST_COND && next != cur_at + (uint32_t)b->bytes.size();
    o.reps = reps;
    o.next = code;
    o.next_len = sizeof wrapped;
    uint32_t clocks = cpu_clocks(*c->model, b->bytes.data() + b->last_off, b->last_len, o);
    if (b->kind != LAST_REP) {
        Block::Way &w = b->ways[b->oldest_way];
        b->oldest_way = (uint8_t)((b->oldest_way + 1) % Block::WAYS);
        w.at = next;
        w.clocks = clocks;
        memcpy(w.code, code, sizeof w.code);
    }
    return clocks;
}

inline uint32_t rep_count(CpuCore *c, const Block *b)
{
    return b->addr32 ? reg(c, UC_X86_REG_ECX) : reg(c, UC_X86_REG_CX);
}

// The block that ran, charged now that execution has reached next.
void settle(CpuCore *c, uint32_t next)
{
    Block *b = c->cur;
    if (!b)
        return;
    c->cur = nullptr;
    c->just_entered = false;
    c->inhibit = b->kind == LAST_INHIBIT;
    c->cs_known = c->cs_known && !b->far;
    uint64_t clk_before = c->clk;
    uint32_t rep_at = c->cur_at + b->last_off;
    if (b->kind == LAST_REP) {
        // A REP string instruction ends its block, after one iteration or
        // none; each further iteration is a block of the instruction alone,
        // entered once more with the count at 0 to finish. The iterations
        // are counted from the count register, and the instruction charged
        // for all of them when execution leaves it.
        if (b->last_off == 0) {
            c->rep_iters += c->rep_count_at_start - rep_count(c, b);
        } else {
            c->rep_iters += next == rep_at ? 1 : 0;
            c->clk += b->before_last;
            c->instructions += b->insns;
        }
        if (next != rep_at) {
            c->clk += last_clocks(c, b, c->cur_at, next, c->rep_iters);
            c->rep_iters = 0;
        }
    } else {
        c->clk += b->before_last + last_clocks(c, b, c->cur_at, next, 0);
        c->instructions += b->insns;
        if (b->kind == LAST_IRET && !c->frames.empty()) {
            uint32_t sp = linear((uint16_t)reg(c, UC_X86_REG_SS), (uint16_t)(reg(c, UC_X86_REG_SP) - 6));
            if (sp == c->frames.back().stack) {
                uint8_t v = c->frames.back().vector;
                c->traced_if = c->frames.back().traced_if;
                c->frames.pop_back();
                c->m->cpu.isr_depth = (int)c->frames.size();
                sync_to(c, c->clk);
                if (sim_observed(c->m))
                    sim_emit(c->m, ev(c->m->sched.now, EvIRET{v, c->m->cpu.isr_depth}));
            }
        }
    }
    if (__builtin_expect(c->m->cfg.cpu_block_done != nullptr, 0))
        c->m->cfg.cpu_block_done(c->m->cfg.cpu_block_ctx, c->cur_at, b->bytes.data(), (uint32_t)b->bytes.size(), next,
                                 c->clk - clk_before);
    sync_to(c, c->clk);
}

// ---- interrupts ---------------------------------------------------------------------

void push16(CpuCore *c, uint16_t ss, uint16_t *sp, uint16_t v)
{
    *sp = (uint16_t)(*sp - 2);
    uint32_t a = linear(ss, *sp);
    c->m->mem.bytes[a] = (uint8_t)v;
    c->m->mem.bytes[(a + 1) & 0xFFFFF] = (uint8_t)(v >> 8);
}

// Enters vector v as the CPU does: FLAGS, CS and IP pushed, IF and TF
// cleared, CS:IP from the vector table; a hardware interrupt (or the
// keyboard's break) costs the INT instruction's clocks (an INT instruction
// is charged with its block) and is remembered until its IRET, for the
// trace and for DOS, which no routine may call.
void enter(CpuCore *c, uint8_t v, bool from_pic, bool hardware)
{
    Machine *m = c->m;
    uint16_t ss = (uint16_t)reg(c, UC_X86_REG_SS), sp = (uint16_t)reg(c, UC_X86_REG_SP);
    uint32_t flags = reg(c, UC_X86_REG_EFLAGS);
    push16(c, ss, &sp, (uint16_t)flags);
    push16(c, ss, &sp, (uint16_t)reg(c, UC_X86_REG_CS));
    push16(c, ss, &sp, (uint16_t)reg(c, UC_X86_REG_IP));
    set_reg(c, UC_X86_REG_SP, sp);
    set_reg(c, UC_X86_REG_EFLAGS, flags & ~(FLAG_IF | FLAG_TF));
    farptr to = sim_getvect(&m->mem, v);
    set_reg(c, UC_X86_REG_CS, to.seg);
    set_reg(c, UC_X86_REG_IP, to.off);
    c->cs_known = false;
    m->interrupts[v]++;
    if (hardware) {
        c->clk += cpu_interrupt_clocks(*c->model);
        sync_to(c, c->clk);
        c->frames.push_back(Frame{linear(ss, sp), v, c->traced_if});
        c->traced_if = false;
        m->cpu.isr_depth = (int)c->frames.size();
        c->just_entered = true;
        if (sim_observed(m))
            sim_emit(m, ev(m->sched.now, EvINT{v, from_pic, is_bios_clock(to), m->cpu.isr_depth - 1, to.seg, to.off}));
    }
}

// Between blocks: the events due run, and an interrupt waiting for IF is
// taken (false: none is to be taken now).
bool interrupt_waiting(CpuCore *c)
{
    Machine *m = c->m;
    if (m->sched.now >= m->sched.next_event)
        pass_to(c, m->sched.now);
    if (c->inhibit || (!pic_intr(&m->pic) && !c->break_pending))
        return false;
    return (reg(c, UC_X86_REG_EFLAGS) & FLAG_IF) != 0;
}

void take_interrupts(CpuCore *c)
{
    Machine *m = c->m;
    if (c->break_pending) {
        c->break_pending = false;
        enter(c, 0x1B, false, true);
        return;
    }
    if (pic_intr(&m->pic))
        enter(c, (uint8_t)pic_inta(&m->pic), true, true);
}

// ---- memory DOS gave the program ------------------------------------------------------
//
// Watched by the page (4 KB, Unicorn's protection unit): a page that holds
// no byte DOS gave the program (the vector table, the BIOS's data, the
// environment, the DOS memory blocks it holds) is closed to it, the BIOS's
// ROM open for reading and running only. The CPU then checks every access
// at no cost, and an access to a closed page ends the run.

const uint32_t PAGE = 0x1000;

bool page_given(const Machine *m, uint32_t page)
{
    uint32_t lo = page, hi = page + PAGE;
    auto overlaps = [&](uint32_t a, uint32_t b) { return a < hi && b > lo; };
    if (overlaps(0, 0x500) || overlaps((uint32_t)ENV_SEG * 16, (uint32_t)ENV_SEG * 16 + ENV_BYTES))
        return true;
    for (const auto &b : m->dos.blocks)
        if (overlaps((uint32_t)b.first * 16, ((uint32_t)b.first + b.second) * 16))
            return true;
    return false;
}

void protect_memory(CpuCore *c)
{
    uint32_t run_at = 0, run_prot = 0;
    for (uint32_t page = 0; page <= ROM_BASE; page += PAGE) {
        uint32_t prot = page == ROM_BASE         ? UINT32_MAX
                        : page_given(c->m, page) ? (uint32_t)UC_PROT_ALL
                                                 : (uint32_t)UC_PROT_NONE;
        if (page > 0 && prot != run_prot) {
            uc_mem_protect(c->uc, run_at, page - run_at, run_prot);
            run_at = page;
        }
        run_prot = prot;
    }
    uc_mem_protect(c->uc, ROM_BASE, 0x100000 - ROM_BASE, UC_PROT_READ | UC_PROT_EXEC);
}

// Unicorn's IP in this hook is the block's start: the instruction that
// made the access is the block's first one with a memory operand at that
// address, with the registers as they are now.
uint16_t accessing_ip(CpuCore *c, uint32_t address)
{
    uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS), ip = (uint16_t)reg(c, UC_X86_REG_IP);
    if (!c->cur)
        return ip;
    static const struct {
        x86_reg cs_reg;
        int uc_reg;
    } regs[] = {
        {X86_REG_AX, UC_X86_REG_AX},   {X86_REG_BX, UC_X86_REG_BX},   {X86_REG_CX, UC_X86_REG_CX},
        {X86_REG_DX, UC_X86_REG_DX},   {X86_REG_SI, UC_X86_REG_SI},   {X86_REG_DI, UC_X86_REG_DI},
        {X86_REG_BP, UC_X86_REG_BP},   {X86_REG_SP, UC_X86_REG_SP},   {X86_REG_EAX, UC_X86_REG_EAX},
        {X86_REG_EBX, UC_X86_REG_EBX}, {X86_REG_ECX, UC_X86_REG_ECX}, {X86_REG_EDX, UC_X86_REG_EDX},
        {X86_REG_ESI, UC_X86_REG_ESI}, {X86_REG_EDI, UC_X86_REG_EDI}, {X86_REG_EBP, UC_X86_REG_EBP},
        {X86_REG_ESP, UC_X86_REG_ESP}, {X86_REG_ES, UC_X86_REG_ES},   {X86_REG_CS, UC_X86_REG_CS},
        {X86_REG_SS, UC_X86_REG_SS},   {X86_REG_DS, UC_X86_REG_DS},   {X86_REG_FS, UC_X86_REG_FS},
        {X86_REG_GS, UC_X86_REG_GS},
    };
    auto value = [&](x86_reg r) -> uint32_t {
        for (const auto &e : regs)
            if (e.cs_reg == r)
                return reg(c, e.uc_reg);
        return 0;
    };
    const Block *b = c->cur;
    cs_option(c->cs, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn *insn = nullptr;
    size_t n = cs_disasm(c->cs, b->bytes.data(), b->bytes.size(), (uint16_t)(c->cur_at - (uint32_t)cs * 16), 0, &insn);
    uint16_t found = ip;
    for (size_t i = 0; i < n; i++) {
        const cs_x86 &x = insn[i].detail->x86;
        for (int k = 0; k < x.op_count; k++) {
            if (x.operands[k].type != X86_OP_MEM)
                continue;
            const x86_op_mem &mo = x.operands[k].mem;
            x86_reg seg =
                mo.segment != X86_REG_INVALID ? mo.segment
                : (mo.base == X86_REG_BP || mo.base == X86_REG_EBP || mo.base == X86_REG_SP || mo.base == X86_REG_ESP)
                    ? X86_REG_SS
                    : X86_REG_DS;
            uint32_t ea = value(mo.base) + value(mo.index) * (uint32_t)mo.scale + (uint32_t)mo.disp;
            if (insn[i].detail->x86.addr_size == 2)
                ea &= 0xFFFF;
            if (((value(seg) * 16 + ea) & 0x1FFFFF) == address) {
                found = (uint16_t)insn[i].address;
                i = n;
                break;
            }
        }
    }
    if (n)
        cs_free(insn, n);
    cs_option(c->cs, CS_OPT_DETAIL, CS_OPT_OFF);
    return found;
}

bool on_closed_memory(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    guarded(c, [&] {
        const char *how = type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED   ? "wrote"
                          : type == UC_MEM_FETCH_PROT || type == UC_MEM_FETCH_UNMAPPED ? "ran code in"
                                                                                       : "read";
        char what[128];
        if (address >= 0x100000)
            snprintf(what, sizeof what, "the program %s memory above 1 MB (%lXh), which this PC does not have", how,
                     (unsigned long)address);
        else
            snprintf(what, sizeof what, "the program %s memory at %05lXh (linear), outside what DOS gave it", how,
                     (unsigned long)address);
        cpu_fault(c, (uint16_t)reg(c, UC_X86_REG_CS), accessing_ip(c, (uint32_t)address), what);
    });
    return false;
}

// ---- hooks ------------------------------------------------------------------------------

// For the trace (and the timeline's stretches with interrupts off): the
// program's own changes of the interrupt flag (CLI, STI, POPF), seen at
// the block they ended; an interrupt's entry and return are not such.
void trace_flag(CpuCore *c)
{
    bool on = (reg(c, UC_X86_REG_EFLAGS) & FLAG_IF) != 0;
    if (on != c->traced_if)
        sim_emit(c->m, ev(c->m->sched.now, EvIFLAG{on}));
    c->traced_if = on;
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

void on_block(uc_engine *, uint64_t address, uint32_t size, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    guarded(c, [&] {
        uint32_t at = (uint32_t)address;
        c->where = at;
        settle(c, at);
        c->beats.store(c->beats.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        c->progress_seen.store(c->m->sched.progress_at, std::memory_order_relaxed);
        if (sim_observed(c->m))
            trace_flag(c);
        if (!c->cs_known) {
            c->cs_base = reg(c, UC_X86_REG_CS) * 16;
            c->cs_known = true;
        }
        c->past_end = at - c->cs_base + size > 0x10000;
        c->past_at = at;
        if (in_dos(c, at) || interrupt_waiting(c) || host_asks(c) || c->past_end) {
            c->stopped_at = at;
            uc_emu_stop(c->uc);
            return;
        }
        c->cur = block_at(c, at, size);
        c->cur_at = at;
        c->io_index = 0;
        if (c->cur->kind == LAST_REP && c->cur->last_off == 0)
            c->rep_count_at_start = rep_count(c, c->cur);
    });
}

// The clocks at the end of the block's next I/O instruction.
uint64_t io_clocks(CpuCore *c)
{
    const Block *b = c->cur;
    uint32_t k = c->io_index++;
    return c->clk + (b && k < b->io_at.size() ? b->io_at[k] : 0);
}

uint32_t on_in(uc_engine *, uint32_t port, int size, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    uint32_t v = 0;
    guarded(c, [&] {
        uint64_t at = io_clocks(c);
        sync_to(c, at);
        for (int i = 0; i < size; i++)
            v |= (uint32_t)sim_in(c->m, (uint16_t)(port + i)) << (8 * i);
        anchor(c, at);
    });
    return v;
}

void on_out(uc_engine *, uint32_t port, int size, uint32_t value, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    guarded(c, [&] {
        uint64_t at = io_clocks(c);
        sync_to(c, at);
        sim_progress(c->m);
        for (int i = 0; i < size; i++)
            sim_out(c->m, (uint16_t)(port + i), (uint8_t)(value >> (8 * i)));
        anchor(c, at);
    });
}

// The INT instruction for vector n (INT n, INT3, INTO) that the block
// running ran last, with IP after it: its length, or 0 when the CPU raised
// the vector (an exception). The block's bytes as decoded tell it; a vector
// no exception of the CPU has (20h and up) can only be an INT n's, also
// when the program has written over the instruction since.
unsigned soft_int(const CpuCore *c, uint32_t n, uint16_t cs, uint16_t ip)
{
    if (const Block *b = c->cur) {
        uint32_t end = linear(cs, ip) - c->cur_at;
        for (uint32_t off = 0; off < b->bytes.size();) {
            const uint8_t *p = b->bytes.data() + off;
            unsigned len = cpu_insn_length(p, (unsigned)(b->bytes.size() - off));
            len = len ? len : 1;
            if (off + len == end) {
                if (len >= 2 && p[len - 2] == 0xCD && p[len - 1] == n)
                    return 2;
                if ((n == 3 && p[len - 1] == 0xCC) || (n == 4 && p[len - 1] == 0xCE))
                    return 1;
            }
            off += len;
        }
    }
    return n >= 0x20 ? 2 : 0;
}

// The INT instruction of vector n, len bytes, at ip, in words: as the
// block decoded it when it is there, else as the CPU took it.
std::string int_words(CpuCore *c, uint32_t n, unsigned len, uint16_t cs, uint16_t ip)
{
    if (const Block *b = c->cur) {
        uint32_t off = linear(cs, ip) - c->cur_at;
        if (off + len <= b->bytes.size() && b->bytes[off + len - 1] == (len == 2 ? n : n == 3 ? 0xCC : 0xCE)) {
            uint8_t code[16] = {};
            memcpy(code, b->bytes.data() + off, len);
            return words_of(c, code, ip);
        }
    }
    char w[16];
    snprintf(w, sizeof w, "int 0x%x", n);
    return w;
}

const char *exception_name(uint32_t n)
{
    static const char *names[] = {"divide error",
                                  "debug exception",
                                  "NMI",
                                  "breakpoint",
                                  "overflow",
                                  "BOUND range exceeded",
                                  "invalid opcode",
                                  "no coprocessor",
                                  "double fault",
                                  "coprocessor segment overrun",
                                  "invalid TSS",
                                  "segment not present",
                                  "stack fault",
                                  "general protection fault"};
    return n < sizeof names / sizeof names[0] ? names[n] : "CPU exception";
}

void int21(CpuCore *c, uint16_t cs, uint16_t ip)
{
    int ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,   UC_X86_REG_EDX,
                 UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_EFLAGS};
    uint32_t v[7] = {};
    void *ptrs[7];
    for (int i = 0; i < 7; i++)
        ptrs[i] = &v[i];
    uc_reg_read_batch(c->uc, ids, ptrs, 7);
    DosRegs r = {v[0], v[1], v[2], v[3], (uint16_t)v[4], (uint16_t)v[5], false};
    uint8_t f = (uint8_t)(r.eax >> 8);
    bool blocks = f == 0x48 || f == 0x49 || f == 0x4A;
    c->waiting.store(true, std::memory_order_relaxed);  // a read may wait on the host
    bool done = sim_int21(c->m, &r);
    c->waiting.store(false, std::memory_order_relaxed);
    if (!done) {
        char what[96];
        snprintf(what, sizeof what, "the program asked for INT 21h function %02Xh, which this DOS does not provide",
                 (unsigned)(r.eax >> 8) & 0xFF);
        cpu_fault(c, cs, (uint16_t)(ip - 2), what);
    }
    uint32_t out[6] = {r.eax, r.ebx, r.ecx, r.edx, r.es, r.cf ? v[6] | 1 : v[6] & ~1u};
    int out_ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ES, UC_X86_REG_EFLAGS};
    void *out_ptrs[6];
    for (int i = 0; i < 6; i++)
        out_ptrs[i] = &out[i];
    uc_reg_write_batch(c->uc, out_ids, out_ptrs, 6);
    Machine *m = c->m;
    simtime owed = m->dos.service_owed;
    m->dos.service_owed = 0;
    // With no interrupt waiting and no chip event before the call's time is
    // over, none can come during it: the time passes here. Else it passes out of Unicorn's
    // callbacks, before the next instruction, with interrupts let in; so do
    // changes of the pages open to the program (its blocks).
    if (!blocks && m->sched.now + owed < m->sched.next_event && !pic_intr(&m->pic) && !c->break_pending) {
        m->sched.now += owed;
        return;
    }
    c->blocks_changed = blocks;
    c->dos_until = m->sched.now + owed;
    c->dos_return = linear(cs, ip);
    c->dos_depth = c->frames.size();
    c->stopped_at = c->dos_return;
    uc_emu_stop(c->uc);
}

// The DOS call's time passes; false when an interrupt comes first (taken by
// the loop; its routine returns to the same place and the time goes on).
bool dos_time_passes(CpuCore *c)
{
    Machine *m = c->m;
    bool iflag = (reg(c, UC_X86_REG_EFLAGS) & FLAG_IF) != 0;
    while (m->sched.now < c->dos_until) {
        if (iflag && (pic_intr(&m->pic) || c->break_pending))
            return false;
        pass_to(c, std::min(c->dos_until, m->sched.next_event));
    }
    anchor(c, c->clk);
    return true;
}

void on_interrupt(uc_engine *, uint32_t n, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    guarded(c, [&] {
        uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS), ip = (uint16_t)reg(c, UC_X86_REG_IP);
        // The clock at the end of the INT instruction, the last of its block.
        uint64_t at = c->clk;
        if (const Block *b = c->cur)
            at += b->before_last + cpu_clocks(*c->model, b->bytes.data() + b->last_off, b->last_len, InsnOutcome{});
        sync_to(c, at);
        unsigned len = soft_int(c, n, cs, ip);
        if (!len) {
            char what[96];
            snprintf(what, sizeof what, "the CPU raised exception %u (%s), which ends the program here", n,
                     exception_name(n));
            cpu_fault(c, cs, ip, what);
        }
        uint16_t int_ip = (uint16_t)(ip - len);
        if (n == 0x21)
            int21(c, cs, ip);
        else if (n == 0x20)
            throw SimExit{0};
        else if (sim_getvect(&c->m->mem, (uint8_t)n).seg != 0xF000) {
            // The program's own routine: entered as the CPU would.
            anchor(c, at);
            enter(c, (uint8_t)n, false, false);
            return;
        } else {
            char what[112];
            snprintf(what, sizeof what, "the program asked for INT %02Xh (AH=%02Xh), which this PC does not provide",
                     n, (unsigned)(reg(c, UC_X86_REG_AX) >> 8) & 0xFF);
            cpu_fault(c, cs, int_ip, what, int_words(c, n, len, cs, int_ip));
        }
        // The service's time is the machine's now; the CPU goes on from there.
        anchor(c, at);
    });
}

// The machine's routines in the F000 segment (IRET instructions, run after
// the routine's work); anywhere else there is no code.
void on_rom(uc_engine *, uint64_t address, uint32_t, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    guarded(c, [&] {
        Machine *m = c->m;
        farptr addr = MK_FP(0xF000, (uint16_t)(address - ROM_BASE));
        const Routine *r = sim_routine_at(m, addr);
        if (!r || r->kind == ROUTINE_PROGRAM)
            cpu_fault(c, addr.seg, addr.off, "the program jumped into the BIOS where this PC has no routine");
        bool by_interrupt = c->just_entered;
        if (!by_interrupt && sim_observed(m))
            sim_emit(m, ev(m->sched.now, EvCALL{is_bios_clock(addr), addr.seg, addr.off}));
        // The routine runs as if entered by an interrupt, as the built-in
        // program's calls of it do.
        int depth = m->cpu.isr_depth++;
        if (r->kind == ROUTINE_MACHINE) {
            c->clk += r->clocks;
            sync_to(c, c->clk);
            r->machine_fn(m, c->frames.empty() ? 0xFF : c->frames.back().vector);
        }
        m->cpu.isr_depth = depth;
        anchor(c, c->clk);
    });
}

// ---- the watch -------------------------------------------------------------------------
//
// A thread of the host's beside the engine, for what no hook can see: the
// engine may run for ever without calling one (a block it cannot leave),
// and the simulated time then stands still, so neither the stall watch nor
// a Ctrl-C would be heard. Every WATCH_PERIOD it looks at the CPU's beats
// and progress and stops the engine (uc_emu_stop, which Unicorn's own
// time-out calls from a thread of its own) for a signal the program has
// not been handed within a period, for HOST_STALL_NS of the host's time
// without progress, and for a translation cache past CACHE_LIMIT.

const auto WATCH_PERIOD = std::chrono::milliseconds(20);
const int64_t HOST_STALL_NS = 5 * 1000000000LL;

// Unicorn 2.0.1 translates into one buffer of 1 GiB (its default for a
// 64-bit host; no control sizes it) and frees translations only by a flush
// of the whole buffer. Code that rewrites itself as it runs is translated
// again after each change, and the dead translations stay; and the
// library's own flush cannot be used: its tcg_region_init never makes the
// first region's allocation, so when the buffer first fills,
// tcg_tb_alloc's tcg_region_alloc hands out the same region again without
// a flush, the pages' lists of blocks still point into the reused memory
// and the next store into code follows them (SIGSEGV or SIGBUS); and any
// flush writes zeros over the whole 1 GiB (tcg_region_assign), so that it
// alone makes the process that large. The run is therefore ended before
// the buffer holds CACHE_LIMIT, counted by its resident pages.
const size_t CACHE_LIMIT = 256u << 20;
// The buffer's pages are counted every CACHE_LOOKS periods (a look at 1 GiB
// of pages costs a little); it fills at some 130 MB a second at most.
const unsigned CACHE_LOOKS = 5;

// The engine's translation buffer: the one anonymous mapping that can be
// written and run of at least 512 MB (empty when there is none such).
struct CodeBuffer {
    uint8_t *at = nullptr;
    size_t size = 0;
};

CodeBuffer find_code_buffer()
{
    std::ifstream maps("/proc/self/maps");
    CodeBuffer found;
    for (std::string line; std::getline(maps, line);) {
        unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
        char perms[5] = {};
        unsigned dev_hi = 0, dev_lo = 0;
        if (sscanf(line.c_str(), "%lx-%lx %4s %lx %x:%x %lu", &lo, &hi, perms, &offset, &dev_hi, &dev_lo, &inode) != 7)
            continue;
        if (strcmp(perms, "rwxp") == 0 && inode == 0 && hi - lo >= (512ul << 20) && hi - lo > found.size)
            found = CodeBuffer{(uint8_t *)lo, hi - lo};
    }
    return found;
}

size_t resident_bytes(const CodeBuffer &b, std::vector<unsigned char> *pages)
{
    const size_t page = 4096;
    pages->resize(b.size / page);
    if (!b.at || mincore(b.at, pages->size() * page, pages->data()) != 0)
        return 0;
    size_t n = 0;
    for (unsigned char p : *pages)
        n += p & 1;
    return n * page;
}

class Watch {
public:
    explicit Watch(CpuCore *c) : c_(c), code_(find_code_buffer()), thread_([this] { run(); }) {}
    ~Watch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void stop(WatchStop why)
    {
        int none = WATCH_NONE;
        if (c_->watch_stop.compare_exchange_strong(none, why) || why == WATCH_SIGNAL)
            uc_emu_stop(c_->uc);
    }

    void run()
    {
        using clock = std::chrono::steady_clock;
        std::vector<unsigned char> pages;
        uint32_t beats = c_->beats.load();
        simtime progress = c_->progress_seen.load();
        clock::time_point since = clock::now(), signal_at{};
        unsigned looks = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, WATCH_PERIOD, [this] { return done_; })) {
            uint32_t b = c_->beats.load(std::memory_order_relaxed);
            simtime p = c_->progress_seen.load(std::memory_order_relaxed);
            clock::time_point now = clock::now();
            // A signal: the engine stopped for it when no block began
            // since the last look, and once more when the program's grace
            // is over, for the machine to end the run.
            if ((sim_host.break_pending || c_->signalled.load(std::memory_order_relaxed)) &&
                signal_at == clock::time_point{})
                signal_at = now;
            if ((sim_host.break_pending && b == beats) ||
                (signal_at != clock::time_point{} && now - signal_at >= std::chrono::nanoseconds(SIGNAL_GRACE_NS)))
                stop(WATCH_SIGNAL);
            if (p != progress || c_->waiting.load(std::memory_order_relaxed)) {
                progress = p;
                since = now;
            } else if (now - since >= std::chrono::nanoseconds(HOST_STALL_NS)) {
                stop(WATCH_STALL);
            }
            if (++looks % CACHE_LOOKS == 0 && resident_bytes(code_, &pages) >= CACHE_LIMIT)
                stop(WATCH_CACHE);
            beats = b;
        }
    }

    CpuCore *c_;
    CodeBuffer code_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// The engine stopped by the watch: the run ends there with the reason.
void watch_stopped(CpuCore *c, uint16_t cs, uint16_t ip)
{
    switch (c->watch_stop.exchange(WATCH_NONE)) {
    case WATCH_STALL: {
        char what[160];
        snprintf(what, sizeof what,
                 "the program made no progress for %lld s of the host's time (no DOS call, port write or wait of "
                 "its own)",
                 (long long)(HOST_STALL_NS / 1000000000));
        cpu_fault(c, cs, ip, what);
    }
    case WATCH_CACHE: {
        char what[192];
        snprintf(what, sizeof what,
                 "the program rewrote the code it runs until the CPU core's translations took %zu MB, which it "
                 "cannot free",
                 CACHE_LIMIT >> 20);
        cpu_fault(c, cs, ip, what);
    }
    default:
        break;  // a signal: the loop passes it on
    }
}

// The block at linear `at` runs past CS:FFFF. Unicorn goes on at EIP
// 10000h, in the memory after the segment; a 386 in real mode raises
// exception 13 (CS's limit is FFFFh), and an 8086 wraps IP to 0000. The run
// ends at the last instruction that starts in the segment.
[[noreturn]] void ran_past_segment(CpuCore *c, uint16_t cs, uint32_t at)
{
    uint32_t ip = at - (uint32_t)cs * 16, last = ip;
    std::vector<uint8_t> code((ip > 0xFFFF ? 0 : 0x10000 - ip) + 16);
    for (size_t i = 0; i < code.size(); i++)
        code[i] = c->m->mem.bytes[(at + i) & 0xFFFFF];
    if (ip > 0xFFFF)
        sim_fault(c->m,
                  "the program runs at offset %Xh of its code segment, past FFFFh, where a 386 raises exception 13 "
                  "and the CPU core would go on in the next 64 KB, at %04X:%X (%s)",
                  ip, cs, ip, words_of(c, code.data(), (uint16_t)ip).c_str());
    for (uint32_t off = 0; ip + off <= 0xFFFF;) {
        last = ip + off;
        unsigned len = cpu_insn_length(code.data() + off, (unsigned)(code.size() - off));
        off += len ? len : 1;
    }
    cpu_fault(c, cs, (uint16_t)last,
              "the program runs past offset FFFFh of its code segment after this instruction, where a 386 raises "
              "exception 13 and the CPU core would go on in the next 64 KB",
              words_of(c, code.data() + (last - ip), (uint16_t)last));
}

// ---- the loop ---------------------------------------------------------------------------

uint32_t pc_linear(CpuCore *c)
{
    return linear((uint16_t)reg(c, UC_X86_REG_CS), (uint16_t)reg(c, UC_X86_REG_IP));
}

// HLT: the CPU waits for the next interrupt (none comes with IF clear).
void halt(CpuCore *c)
{
    Machine *m = c->m;
    uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS), ip = (uint16_t)reg(c, UC_X86_REG_IP);
    if (!(reg(c, UC_X86_REG_EFLAGS) & FLAG_IF))
        cpu_fault(c, cs, (uint16_t)(ip - 1), "the program halts the CPU with interrupts disabled");
    sim_progress(m);
    while (!pic_intr(&m->pic) && !c->break_pending) {
        simtime chips_next = sched_devices_next(&m->sched);
        if (chips_next == SIM_NEVER)
            cpu_fault(c, cs, (uint16_t)(ip - 1), "the program halts the CPU waiting for an event that never comes");
        pass_to(c, chips_next);
    }
    anchor(c, c->clk);
}

// The address uc_emu_start is told to stop at, where Unicorn ends the
// block as if by HLT. 0 costs nothing: at every return from a nonzero one
// Unicorn invalidates the block before it, which through an address it
// cannot map costs some 6 % of WAV.COM's run. But a far jump to 0000:0000
// then halts the engine there, and the loop would start it there again
// for ever; so a run that starts at linear 0 is told NEVER_AT, an address
// no block can start at (a 16-bit CS's base plus a 32-bit EIP stays below
// 2^33), with the halting block at 0 taken out of the cache first.
const uint64_t NEVER_AT = 1ull << 40;

// Unicorn 2.0.1 aborts the process ("tcg fatal error", tcg.c's
// temp_load) when it translates a far JMP or CALL through a register
// (FF /3 or FF /5 with mod 11), which a 386 refuses with exception 6: its
// translator loads the far pointer from an address it never computed.
// No hook comes before a translation, so the abort is caught while the
// engine runs and the run ends as the 386 would; the engine is not
// entered again, nor closed. The handler's one word is where to jump to,
// for this thread only.
thread_local sigjmp_buf *engine_abort = nullptr;

void on_engine_abort(int)
{
    if (engine_abort)
        siglongjmp(*engine_abort, 1);
}

// The engine aborted translating the block at CS:IP: the line names the
// far transfer through a register in it (else the block's start).
[[noreturn]] void engine_aborted(CpuCore *c)
{
    c->engine_broken = true;
    sigset_t abrt;
    sigemptyset(&abrt);
    sigaddset(&abrt, SIGABRT);
    sigprocmask(SIG_UNBLOCK, &abrt, nullptr);
    uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS);
    uint32_t ip = reg(c, UC_X86_REG_EIP) & 0xFFFF, at = ip;
    std::string words;
    for (int n = 0; n < 512 && at <= 0xFFFF; n++) {
        uint8_t code[16];
        for (int i = 0; i < 16; i++)
            code[i] = c->m->mem.bytes[(linear(cs, (uint16_t)at) + i) & 0xFFFFF];
        unsigned len = cpu_insn_length(code, sizeof code);
        unsigned k = 0;
        bool opsize = false;
        for (; k < 14 && strchr("\x26\x2e\x36\x3e\x64\x65\x66\x67\xf0\xf2\xf3", code[k]) && code[k]; k++)
            opsize |= code[k] == 0x66;
        unsigned how = (code[k + 1] >> 3) & 7;
        if (code[k] == 0xFF && (code[k + 1] >> 6) == 3 && (how == 3 || how == 5)) {
            static const char *const regs[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
            words = std::string(how == 3 ? "call far " : "jmp far ") + (opsize ? "e" : "") + regs[code[k + 1] & 7];
            ip = at;
            break;
        }
        at += len ? len : 1;
    }
    cpu_fault(c, cs, (uint16_t)ip, "the CPU raised exception 6 (invalid opcode), which ends the program here", words);
}

void run(CpuCore *c)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0))
        engine_aborted(c);
    uint32_t start = pc_linear(c);
    for (;;) {
        sim_poll_host_break(c->m);
        if (c->m->dos.signalled_at)
            c->signalled.store(true, std::memory_order_relaxed);
        if (interrupt_waiting(c)) {
            take_interrupts(c);
            start = pc_linear(c);
        }
        uint64_t until = 0;
        if (start == 0) {
            uc_ctl_remove_cache(c->uc, 0, 1);
            until = NEVER_AT;
        }
        engine_abort = &jump;
        uc_err err = uc_emu_start(c->uc, start, until, 0, 0);
        engine_abort = nullptr;
        if (c->exiting) {
            if (c->cur)
                c->instructions += c->cur->insns;       // the block of the exit's INT 21h, or of the fault
            c->m->sched.now += c->m->dos.service_owed;  // the exit's own time
            c->m->dos.service_owed = 0;
            throw SimExit{c->status};
        }
        // After a stop before a block, and after HLT, IP is set from the
        // block's address: Unicorn leaves it where it last synced it.
        uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS), ip;
        if (c->stopped_at != UINT32_MAX) {
            ip = (uint16_t)(c->stopped_at - (uint32_t)cs * 16);
            set_reg(c, UC_X86_REG_IP, ip);
            c->stopped_at = UINT32_MAX;
        } else if (c->cur && c->cur->kind == LAST_HLT && err == UC_ERR_OK) {
            ip = (uint16_t)(c->cur_at + c->cur->bytes.size() - (uint32_t)cs * 16);
            set_reg(c, UC_X86_REG_IP, ip);
        } else {
            ip = (uint16_t)reg(c, UC_X86_REG_IP);
        }
        c->cs_known = false;
        if (c->blocks_changed) {
            c->blocks_changed = false;
            protect_memory(c);
        }
        uint32_t at = linear(cs, ip);
        c->where = at;
        Block *last = c->cur;
        uint32_t last_at = c->cur_at;
        settle(c, at);
        if (c->exiting)
            throw SimExit{c->status};
        if (err == UC_ERR_INSN_INVALID)
            cpu_fault(c, cs, ip, "the CPU raised exception 6 (invalid opcode), which ends the program here");
        if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_FETCH_UNMAPPED) {
            cpu_fault(c, cs, ip, "the program reached memory above 1 MB, which this PC does not have");
        }
        if (err != UC_ERR_OK) {
            char what[96];
            snprintf(what, sizeof what, "the CPU core stopped (%s)", uc_strerror(err));
            cpu_fault(c, cs, ip, what);
        }
        watch_stopped(c, cs, ip);
        if (c->past_end)
            ran_past_segment(c, cs, c->past_at);
        if (last && last->kind == LAST_HLT && at == last_at + last->bytes.size())
            halt(c);
        if (in_dos(c, at))
            dos_time_passes(c);
        start = at;
    }
}

// Puts the program in memory and the registers as DOS leaves them for a .COM.
void load_com(CpuCore *c, const std::vector<uint8_t> &image)
{
    Machine *m = c->m;
    uint32_t top = ((uint32_t)m->cfg.memtop - PSP_SEG) * 16;  // bytes DOS gives the program
    uint32_t seg_bytes = std::min<uint32_t>(top, 0x10000);
    if (image.size() + 0x100 + 2 > seg_bytes)
        sim_fault(m, "the program (%zu bytes) does not fit in the memory DOS can give it (%u bytes for a .COM)",
                  image.size(), seg_bytes - 0x100 - 2);
    memcpy(&m->mem.bytes[(uint32_t)PSP_SEG * 16 + 0x100], image.data(), image.size());
    m->dos.blocks.push_back({PSP_SEG, (uint16_t)(m->cfg.memtop - PSP_SEG)});
    std::sort(m->dos.blocks.begin(), m->dos.blocks.end());
    uint16_t sp = (uint16_t)(seg_bytes - 2);
    m->mem.bytes[(uint32_t)PSP_SEG * 16 + sp] = 0;  // a RET goes to the PSP's INT 20h
    m->mem.bytes[(uint32_t)PSP_SEG * 16 + sp + 1] = 0;
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        set_reg(c, r, PSP_SEG);
    for (int r : {UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                  UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP})
        set_reg(c, r, 0);
    set_reg(c, UC_X86_REG_ESP, sp);
    set_reg(c, UC_X86_REG_EIP, 0x100);
    set_reg(c, UC_X86_REG_EFLAGS, 0x0202);
}

// The machine's faults found outside the CPU (the stall watch) name
// where the program was.
void core_fault_line(void *ctx, const char *text)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS);
    cpu_fault(c, cs, (uint16_t)(c->where - (uint32_t)cs * 16), text);
}

struct ComRun {
    CpuCore *c;
    const std::vector<uint8_t> *image;
};

int run_com(Machine *, int, farptr *, void *ctx)
{
    ComRun *r = static_cast<ComRun *>(ctx);
    load_com(r->c, *r->image);
    protect_memory(r->c);
    run(r->c);
    return 0;  // not reached: the program ends by DOS's exit
}

// Whether the program catches a user break (its own routine on INT 1Bh),
// and the break delivered to it as the keyboard's INT 1Bh at the next
// instruction boundary with interrupts enabled.
bool cpu_catches_break(Machine *m)
{
    return sim_getvect(&m->mem, 0x1B).seg != 0xF000;
}

void cpu_raise_break(Machine *m)
{
    m->cpu.core->break_pending = true;
}

// The count of instructions executed, for the report.
uint64_t cpu_instructions(const Machine *m)
{
    return m->cpu.core->instructions;
}

}  // namespace

bool sim_read_com(const std::string &path, std::vector<uint8_t> *image, std::string *why)
{
    // Not blocking: a FIFO with no writer is refused, not waited for.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *why = S_ISDIR(st.st_mode) ? "a directory, not a program"
                                   : "not a regular file (a FIFO or a device), not a program";
        return false;
    }
    image->assign(COM_MAX_BYTES + 1, 0);
    size_t got = 0;
    while (got < image->size()) {
        ssize_t k = read(fd, image->data() + got, image->size() - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
            *why = strerror(errno);
            close(fd);
            return false;
        }
        if (k == 0)
            break;
        got += (size_t)k;
    }
    close(fd);
    image->resize(got);
    char text[160];
    if (got == 0) {
        *why = "an empty file, not a program";
        return false;
    }
    if (got > COM_MAX_BYTES) {
        snprintf(text, sizeof text,
                 "larger than %u bytes, the largest .COM DOS loads (64 KB less the PSP's 256 bytes and the stack's "
                 "word)",
                 COM_MAX_BYTES);
        *why = text;
        return false;
    }
    return true;
}

int sim_run_com(Machine *m, const std::vector<uint8_t> &image, const std::string &argv0,
                const std::vector<std::string> &args)
{
    CpuCore c;
    c.m = m;
    c.model = m->cfg.cpu_model ? m->cfg.cpu_model : &cpu_model_default();
    m->cpu.core = &c;
    m->cpu.model = c.model->name;
    m->cpu.instructions = cpu_instructions;
    BreakLine breaks = m->cpu.breaks;
    m->cpu.breaks = BreakLine{cpu_catches_break, cpu_raise_break};
    m->mem.has_windows = false;
    m->cpu.iflag = false;
    m->dos.call_ns = cpu_clocks_ns(*c.model, DOS_CALL_CLOCKS);
    m->dos.console_ns = cpu_clocks_ns(*c.model, CONSOLE_CLOCKS);
    m->dos.quick_ns = cpu_clocks_ns(*c.model, DOS_QUICK_CLOCKS);
    c.anchor_ns = m->sched.now;
    // The machine's routines: an IRET at each address.
    for (const Routine &r : m->cpu.routines)
        if (r.kind != ROUTINE_PROGRAM)
            m->mem.bytes[linear(r.addr.seg, r.addr.off)] = 0xCF;
    int status = 255;
    uc_hook hooks[6];
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &c.uc) != UC_ERR_OK || cs_open(CS_ARCH_X86, CS_MODE_16, &c.cs) != CS_ERR_OK) {
        fprintf(stderr, "pcsim: the CPU core (Unicorn, Capstone) cannot start\n");
    } else if (uc_mem_map_ptr(c.uc, 0, 1u << 20, UC_PROT_ALL, m->mem.bytes.data()) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[0], UC_HOOK_BLOCK, (void *)on_block, &c, 1, 0) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[1], UC_HOOK_INSN, (void *)on_in, &c, 1, 0, UC_X86_INS_IN) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[2], UC_HOOK_INSN, (void *)on_out, &c, 1, 0, UC_X86_INS_OUT) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[3], UC_HOOK_INTR, (void *)on_interrupt, &c, 1, 0) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[4], UC_HOOK_CODE, (void *)on_rom, &c, (uint64_t)ROM_BASE, 0xFFFFFull) !=
                   UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[5], UC_HOOK_MEM_INVALID, (void *)on_closed_memory, &c, 1, 0) != UC_ERR_OK) {
        fprintf(stderr, "pcsim: the CPU core cannot map the machine's memory\n");
    } else {
        ComRun r = {&c, &image};
        Watch watch(&c);
        FaultLine sched_fault = m->sched.fault;
        m->sched.fault = FaultLine{core_fault_line, &c};
        struct sigaction on_abort = {}, before;
        on_abort.sa_handler = on_engine_abort;
        sigaction(SIGABRT, &on_abort, &before);
        status = sim_run_program(m, argv0, args, run_com, &r);
        sigaction(SIGABRT, &before, nullptr);
        m->sched.fault = sched_fault;
        // The machine as the program left it: its interrupt flag.
        m->cpu.iflag = (reg(&c, UC_X86_REG_EFLAGS) & FLAG_IF) != 0;
    }
    if (c.uc && !c.engine_broken)
        uc_close(c.uc);
    if (c.cs)
        cs_close(&c.cs);
    m->cpu.core = nullptr;
    m->cpu.model = nullptr;
    m->cpu.instructions = nullptr;
    m->cpu.breaks = breaks;
    m->mem.has_windows = true;
    return status;
}
