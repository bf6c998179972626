// The built-in program's memory: far pointers into the simulated PC's
// memory, the far heap over DOS's memory blocks, the environment.
#include "runtime.h"

#include "cpu.h"
#include "kernel.h"

namespace {

inline uint32_t doing_arg(farptr p)
{
    return (uint32_t)p.seg << 16 | p.off;
}

// A peek or a poke that is not the first operation with no cost at its
// time, out of line so that the first (the timer tick's sample byte) is a
// leaf.
__attribute__((noinline)) uint8_t still_peek(Machine *m, farptr p)
{
    sim_still_op(m, Doing{DOING_PEEK, doing_arg(p)});
    return sim_peek(&m->mem, p);
}

__attribute__((noinline)) void still_poke(Machine *m, farptr p, uint8_t value)
{
    sim_still_op(m, Doing{DOING_POKE, doing_arg(p)});
    sim_poke(&m->mem, p, value);
}

}  // namespace

namespace pc {

// Memory costs no time of its own (see STILL_OPS).
uint8_t peekb(farptr p)
{
    Machine *m = M();
    if (__builtin_expect(!sim_first_free_op(m), 0))
        return still_peek(m, p);
    return sim_peek(&m->mem, p);
}

void pokeb(farptr p, uint8_t value)
{
    Machine *m = M();
    if (__builtin_expect(!sim_first_free_op(m), 0))
        return still_poke(m, p, value);
    sim_poke(&m->mem, p, value);
}

farptr far_of(void *data, uint16_t size)
{
    return sim_far_of(&M()->mem, data, size);
}

// A DOS memory block of enough paragraphs for size bytes after a 4-byte
// header, handed out at segment:0004. No block for 0 bytes, after the
// call's time.
farptr farmalloc(uint32_t size)
{
    Machine *m = M();
    if (size == 0) {
        sim_dos_call(m, "allocate", m->dos.call_ns);
        return MK_FP(0, 0);
    }
    uint16_t seg = sim_dos_alloc(m, ((uint64_t)size + 4 + 15) / 16, size, false, nullptr);
    return seg == 0 ? MK_FP(0, 0) : MK_FP(seg, 4);
}

void farfree(farptr block)
{
    Machine *m = M();
    if (!sim_dos_free(m, block))
        sim_fault(m, "farfree of %04X:%04X, which farmalloc did not give", block.seg, block.off);
}

farptr getenv(const char *name)
{
    return sim_dos_getenv(M(), name);
}

}  // namespace pc
