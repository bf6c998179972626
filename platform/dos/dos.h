// Shared by the pieces of the DOS runtime: start-up and interrupt entry
// symbols (crt0.S), and small inline helpers.
#ifndef DOS_RUNTIME_H
#define DOS_RUNTIME_H

#include <stdint.h>
#include "../pc.h"

// The card's completion routine, and a second one for the runtime's checks;
// the timer tick has its own stub.
enum { DOS_ISR_SLOTS = 2 };

extern "C" {
// Routine called by each entry stub; a slot once taken keeps its routine.
extern isr_routine dos_isr_routines[DOS_ISR_SLOTS];
// Routine of the timer tick's entry stub (dos_tick_entry, on INT 8).
extern isr_routine dos_tick_routine;
// Number of entry stubs running (interrupt context when non-zero).
extern volatile uint16_t dos_isr_depth;
// Stack top a stub switches to when entered on a foreign stack.
extern uint32_t dos_isr_stack_top;
// Set by dos_break_handler.
extern volatile uint8_t dos_break_seen;
// The program segment prefix, at offset 0 of the program's segment (com.ld).
extern uint8_t dos_psp[256];

void dos_isr_entry0(void);
void dos_isr_entry1(void);
void dos_tick_entry(void);
void dos_break_handler(void);
}

// The program's segment: code, data and stack alike in a .COM.
inline uint16_t dos_seg(void)
{
    uint16_t s;
    asm("movw %%cs, %0" : "=r"(s));
    return s;
}

// Far pointer to a routine of the program.
inline farptr dos_code_ptr(void (*routine)(void))
{
    return MK_FP(dos_seg(), (uint16_t)(uintptr_t)routine);
}

// Segment of the environment block, from the PSP.
inline uint16_t dos_env_seg(void)
{
    return (uint16_t)(dos_psp[0x2C] | dos_psp[0x2D] << 8);
}

// Breaks are caught now (INT 23h and INT 1Bh are ours).
bool dos_break_caught(void);

#endif
