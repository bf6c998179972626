// The CPU core's blocks and their clocks: each block Unicorn reports is
// decoded once, its instructions' clocks summed from the model's tables,
// and charged when the next block starts (cpu_core.cpp says how).
#include "core_state.h"

#include <string.h>

namespace cpucore {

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
            else if (op == 0x0F && k + 2 < len &&
                     ((p[k + 1] == 0x22 && ((p[k + 2] >> 3) & 7) == 0) ||
                      (p[k + 1] == 0x01 && ((p[k + 2] >> 3) & 7) == 6)))
                b.kind = LAST_CR0;
            else if (op == 0x0F && k + 2 < len && p[k + 1] == 0x23 && ((p[k + 2] >> 3) & 7) == 7)
                b.kind = LAST_DR7;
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

}  // namespace cpucore
