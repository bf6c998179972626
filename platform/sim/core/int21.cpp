// INT 21h as a program on the CPU core calls it: each function's registers
// mapped to the simulated DOS's services (kernel.cpp), the same ones the
// built-in program's platform operations reach.
#include <string.h>

#include <vector>

#include "int21.h"

#include "cpu.h"
#include "kernel.h"

namespace {

// The time of a service that only looks at DOS's own tables.
inline simtime quick(const Machine *m)
{
    return m->dos.quick_ns;
}

inline uint8_t ah(const DosRegs &r)
{
    return (uint8_t)(r.eax >> 8);
}
inline uint8_t al(const DosRegs &r)
{
    return (uint8_t)r.eax;
}
inline uint16_t bx(const DosRegs &r)
{
    return (uint16_t)r.ebx;
}
inline uint16_t cx(const DosRegs &r)
{
    return (uint16_t)r.ecx;
}
inline uint16_t dx(const DosRegs &r)
{
    return (uint16_t)r.edx;
}

inline void set_ax(DosRegs *r, uint16_t v)
{
    r->eax = (r->eax & 0xFFFF0000u) | v;
}
inline void set_al(DosRegs *r, uint8_t v)
{
    r->eax = (r->eax & 0xFFFFFF00u) | v;
}
inline void set_bx(DosRegs *r, uint16_t v)
{
    r->ebx = (r->ebx & 0xFFFF0000u) | v;
}
inline void set_dx(DosRegs *r, uint16_t v)
{
    r->edx = (r->edx & 0xFFFF0000u) | v;
}

// The result of a service that returns 0 or a DOS error code.
void result(DosRegs *r, uint16_t err, uint16_t ax_on_success)
{
    r->cf = err != 0;
    set_ax(r, err != 0 ? err : ax_on_success);
}

void failed(Machine *m, DosRegs *r, uint16_t err)
{
    result(r, sim_dos_error(m, err), 0);
}

// Bytes of the program's memory at a far address, across segment ends.
std::vector<char> far_bytes(Machine *m, farptr p, uint32_t n)
{
    std::vector<char> b(n);
    uint32_t a = sim_linear(p);
    for (uint32_t i = 0; i < n; i++)
        b[i] = (char)m->mem.bytes[(a + i) & 0xFFFFF];
    return b;
}

// 40h on the console's handles: standard output and standard error.
void write_handle(Machine *m, DosRegs *r)
{
    int16_t h = (int16_t)bx(*r);
    if (h == 1 || h == 2) {
        std::vector<char> b = far_bytes(m, MK_FP(r->ds, dx(*r)), cx(*r));
        sim_dos_write_console(m, h, b.data(), cx(*r));
        result(r, 0, cx(*r));
        return;
    }
    sim_dos_call(m, "write", m->dos.call_ns);
    failed(m, r,
           sim_dos_file_open(m, h) ? ERR_ACCESS_DENIED : ERR_INVALID_HANDLE);  // files are served for reading only
}

// 3Fh: handle 0 is standard input, other handles files.
void read_handle(Machine *m, DosRegs *r)
{
    int16_t h = (int16_t)bx(*r);
    if (h == 0) {
        std::vector<char> b(cx(*r));
        uint16_t got = sim_dos_read_console(m, b.data(), cx(*r));
        sim_dos_store(m, "console read", MK_FP(r->ds, dx(*r)), (const uint8_t *)b.data(), got);
        result(r, 0, got);
        return;
    }
    uint16_t got = 0;
    uint16_t err = sim_dos_read(m, h, MK_FP(r->ds, dx(*r)), cx(*r), &got);
    result(r, err, got);
}

// 44h 00h: bit 7 of DX set for a character device (the console), clear
// for a file on drive C.
void device_info(Machine *m, DosRegs *r)
{
    int16_t h = (int16_t)bx(*r);
    sim_dos_call(m, "ioctl", quick(m));
    uint16_t info;
    if (h >= 0 && h <= 2)
        info = sim_dos_is_device(m, h == 0 ? 1 : h) ? 0x80D3 : 0x0002;
    else if (sim_dos_file_open(m, h))
        info = 0x0002;
    else {
        failed(m, r, ERR_INVALID_HANDLE);
        return;
    }
    set_dx(r, info);
    result(r, 0, info);
}

}  // namespace

bool sim_int21(Machine *m, DosRegs *r)
{
    r->cf = false;
    switch (ah(*r)) {
    case 0x00:  // terminate
        sim_dos_call(m, "terminate", quick(m));
        sim_dos_exit(m, 0);
    case 0x09: {  // write a text up to '$' to standard output
        farptr p = MK_FP(r->ds, dx(*r));
        uint32_t n = 0;
        while (n < 0xFFFF && m->mem.bytes[(sim_linear(p) + n) & 0xFFFFF] != '$')
            n++;
        std::vector<char> b = far_bytes(m, p, n);
        sim_dos_write_console(m, 1, b.data(), (uint16_t)n);
        set_al(r, '$');
        return true;
    }
    case 0x0B:  // input status: no key waits (the keyboard gives only breaks)
        sim_dos_call(m, "input status", quick(m));
        set_al(r, 0x00);
        return true;
    case 0x25:  // set vector AL to DS:DX
        sim_dos_call(m, "set vector", quick(m));
        sim_setvect(m, al(*r), MK_FP(r->ds, dx(*r)));
        return true;
    case 0x30:  // version: 5.0
        sim_dos_call(m, "version", quick(m));
        set_ax(r, 0x0005);
        set_bx(r, 0x0000);
        r->ecx &= 0xFFFF0000u;
        return true;
    case 0x35: {  // vector AL in ES:BX
        sim_dos_call(m, "get vector", quick(m));
        farptr v = sim_getvect(&m->mem, al(*r));
        r->es = v.seg;
        set_bx(r, v.off);
        return true;
    }
    case 0x3D: {  // open DS:DX; AL's access 0 read, 1 write, 2 both
        uint8_t mode = al(*r) & 7;
        int16_t access = mode == 0 ? 1 : mode == 1 ? 2 : mode == 2 ? 4 : 0;
        int16_t handle = 0;
        uint16_t err = sim_dos_open(m, MK_FP(r->ds, dx(*r)), access, &handle);
        result(r, err, (uint16_t)handle);
        return true;
    }
    case 0x3E:  // close BX
        result(r, sim_dos_close(m, (int16_t)bx(*r)), 0);
        return true;
    case 0x3F:
        read_handle(m, r);
        return true;
    case 0x40:
        write_handle(m, r);
        return true;
    case 0x44:
        if (al(*r) != 0x00)
            return false;
        device_info(m, r);
        return true;
    case 0x48: {  // allocate BX paragraphs: AX the segment
        uint16_t largest = 0;
        uint16_t seg = sim_dos_alloc(m, bx(*r), bx(*r), true, &largest);
        if (seg == 0) {
            failed(m, r, ERR_NOT_ENOUGH_MEMORY);
            set_bx(r, largest);
        } else {
            result(r, 0, seg);
        }
        return true;
    }
    case 0x49:  // free the block at ES
        if (!sim_dos_free(m, MK_FP(r->es, 0)))
            failed(m, r, ERR_INVALID_BLOCK);
        return true;
    case 0x4A: {  // resize the block at ES to BX paragraphs
        uint16_t largest = 0;
        if (!sim_dos_resize(m, r->es, bx(*r), &largest)) {
            failed(m, r, largest == 0 ? ERR_INVALID_BLOCK : ERR_NOT_ENOUGH_MEMORY);
            set_bx(r, largest);
        }
        return true;
    }
    case 0x4C:  // exit with status AL
        sim_dos_call(m, "exit", quick(m));
        sim_dos_exit(m, al(*r));
    default:
        return false;
    }
}
