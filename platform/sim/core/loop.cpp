// The CPU core's loop around the engine: Unicorn runs the program from
// block to block until a hook stops it; between runs the loop takes
// interrupts, lets a DOS call's time pass, waits out HLT, passes a signal
// on, and turns the engine's stops and failures into the run's end.
#include "core_state.h"

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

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

}  // namespace cpucore
