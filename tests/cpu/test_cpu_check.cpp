// WAV.COM on an 8086, a 286 and a 386: loaded as DOS loads a .COM into
// Unicorn's x86 core in 16-bit mode, with INT 21h served by the test.
// Unicorn's core is a later CPU; an older one is made by rewriting the
// FLAGS word every PUSHF leaves on the stack: an 8086 shows bits 12-15
// always set, a 286 in real mode always clear.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Cpu { i8086, i286, i386 };

const uint16_t SEG = 0x1000;  // where the .COM's PSP goes

struct CpuRun {
    Cpu cpu;
    std::string out;         // bytes written through INT 21h 09h and 40h
    int status = -1;         // AL of INT 21h 4Ch
    std::string failure;     // what stopped the run otherwise
    std::string first_new;   // the first instruction the CPU lacks, and where
    bool fix_pushf = false;  // the instruction just run was PUSHF
    uint64_t steps = 0;
    bool stop_at_image = false;  // stop when 0100h is reached again, by the unpacker's jump
    bool reached_image = false;
    uint32_t kept_paras = 0;                         // BX of the INT 21h 4Ah that cut the block
    uint32_t lowest_write = ~0u, highest_write = 0;  // linear addresses written after the cut
};

uint32_t linear(uc_engine *uc, int sreg, int reg)
{
    uint32_t s = 0, r = 0;
    uc_reg_read(uc, sreg, &s);
    uc_reg_read(uc, reg, &r);
    return (s & 0xFFFF) * 16 + (r & 0xFFFF);
}

// What an older CPU lacks at the start of the instruction bytes b: a
// size prefix, an FS or GS override, an 0Fh opcode, a move to or from FS
// or GS; for an 8086 also the 80186's new opcodes. Empty if none.
std::string lacking(const uint8_t *b, Cpu cpu)
{
    size_t i = 0;
    for (;; i++) {
        uint8_t p = b[i];
        if (p == 0x66 || p == 0x67)
            return "size prefix";
        if (p == 0x64 || p == 0x65)
            return "FS/GS override";
        if (p != 0x26 && p != 0x2E && p != 0x36 && p != 0x3E && p != 0xF0 && p != 0xF2 && p != 0xF3)
            break;
    }
    uint8_t op = b[i];
    if (op == 0x0F)
        return "0Fh opcode";
    if ((op == 0x8C || op == 0x8E) && ((b[i + 1] >> 3) & 7) >= 4)
        return "FS/GS move";
    if (cpu == Cpu::i8086 && ((op >= 0x60 && op <= 0x62) || (op >= 0x68 && op <= 0x6F) || op == 0xC0 || op == 0xC1 ||
                              op == 0xC8 || op == 0xC9))
        return "80186 opcode";
    return "";
}

void on_code(uc_engine *uc, uint64_t address, uint32_t, void *user)
{
    CpuRun *run = (CpuRun *)user;
    run->steps++;
    if (run->stop_at_image && run->steps > 1 && address == SEG * 16 + 0x100) {
        run->reached_image = true;
        uc_emu_stop(uc);
        return;
    }
    if (run->fix_pushf) {
        uint32_t at = linear(uc, UC_X86_REG_SS, UC_X86_REG_SP);
        uint16_t flags = 0;
        uc_mem_read(uc, at, &flags, 2);
        flags = run->cpu == Cpu::i8086 ? (uint16_t)(flags | 0xF000) : (uint16_t)(flags & 0x0FFF);
        uc_mem_write(uc, at, &flags, 2);
        run->fix_pushf = false;
    }
    if (run->cpu == Cpu::i386)
        return;
    uint8_t b[16] = {0};
    uc_mem_read(uc, address, b, sizeof b);
    std::string what = lacking(b, run->cpu);
    if (!what.empty() && run->first_new.empty()) {
        std::ostringstream s;
        s << what << " at offset " << std::hex << (address - SEG * 16);
        run->first_new = s.str();
    }
    run->fix_pushf = b[0] == 0x9C;
}

void on_write(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user)
{
    CpuRun *run = (CpuRun *)user;
    if (run->kept_paras == 0)
        return;  // the block is cut first: before, DOS's stack at its top
    run->lowest_write = std::min(run->lowest_write, (uint32_t)address);
    run->highest_write = std::max(run->highest_write, (uint32_t)(address + size - 1));
}

void set_carry(uc_engine *uc, bool carry)
{
    uint32_t flags = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    flags = carry ? flags | 1 : flags & ~1u;
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
}

// The DOS services WAV.COM asks for on its way to its usage text.
void on_interrupt(uc_engine *uc, uint32_t intno, void *user)
{
    CpuRun *run = (CpuRun *)user;
    uint32_t ax = 0, bx = 0, cx = 0;
    uc_reg_read(uc, UC_X86_REG_EAX, &ax);
    uc_reg_read(uc, UC_X86_REG_EBX, &bx);
    uc_reg_read(uc, UC_X86_REG_ECX, &cx);
    uint8_t ah = (ax >> 8) & 0xFF;
    if (intno != 0x21) {
        run->failure = "INT " + std::to_string(intno);
        uc_emu_stop(uc);
        return;
    }
    uint32_t dsdx = linear(uc, UC_X86_REG_DS, UC_X86_REG_DX);
    switch (ah) {
    case 0x09:
        for (char c; uc_mem_read(uc, dsdx++, &c, 1) == UC_ERR_OK && c != '$';)
            run->out += c;
        break;
    case 0x40: {
        std::vector<char> text(cx & 0xFFFF);
        uc_mem_read(uc, dsdx, text.data(), text.size());
        run->out.append(text.begin(), text.end());
        uc_reg_write(uc, UC_X86_REG_AX, &cx);
        set_carry(uc, false);
        break;
    }
    case 0x4A:  // the .COM's block resized
        run->kept_paras = bx & 0xFFFF;
        set_carry(uc, false);
        break;
    case 0x44: {  // device information: a character device
        uint32_t dx = 0x80;
        uc_reg_write(uc, UC_X86_REG_DX, &dx);
        set_carry(uc, false);
        break;
    }
    case 0x4C:
        run->status = ax & 0xFF;
        uc_emu_stop(uc);
        break;
    default:
        run->failure = "INT 21h AH=" + std::to_string(ah);
        uc_emu_stop(uc);
    }
}

// WAV.COM run with an empty command line and no environment; with
// stop_at_image, until the unpacker jumps to the image, memory at 0100h
// after the run in *memory.
CpuRun run_wavcom(Cpu cpu, bool stop_at_image = false, std::vector<uint8_t> *memory = nullptr)
{
    CpuRun run;
    run.cpu = cpu;
    run.stop_at_image = stop_at_image;
    std::ifstream f(WAVCOM_FILE, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (image.empty()) {
        run.failure = std::string("cannot read ") + WAVCOM_FILE;
        return run;
    }
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) {
        run.failure = "Unicorn cannot make a 16-bit x86";
        return run;
    }
    uc_mem_map(uc, 0, 0x100000, UC_PROT_ALL);
    std::vector<uint8_t> psp(256, 0);
    psp[0] = 0xCD;  // INT 20h
    psp[1] = 0x20;
    psp[0x81] = 0x0D;  // empty command tail; environment segment 0
    uc_mem_write(uc, SEG * 16, psp.data(), psp.size());
    uc_mem_write(uc, SEG * 16 + 0x100, image.data(), image.size());
    uint32_t seg = SEG, sp = 0xFFFE, ip = 0x100;
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        uc_reg_write(uc, r, &seg);
    uc_reg_write(uc, UC_X86_REG_ESP, &sp);
    uc_reg_write(uc, UC_X86_REG_IP, &ip);
    uc_hook code, intr, write;
    uc_hook_add(uc, &code, UC_HOOK_CODE, (void *)on_code, &run, 1, 0);
    uc_hook_add(uc, &intr, UC_HOOK_INTR, (void *)on_interrupt, &run, 1, 0);
    uc_hook_add(uc, &write, UC_HOOK_MEM_WRITE, (void *)on_write, &run, 1, 0);
    uc_err err = uc_emu_start(uc, SEG * 16 + 0x100, 0, 0, 2000000);
    if (err != UC_ERR_OK && run.failure.empty())
        run.failure = uc_strerror(err);
    else if (run.status < 0 && !run.reached_image && run.failure.empty())
        run.failure = "no exit after " + std::to_string(run.steps) + " instructions";
    if (memory) {
        memory->resize(0x10000 - 0x100);
        uc_mem_read(uc, SEG * 16 + 0x100, memory->data(), memory->size());
    }
    uc_close(uc);
    return run;
}

const char OLD_CPU[] = "This program needs a 386 or later.\r\n";

TEST(CpuCheck, An8086Or286GetsOneLineAndStatus1BeforeAny386Instruction)
{
    for (Cpu cpu : {Cpu::i8086, Cpu::i286}) {
        const char *name = cpu == Cpu::i8086 ? "8086" : "286";
        CpuRun run = run_wavcom(cpu);
        EXPECT_EQ(run.failure, "") << name;
        EXPECT_EQ(run.first_new, "") << name;
        EXPECT_EQ(run.out, OLD_CPU) << name;
        EXPECT_EQ(run.status, 1) << name;
    }
}

TEST(CpuCheck, A386GoesOnToTheProgram)
{
    CpuRun run = run_wavcom(Cpu::i386);
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.out.find("needs a 386"), std::string::npos);
    EXPECT_NE(run.out.find("\r\nMosk's WAV file player v0.9\r\nSyntax:  [options] wavfile\r\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 1);
}

// The detector itself: the program past the check runs what an 8086 and a
// 286 lack, and the check is what keeps them from it.
TEST(CpuCheck, TheProgramPastTheCheckNeedsA386)
{
    const uint8_t samples[][4] = {{0x66, 0x50},       {0x67, 0x8B, 0x04}, {0x0F, 0xA0},
                                  {0x64, 0x8A, 0x07}, {0x8E, 0xE2},       {0x8C, 0xE8}};
    for (const auto &b : samples) {
        EXPECT_NE(lacking(b, Cpu::i286), "") << std::hex << (int)b[0];
        EXPECT_NE(lacking(b, Cpu::i8086), "") << std::hex << (int)b[0];
    }
    const uint8_t plain[][4] = {{0x9C}, {0x26, 0x8A, 0x07}, {0x8E, 0xD8}, {0xCD, 0x21}, {0xF3, 0xAA}};
    for (const auto &b : plain) {
        EXPECT_EQ(lacking(b, Cpu::i8086), "") << std::hex << (int)b[0];
    }
    const uint8_t push_imm[4] = {0x68, 0x34, 0x12};
    EXPECT_NE(lacking(push_imm, Cpu::i8086), "");
    EXPECT_EQ(lacking(push_imm, Cpu::i286), "");
}

#ifdef WAVIMAGE_FILE
// WAV.COM is the image packed behind its unpacker: on a 386 the unpacker
// puts the image, byte for byte, at 0100h and jumps there, having written
// nothing outside the block the program keeps once it has cut it.
TEST(CpuCheck, TheUnpackerPutsTheImageAt100hWithinTheProgramsBlock)
{
    std::ifstream f(WAVIMAGE_FILE, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty()) << WAVIMAGE_FILE;
    std::vector<uint8_t> memory;
    CpuRun run = run_wavcom(Cpu::i386, true, &memory);
    EXPECT_EQ(run.failure, "");
    ASSERT_TRUE(run.reached_image);
    EXPECT_EQ(run.out, "");
    memory.resize(image.size());
    EXPECT_TRUE(memory == image) << "the unpacked image differs from " << WAVIMAGE_FILE;
    ASSERT_GT(run.kept_paras, 0u);
    EXPECT_GE(run.lowest_write, SEG * 16 + 0x100);
    EXPECT_LT(run.highest_write, SEG * 16 + run.kept_paras * 16);
    EXPECT_GT(run.highest_write, SEG * 16 + 0x100 + image.size()) << "the packed image was not moved up";
}
#endif

}  // namespace
