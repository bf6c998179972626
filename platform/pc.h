// The PC as the player sees it: DOS services, console, memory, ports and
// interrupts. One declaration for every platform; the DOS runtime
// (platform/dos) and the simulated PC (platform/sim) each implement all of it.
//
// Widths follow the 16-bit machine: "int" values are int16_t, "long" values
// are 32-bit, so that both builds compute alike, overflow included.
#ifndef PC_H
#define PC_H

#include <stdint.h>

// A far pointer: 16-bit offset and 16-bit segment, laid out as in memory
// (offset first), so an interrupt vector is one farptr.
struct farptr {
    uint16_t off;
    uint16_t seg;
};

inline farptr MK_FP(uint16_t seg, uint16_t off)
{
    farptr p;
    p.off = off;
    p.seg = seg;
    return p;
}
inline uint16_t FP_SEG(farptr p)
{
    return p.seg;
}
inline uint16_t FP_OFF(farptr p)
{
    return p.off;
}
inline bool FP_NULL(farptr p)
{
    return p.seg == 0 && p.off == 0;
}
// The pointer n bytes on within its segment (the offset wraps at 64 KB).
inline farptr FP_ADD(farptr p, uint16_t n)
{
    return MK_FP(p.seg, (uint16_t)(p.off + n));
}

// An interrupt routine of the program. The platform enters it as an
// interrupt: registers saved, the program's data reachable, interrupts off.
typedef void (*isr_routine)(void);

namespace pc {

// The byte a far pointer points at, and a store to it.
uint8_t peekb(farptr p);
void pokeb(farptr p, uint8_t value);
// The far address of the program's own data: the size bytes of a variable
// of the program at data, valid for as long as the program runs.
farptr far_of(void *data, uint16_t size);

// DOS file services by handle. Each returns 0 or the DOS error code, which
// is also recorded for perror.
uint16_t _dos_open(farptr path, int16_t access, int16_t *handle);
uint16_t _dos_read(int16_t handle, farptr buf, uint16_t count, uint16_t *nread);
uint16_t _dos_close(int16_t handle);
// label, ": ", the text of the last recorded DOS error, a line break; to stderr.
void perror(const char *label);

// Far heap: a block of at least size bytes at segment:0004, or null for 0
// bytes or when memory is short.
farptr farmalloc(uint32_t size);
void farfree(farptr block);

// The value of an environment variable where the environment holds it, or null.
farptr getenv(const char *name);
uint16_t strlen(farptr s);

// Console. "%s" takes a farptr; "%p"/"%lp" a farptr; "%d %u %x" 16-bit values;
// "%ld %lu %lx" 32-bit values. A width ("%3x", not for "%p") pads on the
// left with blanks.
void printf(const char *format, ...);
void puts(const char *text);
// Targets of "%d" and "%x" are int16_t*. A field that does not match, or the
// end of input, leaves its target unchanged.
void scanf(const char *format, ...);
void sscanf(farptr text, const char *format, ...);

// Ends the program: output flushed, status's low 8 bits to the system.
[[noreturn]] void exit(int16_t status);

// 8-bit port access.
uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// Interrupt vectors.
farptr getvect(uint8_t vector);
void setvect(uint8_t vector, farptr routine);
void setvect(uint8_t vector, isr_routine routine);
// Calls the routine at a saved vector address as its interrupt would
// (flags pushed, far call).
void call_isr(farptr routine);

// Interrupt flag.
void disable(void);
void enable(void);
uint16_t save_flags(void);           // the processor flags
void restore_flags(uint16_t flags);  // interrupt flag back as saved

// Waits about ms milliseconds, measured on timer channel 0's count. While
// breaks are caught (catch_break), a Ctrl-C or Ctrl-Break ends the wait
// early, at once (break_pressed() then says so), so that a program waiting
// for its sound stops when the user asks; without one it lasts its time.
void delay(uint16_t ms);
// Said by a loop that does nothing but wait for an interrupt routine's work.
void idle(void);

// User break (Ctrl-C / Ctrl-Break). While caught, a break does not end the
// program; break_pressed() then says whether one came since catch_break(1).
void catch_break(int16_t on);
int16_t break_pressed(void);

}  // namespace pc

#endif
