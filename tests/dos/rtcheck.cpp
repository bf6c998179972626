// RTCHECK.COM: checks of the DOS runtime that whole runs of WAV.COM do not
// show, run in DOSBox by test_runtime.cpp.
//
//   RTCHECK argv WORDS...   prints argc and the words, "|"-separated
//   RTCHECK exit N          prints "bye" unterminated, then exit(N)
//   RTCHECK caught N        catches breaks and ends with exit(N) while caught
//   RTCHECK vectors         prints the INT 1Bh and INT 23h vectors
//   RTCHECK machine         prints what a player must put back: vectors 08,
//                           0D, 0F, 1B, 23, the PIC mask, and the timer's
//                           divisor / 256 (its highest count over 3 ticks)
//   RTCHECK checks          one "NAME: ok" or "NAME: FAIL" line per group,
//                           failed conditions listed before it
#include "../../platform/pc.h"
#include "../../platform/common/console.h"
#include "../../platform/dos/dos.h"

using namespace pc;

extern "C" char dos_isr_stack_base[], dos_isr_stack_end[];
extern "C" char __image_paras[];
// Written by inline assembly, which whole-program optimisation does not
// see: "used" keeps it under its name.
extern "C" uint32_t rt_ebp_after;
__attribute__((used)) uint32_t rt_ebp_after;

namespace {

bool group_ok;

farptr far_text(const char *s)
{
    uint16_t n = 1;
    while (s[n - 1] != 0)
        n++;
    return far_of(const_cast<char *>(s), n);
}

void check(bool ok, const char *what)
{
    if (!ok) {
        printf("  failed: %s\n", far_text(what));
        group_ok = false;
    }
}

void group(const char *name)
{
    printf("%s: %s\n", far_text(name), far_text(group_ok ? "ok" : "FAIL"));
    con_flush();  // kept even if a later group crashes
    group_ok = true;
}

bool same_text(farptr p, const char *want)
{
    for (uint16_t i = 0;; i++) {
        uint8_t c = peekb(FP_ADD(p, i));
        if (c != (uint8_t)want[i])
            return false;
        if (c == 0)
            return true;
    }
}

uint32_t linear(farptr p)
{
    return (uint32_t)p.seg * 16 + p.off;
}

farptr at(uint32_t lin)
{
    return MK_FP((uint16_t)(lin >> 4), (uint16_t)(lin & 0xF));
}

uint8_t pattern(uint32_t i)
{
    return (uint8_t)((i * 7) ^ (i >> 9));
}

uint16_t current_ss(void)
{
    uint16_t s;
    asm volatile("movw %%ss, %0" : "=r"(s));
    return s;
}

// ---- memory -------------------------------------------------------------

void check_farmalloc(void)
{
    check(FP_NULL(farmalloc(0)), "farmalloc(0) is null");
    check(FP_NULL(farmalloc(0x100000UL)), "1 MB is refused");
    // The program's memory block (its size is in the block's header, the
    // paragraph before the PSP) holds only what the program needs.
    uint16_t own =
        (uint16_t)(peekb(MK_FP((uint16_t)(dos_seg() - 1), 3)) | peekb(MK_FP((uint16_t)(dos_seg() - 1), 4)) << 8);
    check(own == (uint16_t)(uintptr_t)__image_paras, "start-up shrinks the program's block to its image");
    farptr a = farmalloc(1);
    check(FP_OFF(a) == 4 && FP_SEG(a) != 0, "a small block is at segment:0004");
    check(FP_SEG(a) + 1u < dos_seg() || FP_SEG(a) >= dos_seg() + own, "it lies outside the program");
    farptr b = farmalloc(100000UL);
    check(FP_OFF(b) == 4, "a block over 64 KB is at segment:0004");
    check(FP_SEG(b) >= FP_SEG(a) + 1, "blocks do not overlap");
    farfree(b);
    farptr c = farmalloc(100000UL);
    check(FP_SEG(c) == FP_SEG(b), "a freed block is handed out again");
    farfree(c);
    // Start-up gave back what the program does not use.
    farptr big = farmalloc(500000UL);
    check(!FP_NULL(big), "500000 bytes of free memory are available");
    farfree(big);
    farfree(a);
    group("farmalloc");
}

// ---- files --------------------------------------------------------------

void check_far_read(void)
{
    const uint32_t FILE_SIZE = 70000;
    int16_t h = -1;
    check(_dos_open(far_text("PATTERN.BIN"), (int16_t)0x8001, &h) == 0, "PATTERN.BIN opens");
    farptr buf = farmalloc(FILE_SIZE + 16);
    uint32_t base = linear(buf);
    for (uint32_t i = 0; i < FILE_SIZE + 12; i++)
        pokeb(at(base + i), 0xEE);

    // From seg:0004, 65535 bytes run past the end of the segment.
    uint16_t got = 0;
    check(_dos_read(h, buf, 65535, &got) == 0 && got == 65535, "a read of 65535 bytes from seg:0004");
    bool right = true;
    for (uint32_t i = 0; i < 65535; i++)
        right = right && peekb(at(base + i)) == pattern(i);
    check(right, "the bytes lie at consecutive linear addresses");
    check(peekb(at(base + 65535)) == 0xEE, "nothing is written after them");

    // The rest of the file, shorter than asked.
    check(_dos_read(h, at(base + 65535), 65535, &got) == 0 && got == FILE_SIZE - 65535,
          "the read at the end of the file gives the rest");
    right = true;
    for (uint32_t i = 65535; i < FILE_SIZE; i++)
        right = right && peekb(at(base + i)) == pattern(i);
    check(right, "the rest follows on");
    check(peekb(at(base + FILE_SIZE)) == 0xEE, "nothing after the end of the file");
    check(_dos_read(h, buf, 10, &got) == 0 && got == 0, "a read at the end of the file gives 0");
    check(_dos_close(h) == 0, "the file closes");

    // A pointer that is not normalised, at offset FFF4h within the buffer:
    // its segment ends after 12 bytes.
    check(_dos_open(far_text("PATTERN.BIN"), (int16_t)0x8001, &h) == 0, "PATTERN.BIN opens again");
    for (uint32_t i = 0; i < FILE_SIZE; i++)
        pokeb(at(base + i), 0xEE);
    uint16_t seg = base > 0xFFF4 ? (uint16_t)((base - 0xFFF4 + 15) / 16) : 0;
    farptr odd = MK_FP(seg, 0xFFF4);
    uint32_t l = linear(odd);
    check(_dos_read(h, odd, 40, &got) == 0 && got == 40, "a read of 40 bytes at offset FFF4h");
    right = true;
    for (uint32_t i = 0; i < 40; i++)
        right = right && peekb(at(l + i)) == pattern(i);
    check(right, "they continue past the segment end in linear order");
    check(peekb(at(l - 1)) == 0xEE && peekb(at(l + 40)) == 0xEE, "and nothing else is written");
    _dos_close(h);
    farfree(buf);
    group("far_read");
}

void check_file_errors(void)
{
    int16_t h = 77;
    check(_dos_open(far_text("NOSUCH.BIN"), (int16_t)0x8001, &h) == 2, "a missing file gives error 2");
    check(h == 77, "the handle is left alone");
    check(con_last_error() == 2, "error 2 is recorded");
    uint16_t got = 55;
    char b[4];
    check(_dos_read(99, far_of(b, sizeof b), 4, &got) == 6, "a read of a bad handle gives error 6");
    check(con_last_error() == 6, "error 6 is recorded");
    check(_dos_close(98) == 6, "a close of a bad handle gives error 6");
    group("file_errors");
}

// ---- environment ----------------------------------------------------------

void check_getenv(void)
{
    farptr v = getenv("RTVAR");
    check(!FP_NULL(v) && same_text(v, "hello world"), "RTVAR is found after RTVARX");
    check(FP_SEG(v) == dos_env_seg(), "the value is where the environment holds it");
    check(FP_NULL(getenv("RTVA")), "a prefix of a name is not a name");
    check(FP_NULL(getenv("TVAR")), "a suffix of a name is not a name");
    check(FP_NULL(getenv("HELLO")), "a value is not a name");
    group("getenv");
}

// ---- timer ------------------------------------------------------------------

uint32_t bios_ticks(void)
{
    uint16_t flags = save_flags();
    disable();
    uint32_t t = 0;
    for (uint16_t i = 0; i < 4; i++)
        t |= (uint32_t)peekb(MK_FP(0x40, (uint16_t)(0x6C + i))) << (8 * i);
    restore_flags(flags);
    return t;
}

// BIOS clock ticks (18.2 a second) during delay(550), from a tick's start.
uint32_t ticks_in_delay(void)
{
    uint32_t t = bios_ticks();
    while (bios_ticks() == t)
        ;
    t = bios_ticks();
    delay(550);
    return bios_ticks() - t;
}

void check_delay(void)
{
    uint32_t n = ticks_in_delay();
    if (n < 9 || n > 11)
        printf("  %lu ticks\n", n);
    check(n >= 9 && n <= 11, "delay(550) lasts 10 ticks with the BIOS's mode 3");
    outportb(0x43, 0x34);  // mode 2, same period
    outportb(0x40, 0);
    outportb(0x40, 0);
    n = ticks_in_delay();
    if (n < 9 || n > 11)
        printf("  %lu ticks\n", n);
    check(n >= 9 && n <= 11, "delay(550) lasts 10 ticks with mode 2");
    outportb(0x43, 0x36);  // back to mode 3
    outportb(0x40, 0);
    outportb(0x40, 0);
    group("delay");
}

// ---- interrupt entry --------------------------------------------------------

volatile uint16_t a_calls, b_calls;
volatile bool a_in_int, b_in_int, a_if, a_nest;
volatile uint16_t a_ss, b_ss;
volatile uint32_t a_sp, b_sp;
volatile uint16_t a_seen_tag;
uint16_t tag;  // read through DS by the routine

// A far routine as a BIOS or TSR might have one: entered like an
// interrupt, it switches to a stack of its own and takes an interrupt
// (INT 61h, routine_b) while on it.
extern "C" uint16_t rt_foreign_seg;
extern "C" void rt_switcher(void);
__attribute__((used)) uint16_t rt_foreign_seg;
asm(".pushsection .text.rt_switcher, \"ax\"\n"
    ".code16\n"
    "rt_switcher:\n"
    "    pushal\n"
    "    movw %ss, %dx\n"
    "    movl %esp, %ecx\n"
    "    movw %cs:rt_foreign_seg, %ax\n"
    "    movw %ax, %ss\n"
    "    movl $0x0400, %esp\n"
    "    int $0x61\n"
    "    movw %dx, %ss\n"
    "    movl %ecx, %esp\n"
    "    popal\n"
    "    iret\n"
    ".code16gcc\n"
    ".popsection");

volatile bool a_via_switcher;

void routine_a(void)
{
    volatile char here;
    a_calls = (uint16_t)(a_calls + 1);
    a_in_int = con_in_interrupt();
    a_if = (save_flags() & 0x200) != 0;
    a_ss = current_ss();
    a_sp = (uint32_t)(uintptr_t)&here;
    a_seen_tag = tag;
    if (a_nest)
        call_isr(getvect(0x61));
    if (a_via_switcher)
        call_isr(dos_code_ptr(rt_switcher));
}

void routine_b(void)
{
    volatile char here;
    b_calls = (uint16_t)(b_calls + 1);
    b_in_int = con_in_interrupt();
    b_ss = current_ss();
    b_sp = (uint32_t)(uintptr_t)&here;
}

bool on_isr_stack(uint32_t sp)
{
    return sp < (uint32_t)(uintptr_t)dos_isr_stack_end && sp >= (uint32_t)(uintptr_t)dos_isr_stack_base;
}

// Raises interrupt N on the stack at seg:ABCD0400h, whose ESP has a non-zero
// high half, and gives SS and ESP as they are right after it.
template <uint8_t N> void int_on_foreign_stack(uint16_t seg, uint16_t &ss_after, uint32_t &esp_after)
{
    asm volatile("movw %%ss, %%dx\n\t"
                 "movl %%esp, %%ecx\n\t"
                 "movw %w2, %%ss\n\t"
                 "movl $0xABCD0400, %%esp\n\t"
                 "int %3\n\t"
                 "movw %%ss, %%bx\n\t"
                 "movl %%esp, %%edi\n\t"
                 "movw %%dx, %%ss\n\t"
                 "movl %%ecx, %%esp"
                 : "=b"(ss_after), "=D"(esp_after)
                 : "r"(seg), "i"(N)
                 : "ecx", "edx", "memory", "cc");
}

void check_isr_entry(void)
{
    setvect(0x60, routine_a);
    setvect(0x61, routine_b);

    // From the program's stack, with other segments in DS and ES and
    // interrupts enabled.
    uint32_t b = 0x11112222, c = 0x33334444, d = 0x55556666, s = 0x77778888, di = 0x9999AAAA;
    uint16_t ds_after;
    tag = 0x1234;
    a_calls = 0;
    enable();
    asm volatile("pushl %%ebp\n\t"
                 "movl $0x5A5A1234, %%ebp\n\t"
                 "pushl %%ds\n\t"
                 "pushl %%es\n\t"
                 "movw $0x40, %%ax\n\t"
                 "movw %%ax, %%ds\n\t"
                 "movw %%ax, %%es\n\t"
                 "int $0x60\n\t"
                 "movw %%ds, %%ax\n\t"
                 "popl %%es\n\t"
                 "popl %%ds\n\t"
                 "movl %%ebp, rt_ebp_after\n\t"
                 "popl %%ebp"
                 : "=a"(ds_after), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(di)
                 :
                 : "memory", "cc");
    check(a_calls == 1, "the routine runs once");
    check(a_seen_tag == 0x1234, "it reads the program's data");
    check(a_in_int, "it runs in interrupt context");
    check(!con_in_interrupt(), "the foreground is not in interrupt context");
    check(!a_if, "it runs with interrupts off");
    check(a_ss == dos_seg(), "it runs on the program's stack");
    check(!on_isr_stack(a_sp), "entered on the program's stack, it stays there");
    check(b == 0x11112222 && c == 0x33334444 && d == 0x55556666 && s == 0x77778888 && di == 0x9999AAAA,
          "32-bit registers are kept");
    check(rt_ebp_after == 0x5A5A1234, "EBP is kept");
    check(ds_after == 0x40, "DS is put back");
    group("isr_own_stack");

    // From a foreign stack, whose ESP has a non-zero high half.
    farptr stack = farmalloc(1024);
    uint16_t ss_after;
    uint32_t esp_after;
    uint16_t flags = save_flags();
    disable();
    a_calls = 0;
    int_on_foreign_stack<0x60>(FP_SEG(stack), ss_after, esp_after);
    restore_flags(flags);
    check(a_calls == 1, "the routine runs once");
    check(a_ss == dos_seg() && on_isr_stack(a_sp), "it runs on the interrupt stack");
    check(ss_after == FP_SEG(stack) && esp_after == 0xABCD0400, "SS and ESP are put back");
    farfree(stack);
    group("isr_foreign_stack");

    // A saved routine called from a routine, and from the foreground.
    a_nest = true;
    a_calls = b_calls = 0;
    asm volatile("int $0x60" : : : "memory");
    a_nest = false;
    check(a_calls == 1 && b_calls == 1, "both routines run once");
    check(b_in_int, "the inner routine is in interrupt context");
    check(b_ss == a_ss && b_sp < a_sp && a_sp - b_sp < 512, "it runs on the outer routine's stack, below it");
    check(!con_in_interrupt(), "the foreground is not in interrupt context afterwards");
    b_in_int = false;
    call_isr(getvect(0x61));
    check(b_calls == 2 && b_in_int, "call_isr from the foreground enters the routine as its interrupt would");
    check((save_flags() & 0x200) != 0, "interrupts are on again after call_isr");
    check(!con_in_interrupt(), "and the foreground is not in interrupt context");
    group("isr_nested");

    // Entered on a foreign stack, the routine calls one that switches to
    // another foreign stack and takes an interrupt there: that interrupt's
    // routine must run below the first one's frame on the interrupt stack.
    farptr outer = farmalloc(1024), inner = farmalloc(1024);
    rt_foreign_seg = FP_SEG(inner);
    a_via_switcher = true;
    a_calls = b_calls = 0;
    flags = save_flags();
    disable();
    asm volatile("movw %%ss, %%dx\n\t"
                 "movl %%esp, %%ecx\n\t"
                 "movw %w0, %%ss\n\t"
                 "movl $0x0400, %%esp\n\t"
                 "int $0x60\n\t"
                 "movw %%dx, %%ss\n\t"
                 "movl %%ecx, %%esp"
                 :
                 : "r"(FP_SEG(outer))
                 : "ecx", "edx", "memory", "cc");
    restore_flags(flags);
    a_via_switcher = false;
    check(a_calls == 1 && b_calls == 1, "both routines run once");
    check(on_isr_stack(a_sp) && on_isr_stack(b_sp), "both run on the interrupt stack");
    check(b_sp < a_sp, "the inner one below the outer one");
    farfree(inner);
    farfree(outer);
    group("isr_nested_foreign");

    // One entry stub per routine: a second vector of routine_a shares it.
    setvect(0x62, routine_a);
    farptr v60 = getvect(0x60), v61 = getvect(0x61), v62 = getvect(0x62);
    check(v60.seg == dos_seg() && v60.off == v62.off, "a routine keeps its stub");
    check(v61.off != v60.off, "another routine has another stub");
    setvect(0x60, MK_FP(0, 0));
    setvect(0x61, MK_FP(0, 0));
    setvect(0x62, MK_FP(0, 0));
    check(FP_NULL(getvect(0x60)), "setvect with a far pointer stores it as given");
    group("isr_slots");
}

// The timer tick's own entry stub, on INT 8: entered by INT 8 from the
// program's stack with other segments in DS, ES and FS, and from a foreign
// stack, with interrupts off so that the timer itself stays out.
volatile uint16_t t_calls, t_seen_tag, t_ss;
volatile uint8_t t_seen_byte;
volatile uint32_t t_sp;

void tick_routine(void)
{
    volatile char here;
    t_calls = (uint16_t)(t_calls + 1);
    t_seen_tag = tag;
    t_seen_byte = peekb(far_of(&tag, 2));  // through FS, as the tick reads its sample
    t_ss = current_ss();
    t_sp = (uint32_t)(uintptr_t)&here;
}

void check_tick_entry(void)
{
    farptr old8 = getvect(8);
    uint16_t flags = save_flags();
    disable();
    setvect(8, tick_routine);
    uint32_t b = 0x11112222, c = 0x33334444, d = 0x55556666, s = 0x77778888, di = 0x9999AAAA;
    uint32_t segs;
    tag = 0x4321;
    t_calls = 0;
    asm volatile("pushl %%ebp\n\t"
                 "movl $0x5A5A1234, %%ebp\n\t"
                 "pushl %%ds\n\t"
                 "pushl %%es\n\t"
                 "pushl %%fs\n\t"
                 "movw $0x40, %%ax\n\t"
                 "movw %%ax, %%ds\n\t"
                 "movw $0x41, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "movw $0x42, %%ax\n\t"
                 "movw %%ax, %%fs\n\t"
                 "movl $0xA5A5A5A5, %%eax\n\t"
                 "int $0x08\n\t"
                 "cmpl $0xA5A5A5A5, %%eax\n\t"
                 "jne 1f\n\t"
                 "movw %%fs, %%ax\n\t"
                 "cmpw $0x42, %%ax\n\t"
                 "jne 1f\n\t"
                 "movw %%ds, %%ax\n\t"
                 "shll $16, %%eax\n\t"
                 "movw %%es, %%ax\n\t"
                 "jmp 2f\n"
                 "1:\txorl %%eax, %%eax\n"
                 "2:\tpopl %%fs\n\t"
                 "popl %%es\n\t"
                 "popl %%ds\n\t"
                 "movl %%ebp, rt_ebp_after\n\t"
                 "popl %%ebp"
                 : "=a"(segs), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(di)
                 :
                 : "memory", "cc");
    check(getvect(8).seg == dos_seg(), "INT 8 gets a stub of the program");
    check(t_calls == 1 && t_seen_tag == 0x4321 && t_seen_byte == 0x21,
          "the routine runs once and reads the program's data");
    check(t_ss == dos_seg(), "it runs on the program's stack");
    check(segs == 0x00400041, "EAX, DS, ES and FS are kept");  // 0 if EAX or FS changed
    check(b == 0x11112222 && c == 0x33334444 && d == 0x55556666 && s == 0x77778888 && di == 0x9999AAAA,
          "the other 32-bit registers are kept");
    check(rt_ebp_after == 0x5A5A1234, "EBP is kept");

    farptr stack = farmalloc(1024);
    uint16_t ss_after;
    uint32_t esp_after;
    t_calls = 0;
    int_on_foreign_stack<8>(FP_SEG(stack), ss_after, esp_after);
    check(t_calls == 1 && t_ss == dos_seg() && on_isr_stack(t_sp),
          "from a foreign stack it runs on the interrupt stack");
    check(ss_after == FP_SEG(stack) && esp_after == 0xABCD0400, "SS and ESP are put back");
    farfree(stack);
    setvect(8, old8);
    restore_flags(flags);
    group("tick_entry");
}

// The BIOS clock's interrupt, hooked and chained.
farptr old_int8;
volatile uint16_t timer_calls;

void timer_routine(void)
{
    timer_calls = (uint16_t)(timer_calls + 1);
    call_isr(old_int8);  // the BIOS routine ends the interrupt
}

void check_timer_irq(void)
{
    old_int8 = getvect(8);
    timer_calls = 0;
    uint32_t t0 = bios_ticks();
    disable();
    setvect(8, timer_routine);
    enable();
    delay(550);
    disable();
    setvect(8, old_int8);
    enable();
    uint32_t ticks = bios_ticks() - t0;
    if (timer_calls < 9 || timer_calls > 11)
        printf("  %u calls\n", timer_calls);
    check(timer_calls >= 9 && timer_calls <= 11, "about 10 timer interrupts in 550 ms");
    check(ticks == timer_calls, "each reaches the BIOS clock");
    group("timer_irq");
}

// ---- breaks ------------------------------------------------------------------

void check_break(void)
{
    farptr v23 = getvect(0x23), v1b = getvect(0x1B);
    catch_break(1);
    check(getvect(0x23).seg == dos_seg() && getvect(0x1B).seg == dos_seg(), "INT 23h and 1Bh are hooked");
    check(!break_pressed(), "no break yet");
    asm volatile("int $0x23" : : : "memory");
    check(break_pressed(), "Ctrl-C is seen, and the program goes on");
    catch_break(1);
    check(!break_pressed(), "catch_break(1) starts afresh");
    asm volatile("int $0x1B" : : : "memory");
    check(break_pressed(), "Ctrl-Break is seen");
    uint32_t t = bios_ticks();
    delay(550);
    check(bios_ticks() - t <= 1, "a caught break ends delay at once");
    catch_break(1);
    uint32_t n = ticks_in_delay();
    if (n < 9 || n > 11)
        printf("  %lu ticks\n", n);
    check(n >= 9 && n <= 11, "while breaks are caught, delay(550) without one lasts 10 ticks");
    catch_break(0);
    farptr n23 = getvect(0x23), n1b = getvect(0x1B);
    check(n23.seg == v23.seg && n23.off == v23.off && n1b.seg == v1b.seg && n1b.off == v1b.off,
          "catch_break(0) puts back the vectors from before");
    group("break");
}

// The highest count timer channel 0 shows over three BIOS ticks, over 256:
// ff for the BIOS's divisor 65536, in either mode 2 or mode 3.
uint16_t timer_divisor_high()
{
    farptr ticks = MK_FP(0x40, 0x6C);
    uint8_t start = peekb(ticks);
    uint16_t highest = 0;
    while ((uint8_t)(peekb(ticks) - start) < 3) {
        disable();
        outportb(0x43, 0x00);  // latch channel 0
        uint16_t count = inportb(0x40);
        count = (uint16_t)(count | inportb(0x40) << 8);
        enable();
        if (count > highest)
            highest = count;
    }
    return (uint16_t)(highest >> 8);
}

int16_t number(farptr s)
{
    int16_t n = 0;
    sscanf(s, "%d", &n);
    return n;
}

}  // namespace

int main(int argc, farptr *argv)
{
    if (argc < 2)
        return 1;
    farptr mode = argv[1];
    if (same_text(mode, "argv")) {
        printf("%d", argc);
        for (int i = 0; i < argc; i++)
            printf("|%s", argv[i]);
        printf("|\n");
    } else if (same_text(mode, "exit") && argc == 3) {
        printf("bye");
        exit(number(argv[2]));
    } else if (same_text(mode, "caught") && argc == 3) {
        catch_break(1);
        exit(number(argv[2]));
    } else if (same_text(mode, "vectors")) {
        printf("1B=%p 23=%p\n", getvect(0x1B), getvect(0x23));
    } else if (same_text(mode, "machine")) {
        printf("08=%p 0D=%p 0F=%p 1B=%p 23=%p mask=%x timer=%x\n", getvect(0x08), getvect(0x0D), getvect(0x0F),
               getvect(0x1B), getvect(0x23), inportb(0x21), timer_divisor_high());
    } else if (same_text(mode, "checks")) {
        group_ok = true;
        check_farmalloc();
        check_far_read();
        check_file_errors();
        check_getenv();
        check_delay();
        check_isr_entry();
        check_tick_entry();
        check_timer_irq();
        check_break();
    } else {
        return 1;
    }
    return 0;
}
