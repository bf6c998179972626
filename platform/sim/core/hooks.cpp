// The CPU core's hooks: interrupts entered through the vector table as the
// CPU does, the pages DOS gave the program, and what Unicorn calls as the
// program runs (blocks, IN and OUT, INT, the BIOS's routines, memory
// outside what DOS gave).
#include "core_state.h"

#include <string.h>

#include "int21.h"
#include "kernel.h"
#include "program.h"

namespace cpucore {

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
// at no cost: an access to a closed page ends the run, a store into the ROM
// is lost.

const uint32_t PAGE = 0x1000;

bool page_given(const MemoryRuns &given, uint32_t page)
{
    for (const auto &r : given)
        if (r.first < page + PAGE && r.second > page)
            return true;
    return false;
}

void protect_memory(CpuCore *c)
{
    MemoryRuns given = sim_dos_program_memory(c->m);
    uint32_t run_at = 0, run_prot = 0;
    for (uint32_t page = 0; page <= ROM_BASE; page += PAGE) {
        uint32_t prot = page == ROM_BASE          ? UINT32_MAX
                        : page_given(given, page) ? (uint32_t)UC_PROT_ALL
                                                  : (uint32_t)UC_PROT_NONE;
        if (page > 0 && prot != run_prot) {
            uc_mem_protect(c->uc, run_at, page - run_at, run_prot);
            run_at = page;
        }
        run_prot = prot;
    }
    uc_mem_protect(c->uc, ROM_BASE, MEGABYTE - ROM_BASE, UC_PROT_READ | UC_PROT_EXEC);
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

// A store into the ROM is lost, as on a PC: taken as handled, Unicorn
// goes on without storing into the read-only page. Any other access to a
// closed page ends the run.
bool on_closed_memory(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    if (type == UC_MEM_WRITE_PROT && address >= ROM_BASE && address < MEGABYTE)
        return true;
    guarded(c, [&] {
        // A jump, call or return to an offset past FFFFh (EIP from a 66h
        // prefix) is the segment's end, wherever in memory it lands.
        bool fetch = type == UC_MEM_FETCH_PROT || type == UC_MEM_FETCH_UNMAPPED;
        uint32_t eip = reg(c, UC_X86_REG_EIP);
        if (fetch && eip > 0xFFFF) {
            uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS);
            ran_past_segment(c, cs, (uint32_t)cs * 16 + eip);
        }
        const char *how = type == UC_MEM_WRITE_PROT || type == UC_MEM_WRITE_UNMAPPED   ? "wrote"
                          : type == UC_MEM_FETCH_PROT || type == UC_MEM_FETCH_UNMAPPED ? "ran code in"
                                                                                       : "read";
        char what[128];
        if (address >= MEGABYTE)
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

void on_block(uc_engine *, uint64_t address, uint32_t size, void *ctx)
{
    CpuCore *c = static_cast<CpuCore *>(ctx);
    guarded(c, [&] {
        uint32_t at = (uint32_t)address;
        c->where = at;
        const Block *ran = c->cur;
        uint32_t ran_at = c->cur_at;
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
        check_real_mode(c, ran, ran_at);
        if (in_dos(c, at) || interrupt_waiting(c) || host_asks(c) || c->past_end) {
            c->stopped_at = at;
            uc_emu_stop(c->uc);
            return;
        }
        c->cur = block_at(c, at, size);
        // Unicorn sets an instruction breakpoint of DR7 by flushing its
        // translations from inside the block that writes it, and returns
        // into the code it has just cleared (SIGSEGV). The block does not run.
        if (c->cur->kind == LAST_DR7) {
            uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS);
            uint32_t dr7_at = at + c->cur->last_off;
            c->cur = nullptr;
            cpu_fault(c, cs, (uint16_t)(dr7_at - (uint32_t)cs * 16),
                      "the program writes DR7, the debug registers' control, which the CPU core does not provide");
        }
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
                                  "general protection fault",
                                  "page fault",
                                  "reserved",
                                  "coprocessor error",
                                  "alignment check"};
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
        // With paging on, the next block's fetch already faults.
        check_real_mode(c, c->cur, c->cur_at);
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

void check_real_mode(CpuCore *c, const Block *b, uint32_t b_at)
{
    if (!b || b->kind != LAST_CR0)
        return;
    // PG alone a 386 refuses with exception 13; the engine turns paging on.
    uint32_t cr0 = reg(c, UC_X86_REG_CR0);
    if (!(cr0 & 0x80000001))
        return;
    uint16_t cs = (uint16_t)reg(c, UC_X86_REG_CS);
    cpu_fault(c, cs, (uint16_t)(b_at + b->last_off - (uint32_t)cs * 16),
              cr0 & 1 ? "the program turned on protected mode (CR0's PE bit), which the CPU core does not run"
                      : "the program set CR0's PG bit without PE, where a 386 raises exception 13");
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

}  // namespace cpucore
