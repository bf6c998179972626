// Start-up of WAV.COM, the interrupt entry stubs and the break handler.
//
// A .COM starts at CS:0100 with CS = DS = ES = SS = the PSP's segment and
// owns all free memory. The compiled code is 32-bit code run in real mode
// (.code16gcc): it pushes 32-bit return addresses and addresses the stack
// through ESP, so the high half of ESP is 0 wherever it runs.

        .code16
#include "start386.inc"

        // Measured in DOSBox (stacks filled with a pattern): the deepest
        // use of the program's stack is DMA playback, a console write with
        // the completion routine's block line on top of it, 0.7 KB; timer
        // playback 0.3 KB. The rest is for DOS, the BIOS and resident
        // programs that run on it. The interrupt stack takes a routine
        // with the BIOS timer routine it calls, or the DMA routine's line.
        .set MAIN_STACK, 1536   // foreground, and interrupts that come while it runs
        .set ISR_STACK, 768     // interrupts that come while DOS or the BIOS runs

        .section .text.crt0, "ax"
        .globl _start
_start:
        START_386
        movl    $dos_stack_top, %esp
        movw    %cs, dos_segment
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   dos_start               // builds argv, runs main, never returns

// Interrupt entry stubs, one per routine slot (dos_isr_routines[n]), each
// going on in isr_entry with its slot's offset in SI. They save every
// register the program changes (it never loads GS), make the program's data
// current, count the interrupt depth, call the routine and return with IRET; the interrupt flag is left as the interrupt entry
// made it. An interrupt of code on the program's stack (the foreground, a
// routine, or BIOS and DOS code the program called) runs its routine right
// there: that stack's ESP has a zero high half, since nothing but the
// compiled code sets it. Any other stack is left for the interrupt stack
// (isr_foreign).

        .section .text.isr, "ax"
        .macro  ISR_ENTRY n
        .globl  dos_isr_entry\n
dos_isr_entry\n:
        pushal
        movw    $(\n * 4), %si         // the slot's offset in dos_isr_routines
        jmp     isr_entry
        .endm

        ISR_ENTRY 0
        ISR_ENTRY 1

isr_entry:
        pushw   %ds
        pushw   %es
        pushw   %fs
        movw    %cs, %ax                // a .COM's code and data share a segment
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %dx
        cmpw    %ax, %dx
        jne     isr_foreign
        cld
        incw    dos_isr_depth
        calll   *dos_isr_routines(%si)
        decw    dos_isr_depth
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret

// The timer tick's entry (INT 8's routine, at the sample rate during timer
// playback), kept to what a tick needs: a routine that writes no console
// output and uses neither ES nor string instructions (so neither ES nor the
// direction flag is set, and no depth is counted). It saves every general
// register (PUSHAD is one instruction, fewer than three pushes), DS and FS
// (the sample byte is read through FS), and on the program's stack sets DS
// from SS, which the test has just found to be the program's segment. On a
// foreign stack the routine runs on the interrupt stack, as for the other
// stubs.
        .globl  dos_tick_entry
dos_tick_entry:
        pushal
        pushw   %ds
        pushw   %fs
        movw    %ss, %ax
        cmpw    %cs:dos_segment, %ax
        jne     1f
        movw    %ax, %ds                // SS is the program's segment
        calll   *dos_tick_routine
        popw    %fs
        popw    %ds
        popal
        iret
1:      movw    %ax, %dx
        movw    %cs, %ax
        movw    %ax, %ds
        movl    %esp, %ecx
        movw    %ax, %ss
        movl    dos_isr_stack_top, %esp
        pushl   %edx                    // interrupted SS
        pushl   %ecx                    // interrupted ESP
        calll   *dos_tick_routine
        popl    %ecx
        popl    %edx
        movw    %dx, %ss
        movl    %ecx, %esp
        popw    %fs
        popw    %ds
        popal
        iret

// Entered on someone else's stack (DX its SS, SI the slot's offset):
// the routine runs on the interrupt stack, and SS:ESP are put back whole.
isr_foreign:
        movl    %esp, %ecx
        movw    %ax, %ss
        movl    dos_isr_stack_top, %esp
        pushl   %edx                    // interrupted SS
        pushl   %ecx                    // interrupted ESP
        cld
        incw    dos_isr_depth
        calll   *dos_isr_routines(%si)
        decw    dos_isr_depth
        popl    %ecx
        popl    %edx
        movw    %dx, %ss
        movl    %ecx, %esp
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret

// INT 23h (Ctrl-C) and INT 1Bh (Ctrl-Break) while breaks are caught: note
// the break and return with IRET, so that DOS carries on with the program.
        .globl  dos_break_handler
dos_break_handler:
        movb    $1, %cs:dos_break_seen
        iret

        .data
        .balign 4
dos_segment:                            // the program's segment, for the tick's stack test
        .word   0
        .balign 4
        .globl  dos_isr_stack_top
dos_isr_stack_top:                      // where a stack switch starts
        .long   dos_isr_stack_end

        .section .stack, "aw", @nobits
        .balign 16
        .globl  dos_isr_stack_base
dos_isr_stack_base:
        .space  ISR_STACK
        .globl  dos_isr_stack_end
dos_isr_stack_end:
        .space  MAIN_STACK
dos_stack_top:

        .section .note.GNU-stack, "", @progbits
