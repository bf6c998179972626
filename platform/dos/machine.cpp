// Ports, the interrupt flag, the timer-measured delay, interrupt vectors
// and their entry stubs, and user breaks.
#include "dos.h"
#include "../common/console.h"

extern "C" {
isr_routine dos_isr_routines[DOS_ISR_SLOTS];
isr_routine dos_tick_routine;
volatile uint16_t dos_isr_depth;
volatile uint8_t dos_break_seen;
}

namespace {

void (*const isr_entries[DOS_ISR_SLOTS])(void) = {
    dos_isr_entry0,
    dos_isr_entry1,
};

bool breaks_caught;
farptr old_int23, old_int1b;

// Timer channel 0's current count, latched so both bytes belong together.
uint16_t pit_count(void)
{
    uint16_t flags = pc::save_flags();
    pc::disable();
    pc::outportb(0x43, 0x00);
    uint8_t lo = pc::inportb(0x40);
    uint8_t hi = pc::inportb(0x40);
    pc::restore_flags(flags);
    return (uint16_t)(lo | hi << 8);
}

}  // namespace

bool dos_break_caught(void)
{
    return breaks_caught;
}

namespace pc {

uint8_t inportb(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void outportb(uint16_t port, uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

void disable(void)
{
    asm volatile("cli" : : : "memory");
}

void enable(void)
{
    asm volatile("sti" : : : "memory");
}

uint16_t save_flags(void)
{
    uint32_t f;
    asm volatile("pushfl\n\tpopl %0" : "=r"(f) : : "memory");
    return (uint16_t)f;
}

void restore_flags(uint16_t flags)
{
    if (flags & 0x200)
        enable();
    else
        disable();
}

// The count falls at 1193181 Hz with the standard period of 65536 clocks:
// by 2 per clock in mode 3 (the BIOS's square wave, always even), by 1 in
// mode 2 (left by a program that set 0x34), which shows odd values too.
// Time is counted in half clocks; a period lasts at least 27 ms, far longer
// than one turn of the loop, so no wrap of the count goes unseen.
// A caught break ends the wait (break_pressed() asks DOS to look for one).
void delay(uint16_t ms)
{
    uint32_t want = 2 * ((uint32_t)ms * 1193 + (uint32_t)ms * 181 / 1000);
    uint32_t elapsed = 0;
    bool mode2 = false;
    uint16_t last = pit_count();
    while (elapsed < want) {
        con_drain_isr();
        if (breaks_caught && break_pressed())
            return;  // the caller sees the break at once
        uint16_t now = pit_count();
        if (now & 1)
            mode2 = true;
        uint16_t fell = (uint16_t)(last - now);
        elapsed += mode2 ? 2 * (uint32_t)fell : fell;
        last = now;
    }
}

void idle(void) {}

farptr getvect(uint8_t vector)
{
    uint16_t off, seg;
    asm volatile("pushl %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %w1\n\t"
                 "popl %%es"
                 : "=b"(off), "=r"(seg)
                 : "a"(0x3500 | vector)
                 : "memory");
    return MK_FP(seg, off);
}

// Written into the vector table with interrupts off, not through INT 21h 25h:
// DOS enables interrupts while it works, and callers change a vector and the
// interrupt mask together with interrupts disabled.
void setvect(uint8_t vector, farptr routine)
{
    uint16_t flags = save_flags();
    disable();
    asm volatile("movw %w0, %%fs\n\t"
                 "movw %w1, %%fs:(%3)\n\t"
                 "movw %w2, %%fs:2(%3)"
                 :
                 : "r"(0), "r"(routine.off), "r"(routine.seg), "r"((uint32_t)vector * 4)
                 : "memory");
    restore_flags(flags);
}

// The timer's vector gets the tick's own lean stub; every other vector one
// of the general stubs, one per routine.
void setvect(uint8_t vector, isr_routine routine)
{
    if (vector == 8) {
        dos_tick_routine = routine;
        setvect(vector, dos_code_ptr(dos_tick_entry));
        return;
    }
    uint16_t i = 0;
    while (i < DOS_ISR_SLOTS && dos_isr_routines[i] != routine && dos_isr_routines[i] != 0)
        i++;
    if (i == DOS_ISR_SLOTS) {
        static const char full[] = "Too many interrupt routines\r\n";
        con_raw_write(2, full, sizeof full - 1);
        exit(255);
    }
    dos_isr_routines[i] = routine;
    setvect(vector, dos_code_ptr(isr_entries[i]));
}

// A far call with the flags pushed, as the interrupt itself would make: the
// flags and the return address pushed, the routine entered by a far return
// (its address in registers, so that the caller keeps no copy in memory).
// While it runs, a stub entered on a foreign stack starts below the current
// stack position, since the called routine may switch stacks and let
// interrupts in.
void call_isr(farptr routine)
{
    asm volatile("pushal\n\t"
                 "pushl %%ds\n\t"
                 "pushl %%es\n\t"
                 "pushl dos_isr_stack_top\n\t"
                 "leal -256(%%esp), %%eax\n\t"
                 "movl %%eax, dos_isr_stack_top\n\t"
                 "pushfw\n\t"
                 "pushw %%cs\n\t"
                 "pushw $1f\n\t"
                 "pushw %w1\n\t"
                 "pushw %w0\n\t"
                 "lretw\n"
                 "1:\tpopl dos_isr_stack_top\n\t"
                 "popl %%es\n\t"
                 "popl %%ds\n\t"
                 "popal"
                 :
                 : "r"(routine.off), "r"(routine.seg)
                 : "eax", "memory", "cc");
}

void catch_break(int16_t on)
{
    if (on) {
        if (!breaks_caught) {
            old_int23 = getvect(0x23);
            old_int1b = getvect(0x1B);
            setvect(0x23, dos_code_ptr(dos_break_handler));
            setvect(0x1B, dos_code_ptr(dos_break_handler));
            breaks_caught = true;
        }
        dos_break_seen = 0;
    } else if (breaks_caught) {
        setvect(0x23, old_int23);
        setvect(0x1B, old_int1b);
        breaks_caught = false;
    }
}

// DOS notices a typed Ctrl-C only inside its character services; asking it
// for the input status (INT 21h 0Bh) makes it look, and call INT 23h, even
// while the program only waits (timer playback makes no other DOS call).
// It is asked once per BIOS clock tick (the low byte of the count at
// 0040:006C), about every 55 ms: soon enough for a key, and a loop that
// waits on it spends its time in the program rather than in DOS, where
// every timer tick would land on DOS's stack.
int16_t break_pressed(void)
{
    static uint8_t asked_at;
    if (breaks_caught && !dos_break_seen) {
        uint8_t tick = peekb(MK_FP(0x40, 0x6C));
        if (tick != asked_at) {
            asked_at = tick;
            uint16_t ax = 0x0B00;
            asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
        }
    }
    return dos_break_seen;
}

}  // namespace pc
