// Far memory: bytes through a segment, the DOS memory blocks behind the far
// heap, the environment; and the memory routines the compiler may call.
#include "dos.h"

namespace pc {

// The segment goes to FS straight from where it lies (a register or
// memory): the timer routine reads its sample byte through here.
uint8_t peekb(farptr p)
{
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\t"
                 "movb %%fs:(%2), %0"
                 : "=q"(v)
                 : "rm"(p.seg), "r"((uint32_t)p.off)
                 : "memory");
    return v;
}

void pokeb(farptr p, uint8_t value)
{
    asm volatile("movw %w0, %%fs\n\t"
                 "movb %b1, %%fs:(%2)"
                 :
                 : "r"(p.seg), "q"(value), "r"((uint32_t)p.off)
                 : "memory");
}

farptr far_of(void *data, uint16_t)
{
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return MK_FP(ds, (uint16_t)(uintptr_t)data);
}

// A DOS memory block of enough paragraphs for size bytes after a 4-byte
// header, handed out at segment:0004.
farptr farmalloc(uint32_t size)
{
    if (size == 0 || size > 0xFFFFFUL)
        return MK_FP(0, 0);
    uint32_t paras = (size + 4 + 15) / 16;
    if (paras > 0xFFFF)
        return MK_FP(0, 0);
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"(0x4800), "b"((uint16_t)paras) : "memory");
    if (cf)
        return MK_FP(0, 0);
    return MK_FP(ax, 4);
}

void farfree(farptr block)
{
    if (FP_NULL(block))
        return;
    uint16_t ax;
    asm volatile("pushl %%es\n\t"
                 "movw %w1, %%es\n\t"
                 "int $0x21\n\t"
                 "popl %%es"
                 : "=a"(ax)
                 : "r"(block.seg), "a"(0x4900)
                 : "memory", "cc");
}

// Scans the environment block's NAME=VALUE strings for name exactly.
farptr getenv(const char *name)
{
    uint16_t env = dos_env_seg();
    if (env == 0)
        return MK_FP(0, 0);
    uint16_t i = 0;
    while (peekb(MK_FP(env, i)) != 0) {
        uint16_t k = 0;
        while (name[k] != 0 && peekb(MK_FP(env, (uint16_t)(i + k))) == (uint8_t)name[k])
            k++;
        if (name[k] == 0 && peekb(MK_FP(env, (uint16_t)(i + k))) == '=')
            return MK_FP(env, (uint16_t)(i + k + 1));
        while (peekb(MK_FP(env, i)) != 0)
            i++;
        i++;
    }
    return MK_FP(0, 0);
}

}  // namespace pc

extern "C" {

void *memcpy(void *dst, const void *src, uint32_t n)
{
    uint8_t *d = (uint8_t *)dst;
    const uint8_t *s = (const uint8_t *)src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, uint32_t n)
{
    uint8_t *d = (uint8_t *)dst;
    const uint8_t *s = (const uint8_t *)src;
    if (d < s)
        while (n--)
            *d++ = *s++;
    else
        while (n--)
            d[n] = s[n];
    return dst;
}

void *memset(void *dst, int c, uint32_t n)
{
    uint8_t *d = (uint8_t *)dst;
    while (n--)
        *d++ = (uint8_t)c;
    return dst;
}

int memcmp(const void *a, const void *b, uint32_t n)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    for (; n--; x++, y++)
        if (*x != *y)
            return *x - *y;
    return 0;
}
}
