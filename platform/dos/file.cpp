// DOS file services by handle (INT 21h 3Dh, 3Fh, 3Eh).
#include "dos.h"
#include "../common/console.h"

namespace {

uint16_t last_error;

uint16_t failed(uint16_t code)
{
    last_error = code;
    return code;
}

// One read of at most the rest of p's segment.
uint16_t read_once(int16_t handle, farptr p, uint16_t count, uint16_t *got)
{
    uint16_t ax;
    bool cf;
    asm volatile("pushl %%ds\n\t"
                 "movw %w[seg], %%ds\n\t"
                 "int $0x21\n\t"
                 "popl %%ds"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(0x3F00), "b"(handle), "c"(count), "d"(p.off), [seg] "r"(p.seg)
                 : "memory");
    if (cf)
        return failed(ax);
    *got = ax;
    return 0;
}

}  // namespace

uint16_t con_last_error(void)
{
    return last_error;
}

namespace pc {

uint16_t _dos_open(farptr path, int16_t access, int16_t *handle)
{
    // The access bits of the caller's flags (1 read, 2 write, 4 both) as
    // DOS's access mode (0, 1, 2); other flag bits do not concern DOS.
    uint8_t mode = (access & 4) ? 2 : (access & 2) ? 1 : 0;
    uint16_t ax;
    bool cf;
    asm volatile("pushl %%ds\n\t"
                 "movw %w[seg], %%ds\n\t"
                 "int $0x21\n\t"
                 "popl %%ds"
                 : "=a"(ax), "=@ccc"(cf)
                 : "a"(0x3D00 | mode), "d"(path.off), [seg] "r"(path.seg)
                 : "memory");
    if (cf)
        return failed(ax);
    *handle = (int16_t)ax;
    return 0;
}

// DOS writes a read within the segment of DS:DX, so a read that would run
// past offset FFFFh is split there and continued from the next segment.
uint16_t _dos_read(int16_t handle, farptr buf, uint16_t count, uint16_t *nread)
{
    uint32_t linear = (uint32_t)buf.seg * 16 + buf.off;
    uint16_t total = 0;
    while (count > 0) {
        farptr p = MK_FP((uint16_t)(linear >> 4), (uint16_t)(linear & 0xF));
        uint32_t room = 0x10000UL - p.off;
        uint16_t chunk = count < room ? count : (uint16_t)room;
        uint16_t got = 0;
        uint16_t err = read_once(handle, p, chunk, &got);
        if (err != 0) {
            *nread = total;
            return err;
        }
        total = (uint16_t)(total + got);
        if (got < chunk)
            break;  // end of file
        linear += got;
        count = (uint16_t)(count - got);
    }
    *nread = total;
    return 0;
}

uint16_t _dos_close(int16_t handle)
{
    uint16_t ax;
    bool cf;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"(0x3E00), "b"(handle) : "memory");
    return cf ? failed(ax) : 0;
}

}  // namespace pc
