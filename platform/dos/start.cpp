// Program start (after crt0): argc/argv from the PSP, main, exit; and the
// console's raw handle operations.
#include "dos.h"
#include "../common/console.h"

int main(int argc, farptr *argv);

namespace {

con_state console;

enum {
    PSP_TAIL = 0x80,  // command tail: length byte, text, CR
    MAX_ARGS = 64,    // a 127-byte tail holds at most 63 words
};

// The program's path, after the environment's strings: their terminating
// empty string, a word count, then the path.
farptr program_path(void)
{
    static char none;
    uint16_t env = dos_env_seg();
    if (env == 0)
        return pc::far_of(&none, 1);
    uint16_t i = 0;
    while (pc::peekb(MK_FP(env, i)) != 0) {
        while (pc::peekb(MK_FP(env, i)) != 0)
            i++;
        i++;
    }
    i++;
    if (pc::peekb(MK_FP(env, i)) == 0 && pc::peekb(MK_FP(env, (uint16_t)(i + 1))) == 0)
        return pc::far_of(&none, 1);
    return MK_FP(env, (uint16_t)(i + 2));
}

}  // namespace

extern "C" [[noreturn]] void dos_start(void)
{
    static farptr argv[MAX_ARGS + 1];
    console.out_is_dev = -1;

    int argc = 0;
    argv[argc++] = program_path();
    char *tail = (char *)dos_psp + PSP_TAIL;
    uint8_t len = (uint8_t)tail[0];
    char *p = tail + 1, *end = p + (len < 126 ? len : 126);
    *end = 0;  // the CR
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            *p++ = 0;
        if (p == end)
            break;
        argv[argc++] = pc::far_of(p, (uint16_t)(end + 1 - p));
        while (p < end && *p != ' ' && *p != '\t')
            p++;
    }
    argv[argc] = MK_FP(0, 0);
    pc::exit((int16_t)main(argc, argv));
}

namespace pc {

void exit(int16_t status)
{
    if (dos_break_caught())
        catch_break(0);  // INT 1Bh is not put back by DOS
    con_flush();
    asm volatile("int $0x21" : : "a"(0x4C00 | (status & 0xFF)));
    __builtin_unreachable();
}

}  // namespace pc

con_state *con_get(void)
{
    return &console;
}

void con_raw_write(int16_t handle, const char *p, uint16_t n)
{
    uint32_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(0x4000), "b"(handle), "c"(n), "d"(p) : "memory", "cc");
}

bool con_raw_is_device(int16_t handle)
{
    uint16_t dx;
    bool cf;
    asm volatile("int $0x21" : "=d"(dx), "=@ccc"(cf) : "a"(0x4400), "b"(handle) : "memory");
    return !cf && (dx & 0x80) != 0;
}

uint16_t con_raw_read(char *p, uint16_t n)
{
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"(0x3F00), "b"(0), "c"(n), "d"(p) : "memory");
    return cf ? 0 : ax;
}

bool con_in_interrupt(void)
{
    return dos_isr_depth != 0;
}
