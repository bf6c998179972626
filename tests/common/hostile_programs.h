// Small .COM programs and the ending each must have on the CPU core: the
// status and the words of its one "pcsim: " line (empty: no line). The
// CPU core's test runs each (tests/host/test_cpu_core.cpp); its fuzzer
// starts from them.
#ifndef TESTS_COMMON_HOSTILE_PROGRAMS_H
#define TESTS_COMMON_HOSTILE_PROGRAMS_H

#include <ostream>
#include <string>
#include <vector>

struct HostileProgram {
    const char *name;
    std::string bytes;
    int status;
    const char *line;  // words the line holds, with the CS:IP and instruction ({PSP}: the PSP's segment)
};

inline void PrintTo(const HostileProgram &p, std::ostream *os)
{
    *os << p.name;
}

// The program first keeps 64 KB of its memory (INT 21h 4Ah), so that the
// rest is DOS's again.
inline std::string after_resize(const std::string &rest)
{
    return std::string("\xb4\x4a\xbb\x00\x10\xcd\x21", 7) + rest;
}

// n AAD instructions (D5 0Ah: AL = AH*10 + AL, AH = 0).
inline std::string aads(int n)
{
    std::string code;
    for (int i = 0; i < n; i++)
        code += "\xd5\x0a";
    return code;
}

inline const std::vector<HostileProgram> &hostile_programs()
{
    const int FAULT = 255;
    static const std::vector<HostileProgram> programs = {
        {"bios_video", std::string("\xb4\x0e\xb0\x41\xcd\x10", 6), FAULT,
         "the program asked for INT 10h (AH=0Eh), which this PC does not provide, at {PSP}:0104 (int 0x10)"},
        {"dos_date", std::string("\xb4\x2a\xcd\x21", 4), FAULT,
         "the program asked for INT 21h function 2Ah, which this DOS does not provide, at {PSP}:0102 (int 0x21)"},
        {"divide_error", std::string("\x31\xdb\xf7\xf3", 4), FAULT,
         "the CPU raised exception 0 (divide error), which ends the program here, at {PSP}:0102 (div bx)"},
        {"invalid_opcode", std::string("\x90\x0f\x0b", 3), FAULT,
         "the CPU raised exception 6 (invalid opcode), which ends the program here, at {PSP}:0101 (ud2)"},
        {"halt_without_interrupts", std::string("\xfa\xf4", 2), FAULT,
         "the program halts the CPU with interrupts disabled, at {PSP}:0101 (hlt)"},
        {"jump_into_rom", std::string("\xea\x34\x12\x00\xf0", 5), FAULT,
         "the program jumped into the BIOS where this PC has no routine, at F000:1234"},
        {"write_outside_its_memory", after_resize(std::string("\xb8\x00\x90\x8e\xc0\x26\xc6\x06\x00\x00\x01", 11)),
         FAULT,
         "the program wrote memory at 90000h (linear), outside what DOS gave it, at {PSP}:010C (mov byte ptr es:[0], 1)"},
        {"write_above_1mb", std::string("\xb8\xff\xff\x8e\xc0\x26\xc6\x06\x10\x00\x01", 11), FAULT,
         "the program wrote memory above 1 MB (100000h), which this PC does not have, at {PSP}:0105 (mov byte ptr es:[0x10], 1)"},
        // inc byte [t+1]; t: mov al,0; out 80h,al; jmp t-4: rewrites the
        // instruction it runs next, for ever (Unicorn's translations of it
        // filled its buffer, whose first fill crashed the engine).
        {"rewrites_its_next_instruction", std::string("\xfe\x06\x05\x01\xb0\x00\xe6\x80\xeb\xf6", 10), FAULT,
         "the program rewrote the code it runs until the CPU core's translations took 256 MB, which it cannot free, "
         "at {PSP}:010"},
        // DS=5000h, then a far jump into zeros (add [bx+si],al, a store each).
        {"runs_zeros_that_store_ahead", std::string("\xb8\x00\x50\x8e\xd8\xea\x00\x00\xcd\x20", 10), FAULT,
         "runs past offset FFFFh of its code segment after this instruction, where a 386 raises exception 13 and the "
         "CPU core would go on in the next 64 KB, at 20CD:FFFE (add byte ptr [bx + si], al)"},
        // RETF into 0000:0000, the engine's old stop address, where it spun.
        {"returns_far_to_the_vector_table", std::string("\xcb", 1), FAULT, "at 0000:0023 (an invalid instruction)"},
        // l: push ax; jmp l: the stack runs down over the code.
        {"pushes_over_its_own_code", std::string("\x50\xeb\xfd", 3), FAULT,
         "runs past offset FFFFh of its code segment after this instruction, where a 386 raises exception 13 and the "
         "CPU core would go on in the next 64 KB, at {PSP}:FFFF (add byte ptr [bx + si], al)"},
        {"jumps_to_the_segments_last_word", std::string("\xe9\xfb\xfe", 3), FAULT,
         "runs past offset FFFFh of its code segment after this instruction, where a 386 raises exception 13 and the "
         "CPU core would go on in the next 64 KB, at {PSP}:FFFE (add byte ptr [bx + si], al)"},
        {"jumps_far_into_zeros", std::string("\xea\x00\x00\xcd\x20", 5), FAULT,
         "past offset FFFFh of its code segment after this instruction, where a 386 raises exception 13 and the CPU "
         "core would go on in the next 64 KB, at 20CD:FFFE (add byte ptr [bx + si], al)"},
        // Stopped by the stall watch, in simulated time or (under the
        // sanitizers) the host's, whichever comes first.
        {"jumps_to_itself", std::string("\xeb\xfe", 2), FAULT,
         "(no DOS call, port write or wait of its own); it was running, at {PSP}:0100 (jmp 0x100)"},
        {"int3", std::string("\xcc", 1), FAULT,
         "the program asked for INT 03h (AH=00h), which this PC does not provide, at {PSP}:0100 (int3)"},
        // mov al,7Fh; add al,1 (OF set); into.
        {"into_with_overflow", std::string("\xb0\x7f\x04\x01\xce", 5), FAULT,
         "the program asked for INT 04h (AH=00h), which this PC does not provide, at {PSP}:0104 (into)"},
        // A far JMP and CALL through a register, which a 386 refuses with
        // exception 6: Unicorn's translator aborted the process on them.
        {"jumps_far_through_a_register", std::string("\xff\xe9", 2), FAULT,
         "the CPU raised exception 6 (invalid opcode), which ends the program here, at {PSP}:0100 (jmp far cx)"},
        {"calls_far_through_a_register", std::string("\x90\xff\xda", 3), FAULT,
         "the CPU raised exception 6 (invalid opcode), which ends the program here, at {PSP}:0101 (call far dx)"},
        // 470 AADs (D5 0Ah), then int 20h: Unicorn's translator leaves a
        // temporary allocated for each and crashed past its 512.
        {"translates_a_block_of_aads", aads(470) + std::string("\xcd\x20", 2), FAULT,
         "the CPU core's engine (Unicorn) crashed (SIGSEGV) translating the block that starts here, which the CPU "
         "core cannot run, at {PSP}:0100 (aad)"},
        // A fuzz find: code it writes past its image runs as one such block.
        {"writes_a_block_of_aads",
         std::string(
             "\x41\x41\x41\x41\x41\xe1\xe1\xe1\xe0\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\x2e\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1"
             "\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xe1\x41\x41"
             "\x40\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x83\x00\x00\xff\x71\xd8\x00\x83\x83"
             "\x83\x83\x83\x83\x83\x83\x83\x72\x5b\xae\x1b\x3c\x03\x00\x00\x3e\xe0\xe0\xe0\x83\x83\x83\x83\x83\x83\x83\x83\x83"
             "\x83\x83\x03\x41\x41\x41\x41\x41\x41\x41\x40\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41"
             "\x41\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x72\x5b\xae\x1b\x3c\x03\x00\x00\x3e\xe0\xe0\xe0\x83"
             "\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0"
             "\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe9\xe0\xe0\xe0\xe0\xe0\xe0"
             "\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\xe0\x24\xe0\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x83\x03\x01\x2e\x64\x65"
             "\x2e\x75\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x41\x01\x41\x41\x41\xbf\xbe\x00\xe1\xbe\xbe\xbe\xbe\x41"
             "\x01\x0c\x35\x00\x00\x41\x41\xa6\x41\x41\x41\x01\x41\x41\x41\x41\x41\xff\x1e\x41\x41\x41\x41\x41\x01\x0c\x37\x00"
             "\x00\x7f\xab\xcc\x9f\xde\xff\x21\x41\x41\xeb\xfe\x00\xcd\x86\xf4\xf4\xf4\x08\x45\x7f\xab\xcc\x9f\xde\xff\x21\x41"
             "\x41\xeb\xfe\x00\xcd\x86\xf4\xf4\xf4\x08\x45",
             347),
         FAULT,
         "the CPU core's engine (Unicorn) crashed (SIGSEGV) translating the block that starts here, which the CPU "
         "core cannot run, at {PSP}:ED74 (aad 0xd5)"},
        // push cs and 12345678h as dwords; retfd: an offset far past FFFFh,
        // which lands above 1 MB.
        {"returns_far_past_the_segment_end", std::string("\x66\x0e\x66\x68\x78\x56\x34\x12\x66\xcb", 10), FAULT,
         "the program runs at offset 12345678h of its code segment, past FFFFh, where a 386 raises exception 13 and the "
         "CPU core would go on in the next 64 KB, at {PSP}:12345678 (add byte ptr [bx + si], al)"},
        // mov eax,cr0; or eax,1; mov cr0,eax; jmp $: protected mode, and
        // the next interrupt would go through a table the program never set.
        {"turns_on_protected_mode", std::string("\x0f\x20\xc0\x66\x83\xc8\x01\x0f\x22\xc0\xeb\xfe", 12), FAULT,
         "the program turned on protected mode (CR0's PE bit), which the CPU core does not run, at {PSP}:0107 (mov cr0, "
         "eax)"},
        // mov eax,cr0; or eax,80000000h; mov cr0,eax; int 20h: paging
        // without protected mode.
        {"turns_on_paging_alone", std::string("\x0f\x20\xc0\x66\x0d\x00\x00\x00\x80\x0f\x22\xc0\xcd\x20", 14), FAULT,
         "the program set CR0's PG bit without PE, where a 386 raises exception 13, at {PSP}:0109 (mov cr0, eax)"},
        // smsw ax; or al,1; lmsw ax; jmp $.
        {"turns_on_protected_mode_by_lmsw", std::string("\x0f\x01\xe0\x0c\x01\x0f\x01\xf0\xeb\xfe", 10), FAULT,
         "the program turned on protected mode (CR0's PE bit), which the CPU core does not run, at {PSP}:0105 (lmsw ax)"},
        // mov eax,1; mov dr7,eax (a breakpoint at linear 0); int 20h.
        {"sets_a_breakpoint_in_dr7", std::string("\x66\xb8\x01\x00\x00\x00\x0f\x23\xf8\xcd\x20", 11), FAULT,
         "the program writes DR7, the debug registers' control, which the CPU core does not provide, at {PSP}:0106 (mov "
         "dr7, eax)"},
        // mov eax,cr0; and al,0FEh; mov cr0,eax; int 20h: still real mode.
        {"writes_cr0_in_real_mode", std::string("\x0f\x20\xc0\x24\xfe\x0f\x22\xc0\xcd\x20", 10), 0, ""},
        // mov ax,4C05h; int 21h.
        {"ends_with_its_own_status", std::string("\xb8\x05\x4c\xcd\x21", 5), 5, ""},
    };
    return programs;
}

#endif
