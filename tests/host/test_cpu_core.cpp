// The CPU core with small hand-assembled .COM programs: what Unicorn does
// that the core relies on, the time and instructions it counts, the DOS
// services, and what this PC does not provide, each ending the run with its
// pcsim: line, status 255 and the report still written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "cpu_core.h"
#include "sim_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

class CpuCoreTest : public SimTest {
protected:
    TempDir tmp{"cpucore"};

    // Runs the program on a fresh machine; the report's text in *report.
    int run(const Bytes &program, MachineConfig cfg = MachineConfig(), std::string *report = nullptr,
            const std::vector<std::string> &args = {})
    {
        cfg.report_path = tmp.path + "/report";
        boot(cfg);
        int status = sim_run_com(m, program, "T.COM", args);
        if (report)
            *report = read_file(cfg.report_path);
        return status;
    }
};

// "hi" through INT 21h 09h, then exit with status 3: five instructions.
const Bytes HELLO = {0xB4, 0x09, 0xBA, 0x0C, 0x01, 0xCD, 0x21, 0xB8, 0x03, 0x4C, 0xCD, 0x21, 'h', 'i', '$'};

TEST_F(CpuCoreTest, AProgramRunsItsDosCallsAndEndsWithItsStatus)
{
    std::string report;
    EXPECT_EQ(run(HELLO, MachineConfig(), &report), 3);
    EXPECT_EQ(m->dos.out_text, "hi");
    EXPECT_EQ(report_number(report, "instructions"), 5);
    EXPECT_NE(report.find(std::string("\"cpu\": \"") + cpu_model_default().name + "\""), std::string::npos);
    EXPECT_EQ(left_changed(m), "");
}

// Time is the clocks of the instructions plus the services' stated clocks:
// on the 386 MOV r,imm takes 2 and INT n 37; the console write and the exit
// cost theirs.
TEST_F(CpuCoreTest, TimeIsTheInstructionsAndServicesClocks)
{
    for (const char *name : {"386dx16", "486dx33"}) {
        SCOPED_TRACE(name);
        MachineConfig cfg;
        cfg.cpu_model = cpu_model_find(name);
        ASSERT_NE(cfg.cpu_model, nullptr);
        std::string report;
        EXPECT_EQ(run(HELLO, cfg, &report), 3);
        EXPECT_NE(report.find(std::string("\"cpu\": \"") + name + "\""), std::string::npos);
        const CpuModel &cm = *cfg.cpu_model;
        uint32_t mov = cm.family == 386 ? 2 : 1, int_n = cm.family == 386 ? 37 : 30;
        // Up to the end of the first INT, the write; then to the second INT, the exit.
        simtime expected = cpu_clocks_ns(cm, 2 * mov + int_n) + cpu_clocks_ns(cm, CONSOLE_CLOCKS) +
                           cpu_clocks_ns(cm, mov + int_n) + cpu_clocks_ns(cm, DOS_QUICK_CLOCKS);
        EXPECT_EQ(m->sched.now, expected);
    }
}

// DOS gives a .COM what DOS gives it: the command tail at 80h, the
// environment's segment at 2Ch, the program at 0100h, SS:SP at the top of
// its segment with a 0 word there. The program prints the tail with 40h
// and exits with the low byte of SP as its status.
TEST_F(CpuCoreTest, TheProgramIsLoadedAsDosLoadsACom)
{
    const Bytes tail = {
        0x8A, 0x0E, 0x80, 0x00,  // mov cl,[80h]
        0x30, 0xED,              // xor ch,ch
        0xBA, 0x81, 0x00,        // mov dx,81h
        0xBB, 0x01, 0x00,        // mov bx,1
        0xB4, 0x40,              // mov ah,40h
        0xCD, 0x21,              // int 21h
        0x89, 0xE0,              // mov ax,sp
        0xB4, 0x4C,              // mov ah,4Ch
        0xCD, 0x21,              // int 21h
    };
    EXPECT_EQ(run(tail, MachineConfig(), nullptr, {"-t", "A.WAV"}), 0xFE);
    EXPECT_EQ(m->dos.out_text, " -t A.WAV");
    uint32_t psp = (uint32_t)PSP_SEG * 16;
    EXPECT_EQ(m->mem.bytes[psp + 0x2C] | m->mem.bytes[psp + 0x2D] << 8, ENV_SEG);
    EXPECT_EQ(m->mem.bytes[psp + 0x81 + 9], '\r');
}

// A REP string instruction counts once and its iterations are its clocks;
// the bytes it stores are in the machine's memory (one memory).
TEST_F(CpuCoreTest, RepStosStoresIntoTheMachinesMemory)
{
    const Bytes fill = {
        0xB9, 0x10, 0x00,  // mov cx,16
        0xBF, 0x00, 0x02,  // mov di,200h
        0xB0, 0xAA,        // mov al,0AAh
        0xF3, 0xAA,        // rep stosb
        0xB8, 0x00, 0x4C,  // mov ax,4C00h
        0xCD, 0x21,        // int 21h
    };
    std::string report;
    EXPECT_EQ(run(fill, MachineConfig(), &report), 0);
    EXPECT_EQ(report_number(report, "instructions"), 6);
    uint32_t at = (uint32_t)PSP_SEG * 16 + 0x200;
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m->mem.bytes[at + i], 0xAA) << i;
    EXPECT_EQ(m->mem.bytes[at + 16], 0);
}

// The core charges each block WAV.COM runs what the clock tables give its
// instructions, the last one for the way it went; over a timer run, and
// the ticks' routine among the blocks.
struct Charges {
    Machine *m = nullptr;
    const CpuModel *model = nullptr;
    uint64_t blocks = 0, differing = 0, rep_blocks = 0;
    bool saw_port_io = false;
};

void check_block(void *ctx, uint32_t at, const uint8_t *code, uint32_t size, uint32_t next, uint64_t clocks)
{
    Charges *ch = static_cast<Charges *>(ctx);
    uint64_t sum = 0;
    for (uint32_t off = 0; off < size;) {
        unsigned len = cpu_insn_length(code + off, size - off);
        ASSERT_NE(len, 0u);
        uint8_t op = code[off];
        if (op == 0xF3 || op == 0xF2) {  // a REP block is charged when it ends
            ch->rep_blocks++;
            return;
        }
        ch->saw_port_io |= op == 0xEC || op == 0xEE || op == 0xE6;
        InsnOutcome o;
        if (off + len == size) {
            o.taken = next != at + size;
            o.next = &ch->m->mem.bytes[next & 0xFFFFF];
            o.next_len = 16;
        }
        sum += cpu_clocks(*ch->model, code + off, len, o);
        off += len;
    }
    ch->blocks++;
    ch->differing += sum != clocks;
}

TEST_F(CpuCoreTest, EveryBlockOfWavComIsChargedItsTablesClocks)
{
    std::string image = read_file(WAVCOM_FILE);
    ASSERT_FALSE(image.empty()) << WAVCOM_FILE;
    ASSERT_EQ(run_mkwav(MKWAV_EXE, tmp.path + "/t.wav", "rate=44100 len=300").status, 0);
    for (const char *name : {"386sx16", "486dx2-66"}) {
        SCOPED_TRACE(name);
        Charges ch;
        ch.model = cpu_model_find(name);
        MachineConfig cfg;
        cfg.env = {"BLASTER=A220 I5"};
        cfg.cpu_model = ch.model;
        cfg.cpu_block_done = check_block;
        cfg.cpu_block_ctx = &ch;
        boot(cfg);
        ch.m = m;
        EXPECT_EQ(sim_run_com(m, Bytes(image.begin(), image.end()), "WAV", {"-t", tmp.path + "/t.wav"}), 0);
        EXPECT_EQ(m->sb->counts.dac_bytes, 300u);
        EXPECT_GT(ch.blocks, 1000u);
        EXPECT_TRUE(ch.saw_port_io);
        EXPECT_EQ(ch.differing, 0u) << "of " << ch.blocks << " blocks";
    }
}

// What this PC does not provide ends the run with a line that names it,
// where it happened and the instruction there.
struct Refusal {
    const char *name;
    Bytes program;
    const char *says;
};

// The program first keeps 64 KB of its memory (INT 21h 4Ah), so that the
// rest is DOS's again.
Bytes after_resize(const Bytes &rest)
{
    Bytes b = {0xB4, 0x4A, 0xBB, 0x00, 0x10, 0xCD, 0x21};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// clang-format off
const Refusal REFUSALS[] = {
    {"bios_video", {0xB4, 0x0E, 0xB0, 0x41, 0xCD, 0x10},
     "the program asked for INT 10h (AH=0Eh), which this PC does not provide, at 0192:0104 (int 0x10)"},
    {"dos_date", {0xB4, 0x2A, 0xCD, 0x21},
     "the program asked for INT 21h function 2Ah, which this DOS does not provide, at 0192:0102 (int 0x21)"},
    {"divide_error", {0x31, 0xDB, 0xF7, 0xF3},
     "the CPU raised exception 0 (divide error), which ends the program here, at 0192:0102 (div bx)"},
    {"invalid_opcode", {0x90, 0x0F, 0x0B}, "the CPU raised exception 6 (invalid opcode), which ends the program here, at 0192:0101 (ud2)"},
    {"halt_without_interrupts", {0xFA, 0xF4},
     "the program halts the CPU with interrupts disabled, at 0192:0101 (hlt)"},
    {"jump_into_rom", {0xEA, 0x34, 0x12, 0x00, 0xF0},
     "the program jumped into the BIOS where this PC has no routine, at F000:1234"},
    {"write_outside_its_memory", after_resize({0xB8, 0x00, 0x90, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0x00, 0x00, 0x01}),
     "the program wrote memory at 90000h (linear), outside what DOS gave it, at 0192:010C (mov byte ptr es:[0], 1)"},
    {"write_above_1mb", {0xB8, 0xFF, 0xFF, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0x10, 0x00, 0x01},
     "the program wrote memory above 1 MB (100000h), which this PC does not have, at 0192:0105 (mov byte ptr es:[0x10], 1)"},
};
// clang-format on

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

class CpuRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(CpuRefusal, EndsTheRunWithItsLineAndTheReport)
{
    TempDir tmp{"cpurefusal"};
    std::string com = tmp.path + "/T.COM";
    write_file(com, std::string(GetParam().program.begin(), GetParam().program.end()));
    std::string report = tmp.path + "/report";
    ProcessResult r =
        run_process(WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + com, "PCSIM_REPORT=" + report}, "", tmp.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(std::string("pcsim: ") + GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(report_number(read_file(report), "exit_status"), 255);
}

INSTANTIATE_TEST_SUITE_P(Programs, CpuRefusal, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

}  // namespace
