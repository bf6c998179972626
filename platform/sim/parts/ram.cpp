#include <string.h>

#include <algorithm>

#include "ram.h"

uint32_t sim_linear(farptr p)
{
    return ((uint32_t)p.seg * 16 + p.off) & 0xFFFFF;
}

// The host byte behind a far address in the windows' area, or null for an
// address below it. An address there that no window covers is a fault: the
// program reached past the end of one of its variables. A .COM run has no
// windows: its program's bytes are the memory itself. The search is out
// of line, so that an access elsewhere makes no call.
__attribute__((noinline, returns_nonnull)) static uint8_t *window_search(Memory *mem, uint32_t linear);

static inline uint8_t *window_byte(Memory *mem, uint32_t linear)
{
    uint32_t base = (uint32_t)PSP_SEG * 16;
    if (__builtin_expect(linear < base + WINDOWS_OFF || linear >= base + PROGRAM_BYTES, 1) || !mem->has_windows)
        return nullptr;
    return window_search(mem, linear);
}

static uint8_t *window_search(Memory *mem, uint32_t linear)
{
    uint32_t base = (uint32_t)PSP_SEG * 16;
    uint16_t off = (uint16_t)(linear - base);
    const NearWindow *before = nullptr;
    for (const NearWindow &w : mem->windows) {
        if (off >= w.off && off - w.off < w.size)
            return w.host + (off - w.off);
        if (w.off <= off)
            before = &w;
    }
    if (before)
        line_fault(mem->fault, "far address %04X:%04X is past the end of the %u-byte variable at %04X:%04X", PSP_SEG,
                   off, before->size, PSP_SEG, before->off);
    line_fault(mem->fault, "far address %04X:%04X is in no variable's window", PSP_SEG, off);
}

uint8_t sim_peek(Memory *mem, farptr p)
{
    uint32_t a = sim_linear(p);
    if (uint8_t *w = window_byte(mem, a))
        return *w;
    return mem->bytes[a];
}

void sim_poke(Memory *mem, farptr p, uint8_t v)
{
    uint32_t a = sim_linear(p);
    if (uint8_t *w = window_byte(mem, a))
        *w = v;
    else
        mem->bytes[a] = v;
}

void sim_write_bytes(Memory *mem, farptr dst, const uint8_t *src, uint32_t n)
{
    uint32_t a = sim_linear(dst);
    if (window_byte(mem, a)) {
        for (uint32_t i = 0; i < n; i++)
            sim_poke(mem, MK_FP(dst.seg, (uint16_t)(dst.off + i)), src[i]);
        return;
    }
    // Up to the end of the 1 MiB, then on from address 0.
    while (n > 0) {
        uint32_t k = std::min(n, (1u << 20) - a);
        memcpy(&mem->bytes[a], src, k);
        src += k;
        n -= k;
        a = 0;
    }
}

farptr sim_far_of(Memory *mem, void *host, uint16_t size)
{
    uint8_t *p = static_cast<uint8_t *>(host);
    uint32_t next = WINDOWS_OFF;
    for (const NearWindow &w : mem->windows) {
        if (w.host == p && w.size == size)
            return MK_FP(PSP_SEG, w.off);
        next = w.off + (w.size + 15u) / 16 * 16 + 16;
    }
    if (next + size > PROGRAM_BYTES)
        line_fault(mem->fault, "far_of: no room for a window of %u bytes (%u bytes of windows are in use)", size,
                   (unsigned)(next - WINDOWS_OFF));
    mem->windows.push_back(NearWindow{p, (uint16_t)next, size});
    return MK_FP(PSP_SEG, (uint16_t)next);
}

farptr sim_getvect(const Memory *mem, uint8_t v)
{
    const uint8_t *e = &mem->bytes[v * 4u];
    return MK_FP((uint16_t)(e[2] | e[3] << 8), (uint16_t)(e[0] | e[1] << 8));
}

void mem_set_vector(Memory *mem, uint8_t v, farptr addr)
{
    uint8_t *e = &mem->bytes[v * 4u];
    e[0] = (uint8_t)addr.off;
    e[1] = (uint8_t)(addr.off >> 8);
    e[2] = (uint8_t)addr.seg;
    e[3] = (uint8_t)(addr.seg >> 8);
}
