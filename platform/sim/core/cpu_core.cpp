// The CPU core: Unicorn runs the .COM over the machine's memory (one
// memory: what the CPU writes is what the DMA controller reads), and the
// core keeps the machine's clock with it. This file loads the program and
// runs it; core_state.h names the others.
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

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core_state.h"
#include "kernel.h"
#include "program.h"
#include "say.h"
#include "watch.h"

namespace cpucore {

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
[[noreturn]] void cpu_fault(CpuCore *c, uint16_t seg, uint16_t off, const char *what, const std::string &words)
{
    std::string w = words.empty() ? words_at(c, seg, off) : words;
    sim_fault(c->m, "%s, at %04X:%04X (%s)", what, seg, off, w.c_str());
}

}  // namespace cpucore

using namespace cpucore;

namespace {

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
    for (auto &b : m->dos.blocks)
        if (b.first == PSP_SEG)
            b.second = (uint16_t)(m->cfg.memtop - PSP_SEG);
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

// The machine's own stores reach memory past Unicorn (it runs over the
// machine's bytes, and sees only the program's stores): a translation of
// the bytes stored over is taken out of its cache, so that code DOS read
// in runs as read, not as it was.
void cpu_stored(Machine *m, uint32_t at, uint32_t n)
{
    uc_ctl_remove_cache(m->cpu.core->uc, at, (uint64_t)at + n);
}

}  // namespace

extern "C" int pcsim_core_run_com(Machine *m, const std::vector<uint8_t> &image, const std::string &argv0,
                                  const std::vector<std::string> &args)
{
    CpuCore c;
    c.m = m;
    c.model = m->cfg.cpu_model ? m->cfg.cpu_model : &cpu_model_default();
    m->cpu.core = &c;
    m->cpu.model = c.model->name;
    m->cpu.instructions = cpu_instructions;
    m->cpu.stored = cpu_stored;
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
        sim_say(&m->dos.lines, "the CPU core (Unicorn, Capstone) cannot start");
    } else if (uc_mem_map_ptr(c.uc, 0, 1u << 20, UC_PROT_ALL, m->mem.bytes.data()) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[0], UC_HOOK_BLOCK, (void *)on_block, &c, 1, 0) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[1], UC_HOOK_INSN, (void *)on_in, &c, 1, 0, UC_X86_INS_IN) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[2], UC_HOOK_INSN, (void *)on_out, &c, 1, 0, UC_X86_INS_OUT) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[3], UC_HOOK_INTR, (void *)on_interrupt, &c, 1, 0) != UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[4], UC_HOOK_CODE, (void *)on_rom, &c, (uint64_t)ROM_BASE, 0xFFFFFull) !=
                   UC_ERR_OK ||
               uc_hook_add(c.uc, &hooks[5], UC_HOOK_MEM_INVALID, (void *)on_closed_memory, &c, 1, 0) != UC_ERR_OK) {
        sim_say(&m->dos.lines, "the CPU core cannot map the machine's memory");
    } else {
        ComRun r = {&c, &image};
        Watch watch(&c);
        FaultLine sched_fault = m->sched.fault;
        m->sched.fault = FaultLine{core_fault_line, &c};
        {
            EngineSignals engine_signals;
            status = sim_run_program(m, argv0, args, run_com, &r);
        }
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
    m->cpu.stored = nullptr;
    m->cpu.breaks = breaks;
    m->mem.has_windows = true;
    return status;
}
