// The simulated PC's memory: 1 MiB addressed by far pointers, with the
// interrupt vector table at 0000:0000, the simulated DOS's layout, and the
// far_of() windows through which the built-in program's own variables have
// far addresses.
#ifndef SIM_RAM_H
#define SIM_RAM_H

#include <stdint.h>

#include <vector>

#include "../../pc.h"
#include "fault.h"

// The simulated DOS's memory layout, as DOSBox 0.74's DOS gives it to a
// program started from its shell: the program's segment at 0192, right
// after its arena header, and DOS's memory up to 9FFF, one paragraph below
// 640 KB, where that DOS keeps its link to upper memory. Below the
// program, where DOSBox has its DOS, its shell and a copy of the
// environment sized to it, this DOS has the program's environment in a
// block of a fixed size (then argv's words), so that the program's
// memory does not depend on the host's environment. A .COM shrinks its
// block to what it needs; from the next paragraph after DOS's arena
// header the free memory is the far heap's.
const uint16_t ENV_SEG = 0x0070;                           // environment block, then argv's words
const uint16_t PSP_SEG = 0x0192;                           // the program's segment
const uint32_t ENV_BYTES = (PSP_SEG - 1 - ENV_SEG) * 16u;  // room for both, up to the arena header
const uint32_t PROGRAM_BYTES = 0x1000;                     // what the program keeps of its segment
const uint16_t WINDOWS_OFF = 0x0100;                       // far_of() windows, after the PSP
const uint16_t HEAP_SEG_DEFAULT = PSP_SEG + PROGRAM_BYTES / 16 + 1;
const uint16_t MEMTOP_DEFAULT = 0x9FFF;
const uint16_t MEMTOP_MAX = 0xA000;  // 640 KB

// The BIOS's ROM, from F000:0000 to the end of the first megabyte; and the
// vector table and the BIOS's data, below DOS.
const uint32_t ROM_BASE = 0xF0000;
const uint32_t MEGABYTE = 0x100000;
const uint32_t BIOS_DATA_END = 0x500;

// The BIOS's places in memory: its clock routine (INT 8 at power-on) and
// its tick count since midnight at 0040:006C.
const farptr BIOS_TIMER_ADDR = {0xFEA5, 0xF000};
const uint32_t BIOS_TICKS_AT = 0x46C;
// Whether a routine's address is the BIOS's clock routine.
inline bool is_bios_clock(farptr a)
{
    return a.seg == BIOS_TIMER_ADDR.seg && a.off == BIOS_TIMER_ADDR.off;
}

// A far pointer made by far_of(): a window of the program's segment that
// stands for a variable of the host program, size bytes at off.
struct NearWindow {
    uint8_t *host;
    uint16_t off, size;
};

struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1u << 20);  // addresses wrap at 1 MiB
    std::vector<NearWindow> windows;
    // The program's segment holds windows (the built-in program's); false
    // while a .COM runs there, whose own bytes it holds.
    bool has_windows = true;
    FaultLine fault;  // a far address past a window
};

uint32_t sim_linear(farptr p);
uint8_t sim_peek(Memory *mem, farptr p);
void sim_poke(Memory *mem, farptr p, uint8_t v);
void sim_write_bytes(Memory *mem, farptr dst, const uint8_t *src, uint32_t n);
// The window of size bytes at host (the one made before for the same
// bytes, else a new one); each window has a free paragraph after it.
farptr sim_far_of(Memory *mem, void *host, uint16_t size);
farptr sim_getvect(const Memory *mem, uint8_t v);
void mem_set_vector(Memory *mem, uint8_t v, farptr addr);
// The BIOS's tick count (see BIOS_TICKS_AT).
inline uint32_t mem_bios_ticks(const Memory *mem)
{
    uint32_t t = 0;
    for (int i = 0; i < 4; i++)
        t |= (uint32_t)mem->bytes[BIOS_TICKS_AT + i] << (8 * i);
    return t;
}

#endif
