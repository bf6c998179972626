// The CPU core's loop around the engine: Unicorn runs the program from
// block to block until a hook stops it; between runs the loop takes
// interrupts, lets a DOS call's time pass, waits out HLT, passes a signal
// on, and turns the engine's stops and failures into the run's end.
#include "core_state.h"

#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

#include <algorithm>

namespace cpucore {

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
//
// It also crashes (SIGSEGV in tcg_emit_op) on a block of some 470
// instructions that each leave a temporary allocated (AAD, AAM and many
// x87 ones: a tcg_const_i32 never freed). Only a debug build checks
// TCGContext's 512 temporaries; the 513th is zeroed over the head of the
// block's list of ops, and the next op's insertion writes through its null
// pointer. Nothing in the API bounds a block's instructions (cflags are
// 0, so 512), so the crash is caught: only a fault at an address in the
// first page, in Unicorn's own code, while the engine runs on this thread.
// Any other SIGSEGV goes to the handler before, as if none were set.
//
// No hook comes before a translation, so the signal is caught while the
// engine runs and the run ends at the block; the engine is not entered
// again, nor closed. The handlers' one word is where to jump to, for this
// thread only.
thread_local sigjmp_buf *engine_abort = nullptr;

namespace {

const int ABORTED = 1, CRASHED = 2;  // sigsetjmp's values

uintptr_t engine_lo, engine_hi;  // Unicorn's library in memory
struct sigaction before_abort, before_crash;

void on_engine_abort(int)
{
    if (engine_abort)
        siglongjmp(*engine_abort, ABORTED);
}

uintptr_t fault_pc(void *context)
{
#if defined(__x86_64__)
    return (uintptr_t) static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
    return (uintptr_t) static_cast<ucontext_t *>(context)->uc_mcontext.pc;
#else
    (void)context;
    return 0;
#endif
}

void on_engine_crash(int, siginfo_t *info, void *context)
{
    uintptr_t pc = fault_pc(context);
    if (engine_abort && (uintptr_t)info->si_addr < 4096 && pc >= engine_lo && pc < engine_hi)
        siglongjmp(*engine_abort, CRASHED);
    sigaction(SIGSEGV, &before_crash, nullptr);  // the fault comes again on return
}

// The loaded segments of the library that holds uc_emu_start.
int find_engine(struct dl_phdr_info *info, size_t, void *)
{
    uintptr_t lo = UINTPTR_MAX, hi = 0, entry = (uintptr_t)&uc_emu_start;
    for (int i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            uintptr_t at = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            lo = std::min(lo, at);
            hi = std::max(hi, (uintptr_t)(at + info->dlpi_phdr[i].p_memsz));
        }
    if (entry < lo || entry >= hi)
        return 0;
    engine_lo = lo, engine_hi = hi;
    return 1;
}

}  // namespace

EngineSignals::EngineSignals()
{
    dl_iterate_phdr(find_engine, nullptr);
    struct sigaction on_abort = {}, on_crash = {};
    on_abort.sa_handler = on_engine_abort;
    sigaction(SIGABRT, &on_abort, &before_abort);
    on_crash.sa_sigaction = on_engine_crash;
    on_crash.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &on_crash, &before_crash);
}

EngineSignals::~EngineSignals()
{
    sigaction(SIGSEGV, &before_crash, nullptr);
    sigaction(SIGABRT, &before_abort, nullptr);
}

// The engine aborted translating the block at CS:IP: the line names the
// far transfer through a register in it (else the block's start). Or it
// crashed there.
[[noreturn]] void engine_failed(CpuCore *c, int how)
{
    c->engine_broken = true;
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, SIGABRT);
    sigaddset(&caught, SIGSEGV);
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
    uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS);
    uint32_t ip = reg(c, UC_X86_REG_EIP) & 0xFFFF, at = ip;
    if (how == CRASHED)
        cpu_fault(c, cs, (uint16_t)ip,
                  "the CPU core's engine (Unicorn) crashed (SIGSEGV) translating the block that starts here, which "
                  "the CPU core cannot run");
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
    if (int how = sigsetjmp(jump, 0))
        engine_failed(c, how);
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
        check_real_mode(c, last, last_at);
        if (c->past_end)
            ran_past_segment(c, cs, c->past_at);
        if (last && last->kind == LAST_HLT && at == last_at + last->bytes.size())
            halt(c);
        if (in_dos(c, at))
            dos_time_passes(c);
        start = at;
    }
}

}  // namespace cpucore
