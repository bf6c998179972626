// What the CPU core relies on Unicorn for, in 16-bit real mode, checked on
// the installed engine with a few bytes of code: a block reported before it
// runs, and not run when stopped there; each REP iteration after the first
// a block of its own; IN and OUT at their hooks in order; INT n at its hook
// with IP after the instruction; HLT ending the run after it; a closed
// page's access at its hook; code the program stores over run as stored.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

const uint32_t CODE = 0x10100;  // 1000:0100

struct Engine {
    uc_engine *uc = nullptr;
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 20);
    std::vector<std::string> seen;

    explicit Engine(const std::vector<uint8_t> &code)
    {
        EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map_ptr(uc, 0, mem.size(), UC_PROT_ALL, mem.data()), UC_ERR_OK);
        memcpy(&mem[CODE], code.data(), code.size());
        for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
            set(r, 0x1000);
        set(UC_X86_REG_SP, 0xFFFE);
    }
    ~Engine() { uc_close(uc); }
    uint32_t get(int r)
    {
        uint32_t v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }
    void set(int r, uint32_t v) { uc_reg_write(uc, r, &v); }
    uc_err run(uint32_t from = CODE) { return uc_emu_start(uc, from, 0, 0, 0); }
    void note(const char *fmt, unsigned a, unsigned b = 0)
    {
        char t[64];
        snprintf(t, sizeof t, fmt, a, b);
        seen.push_back(t);
    }
};

TEST(Unicorn, BlocksRepIterationsPortsInterruptsAndHalt)
{
    Engine e({
        0xB9, 0x03, 0x00,  // mov cx,3
        0xBF, 0x00, 0x02,  // mov di,200h
        0xB0, 0xAA,        // mov al,0AAh
        0xF3, 0xAA,        // rep stosb
        0xE4, 0x40,        // in al,40h
        0xE6, 0x43,        // out 43h,al
        0xCD, 0x21,        // int 21h
        0xF4,              // hlt
    });
    uc_hook h[4];
    uc_hook_add(
        e.uc, &h[0], UC_HOOK_BLOCK,
        (void *)+[](uc_engine *uc, uint64_t at, uint32_t size, void *ctx) {
            Engine *e = static_cast<Engine *>(ctx);
            (void)uc;
            e->note("block %05X %u", (unsigned)at, size);
        },
        &e, 1, 0);
    uc_hook_add(
        e.uc, &h[1], UC_HOOK_INSN,
        (void *)+[](uc_engine *, uint32_t port, int, void *ctx) -> uint32_t {
            static_cast<Engine *>(ctx)->note("in %02X", port);
            return 0x5A;
        },
        &e, 1, 0, UC_X86_INS_IN);
    uc_hook_add(
        e.uc, &h[2], UC_HOOK_INSN,
        (void *)+[](uc_engine *, uint32_t port, int, uint32_t v, void *ctx) {
            static_cast<Engine *>(ctx)->note("out %02X %02X", port, v);
        },
        &e, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(
        e.uc, &h[3], UC_HOOK_INTR,
        (void *)+[](uc_engine *uc, uint32_t n, void *ctx) {
            Engine *e = static_cast<Engine *>(ctx);
            uint32_t ip = 0;
            uc_reg_read(uc, UC_X86_REG_IP, &ip);
            e->note("int %02X ip %04X", n, ip);
        },
        &e, 1, 0);
    EXPECT_EQ(e.run(), UC_ERR_OK);
    // clang-format off
    std::vector<std::string> want = {
        "block 10100 10",  // to the REP, which ends its block after one iteration
        "block 10108 2", "block 10108 2", "block 10108 2",  // two more, and the one that finds CX 0
        "block 1010A 6", "in 40", "out 43 5A", "int 21 ip 0110",  // INT ends its block
        "block 10110 1",  // HLT
    };
    // clang-format on
    EXPECT_EQ(e.seen, want);
    EXPECT_EQ(e.get(UC_X86_REG_IP), 0x111u) << "the run ends after HLT";
    EXPECT_EQ(e.get(UC_X86_REG_CX), 0u);
    EXPECT_EQ(std::string(&e.mem[0x10200], &e.mem[0x10204]), std::string("\xAA\xAA\xAA\x00", 4))
        << "the machine's memory holds what the CPU stored";
}

// A stop asked for in a block's hook keeps that block from running: the
// next start runs it from its first instruction. (The counter is on a page
// of its own: stores to a page with code make Unicorn 2.0.1 keep a bitmap
// of the page that it never frees.)
TEST(Unicorn, AStopInABlocksHookKeepsTheBlockFromRunning)
{
    Engine e({
        0xFF, 0x06, 0x00, 0x20,  // inc word [2000h]
        0xEB, 0xFA,              // jmp short back
    });
    int hooks = 0;
    uc_hook h;
    uc_hook_add(
        e.uc, &h, UC_HOOK_BLOCK,
        (void *)+[](uc_engine *uc, uint64_t, uint32_t, void *ctx) {
            if (++*static_cast<int *>(ctx) % 4 == 0)
                uc_emu_stop(uc);
        },
        &hooks, 1, 0);
    for (int run = 0; run < 50; run++)
        e.run();  // always from the loop's start, as the core resumes at a stopped block
    int stopped = hooks / 4;
    EXPECT_EQ(e.mem[0x12000] | e.mem[0x12001] << 8, hooks - stopped);
}

// An access to a closed page reaches the hook for invalid memory, with its
// address, and ends the run with an error.
TEST(Unicorn, AClosedPageStopsTheAccessAtItsHook)
{
    Engine e({
        0xB8, 0x00, 0x90,                    // mov ax,9000h
        0x8E, 0xC0,                          // mov es,ax
        0x26, 0xC6, 0x06, 0x34, 0x12, 0x01,  // mov byte es:[1234h],1
    });
    ASSERT_EQ(uc_mem_protect(e.uc, 0x90000, 0x10000, UC_PROT_NONE), UC_ERR_OK);
    uint64_t where = 0;
    uc_hook h;
    uc_hook_add(
        e.uc, &h, UC_HOOK_MEM_INVALID,
        (void *)+[](uc_engine *, uc_mem_type, uint64_t at, int, int64_t, void *ctx) {
            *static_cast<uint64_t *>(ctx) = at;
            return false;
        },
        &where, 1, 0);
    EXPECT_EQ(e.run(), UC_ERR_WRITE_PROT);
    EXPECT_EQ(where, 0x91234u);
    EXPECT_EQ(e.mem[0x91234], 0);
}

// Code the program stores over runs as stored, in a later block and in
// the block that makes the store (the CPU core's own page-lock functions
// stand in for the library's in this test's process, as in build/wav).
TEST(Unicorn, CodeStoredOverRunsAsStored)
{
    Engine e({
        0xE8, 0x12, 0x00,              // call 0115h: BL 1
        0x88, 0xD9,                    // mov cl,bl
        0xC6, 0x06, 0x16, 0x01, 0x02,  // mov byte [0116h],2: the routine's MOV BL,1 becomes MOV BL,2
        0xC6, 0x06, 0x10, 0x01, 0x07,  // mov byte [0110h],7: the next instruction, in this block
        0xB0, 0x03,                    // mov al,3, run as mov al,7
        0xE8, 0x01, 0x00,              // call 0115h: BL 2
        0xF4,                          // hlt
        0xB3, 0x01,                    // 0115h: mov bl,1
        0xC3,                          // ret
    });
    EXPECT_EQ(e.run(), UC_ERR_OK);
    EXPECT_EQ(e.get(UC_X86_REG_CL), 1u);
    EXPECT_EQ(e.get(UC_X86_REG_BL), 2u) << "the routine run again after the store over it";
    EXPECT_EQ(e.get(UC_X86_REG_AL), 7u) << "the store over the next instruction of its own block";
}

}  // namespace
