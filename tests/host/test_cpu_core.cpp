// The CPU core with small hand-assembled .COM programs: what Unicorn does
// that the core relies on, the time and instructions it counts, the DOS
// services, and what this PC does not provide, each ending the run with its
// pcsim: line, status 255 and the report still written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../common/hostile_programs.h"
#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "../common/xml_check.h"
#include "cpu_core.h"
#include "program.h"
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

// A fuzz find, under UBSan: a console read of no bytes (3Fh, handle 0,
// CX=0) handed memcpy a null buffer.
TEST_F(CpuCoreTest, AConsoleReadOfNoBytesReadsNothing)
{
    MachineConfig cfg;
    cfg.in_text = "typed";
    // mov ah,3Fh; xor bx,bx; xor cx,cx; int 21h; mov ah,4Ch; int 21h (AL: bytes read)
    EXPECT_EQ(run({0xB4, 0x3F, 0x31, 0xDB, 0x31, 0xC9, 0xCD, 0x21, 0xB4, 0x4C, 0xCD, 0x21}, cfg), 0);
}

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

// Every program of the table ends as it says: its status, and one line
// that names what happened, where and the instruction there; with every
// output whole (the report giving the status, the trace ending with the
// exit, the picture well-formed, the capture's header its size) and the
// process's peak memory within MAX_PEAK_MB (not under ASan, whose shadow
// and quarantine are memory of its own).
const double MAX_PEAK_MB = 600;
#if defined(__SANITIZE_ADDRESS__)
const bool PEAK_MEASURED = false;
#elif defined(__has_feature)
const bool PEAK_MEASURED = !__has_feature(address_sanitizer);
#else
const bool PEAK_MEASURED = true;
#endif

uint32_t le32(const std::string &b, size_t at)
{
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// The lines of standard error that start with "pcsim: ".
std::vector<std::string> pcsim_lines(const std::string &err)
{
    std::vector<std::string> l;
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        if (err.compare(at, 7, "pcsim: ") == 0)
            l.push_back(err.substr(at, nl - at));
    return l;
}

// What is wrong with the outputs in dir of a run that ended with status.
std::string outputs_fault(const std::string &dir, int status)
{
    if (report_number(read_file(dir + "/report"), "exit_status") != status)
        return "the report does not give the status";
    std::string trace = read_file(dir + "/trace");
    std::string exit_line = " EXIT " + std::to_string(status) + "\n";
    if (trace.size() < exit_line.size() ||
        trace.compare(trace.size() - exit_line.size(), exit_line.size(), exit_line) != 0)
        return "the trace does not end with the exit line";
    std::string svg = read_file(dir + "/picture.svg");
    if (!is_svg(svg) || !xml_fault(svg).empty())
        return "the picture is not well-formed SVG: " + xml_fault(svg);
    std::string cap = read_file(dir + "/capture.wav");
    if (cap.size() < 44 || le32(cap, 4) != cap.size() - 8 || le32(cap, 40) != cap.size() - 44)
        return "the capture's header does not match its size";
    return "";
}

std::vector<std::string> every_output(const std::string &dir)
{
    return {"PCSIM_AUDIO=none", "PCSIM_REPORT=" + dir + "/report", "PCSIM_TRACE=" + dir + "/trace",
            "PCSIM_TIMELINE=" + dir + "/picture.svg", "PCSIM_CAPTURE=" + dir + "/capture.wav"};
}

class HostileCom : public testing::TestWithParam<HostileProgram> {};

TEST_P(HostileCom, EndsWithItsStatusOneLineAndWholeOutputs)
{
    const HostileProgram &p = GetParam();
    TempDir tmp{"hostile"};
    std::string com = tmp.path + "/T.COM";
    write_file(com, p.bytes);
    std::vector<std::string> env = every_output(tmp.path);
    env.push_back("PCSIM_PROGRAM=" + com);
    ProcessResult r = run_process(WAV_EXE, {}, env, "", tmp.path);
    EXPECT_EQ(r.status, p.status) << r.err;
    std::vector<std::string> lines = pcsim_lines(r.err);
    if (p.line[0]) {
        std::string want = p.line;
        char psp[5];
        snprintf(psp, sizeof psp, "%04X", PSP_SEG);
        for (size_t at; (at = want.find("{PSP}")) != std::string::npos;)
            want.replace(at, 5, psp);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
    } else {
        EXPECT_TRUE(lines.empty()) << r.err;
    }
    EXPECT_EQ(outputs_fault(tmp.path, r.status), "");
    if (PEAK_MEASURED) {
        EXPECT_LT(r.peak_mb, MAX_PEAK_MB);
    }
    printf("%s: %.0f MB peak\n", p.name, r.peak_mb);
}

INSTANTIATE_TEST_SUITE_P(Programs, HostileCom, testing::ValuesIn(hostile_programs()),
                         [](const testing::TestParamInfo<HostileProgram> &i) { return std::string(i.param.name); });

// The program's file is read up to the largest .COM DOS loads and one byte
// more: what cannot be a .COM is refused before the run, with its reason;
// and no output may be the program's file, whatever path names it.
TEST(ProgramFile, WhatCannotBeAComIsRefusedAtOnceWithItsReason)
{
    TempDir tmp{"comfile"};
    const std::string &dir = tmp.path;
    write_file(dir + "/empty.com", "");
    write_file(dir + "/large.com", std::string(COM_MAX_BYTES + 1, '\x90'));
    ASSERT_EQ(mkfifo((dir + "/fifo.com").c_str(), 0644), 0);
    write_file(dir + "/sparse.com", "");
    ASSERT_EQ(truncate((dir + "/sparse.com").c_str(), 4LL << 30), 0);
    const std::string larger = "larger than 65278 bytes, the largest .COM DOS loads (64 KB less the PSP's 256 bytes "
                               "and the stack's word)";
    struct {
        std::string path, why;
    } cases[] = {
        {"/dev/zero", "not a regular file (a FIFO or a device), not a program"},
        {dir + "/fifo.com", "not a regular file (a FIFO or a device), not a program"},
        {dir, "Is a directory"},
        {dir + "/empty.com", "an empty file, not a program"},
        {dir + "/large.com", larger},
        {dir + "/sparse.com", larger},
    };
    for (const auto &c : cases) {
        ProcessResult r = run_process(WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + c.path}, "", dir);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "pcsim: PCSIM_PROGRAM=" + c.path + ": " + c.why + "\n");
        EXPECT_LT(r.peak_mb, 100) << c.path;
    }
    // The largest loads.
    write_file(dir + "/largest.com", std::string(COM_MAX_BYTES - 5, '\x90') + "\xb8\x07\x4c\xcd\x21");
    EXPECT_EQ(run_process(WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + dir + "/largest.com"}, "", dir).status,
              7);
}

TEST(ProgramFile, AnOutputThatIsTheProgramIsRefused)
{
    TempDir tmp{"comfile"};
    const std::string &dir = tmp.path;
    const std::string program = std::string("\xb8\x00\x4c\xcd\x21", 5);
    write_file(dir + "/p.com", program);
    ASSERT_EQ(link((dir + "/p.com").c_str(), (dir + "/hard.com").c_str()), 0);
    for (const char *setting : {"PCSIM_TRACE", "PCSIM_TIMELINE", "PCSIM_REPORT", "PCSIM_CAPTURE", "PCSIM_DAC"}) {
        for (const std::string &out : {dir + "/p.com", dir + "/./p.com", dir + "/hard.com"}) {
            ProcessResult r = run_process(
                WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + dir + "/p.com", std::string(setting) + "=" + out},
                "", dir);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.err, "pcsim: " + std::string(setting) + "=" + out +
                                 ": the same file as the program PCSIM_PROGRAM=" + dir + "/p.com\n");
            EXPECT_EQ(read_file(dir + "/p.com"), program);
        }
    }
}

// Code that DOS reads over code already run runs as read: the machine's
// stores reach memory past Unicorn, whose translation of the old bytes
// ran instead (a RET, status 0, where the code read ends with status 7).
TEST(DosReadOverCode, RunsAsRead)
{
    TempDir tmp{"dosread"};
    write_file(tmp.path + "/x.bin", std::string("\xb8\x07\x4c\xcd\x21", 5));  // mov ax,4C07h; int 21h
    // call t; open x.bin; read 5 bytes over t; jmp t; t: ret (4 bytes after it); "x.bin"
    write_file(tmp.path + "/t.com", std::string("\xe8\x17\x00\xb8\x00\x3d\xba\x1f\x01\xcd\x21\x89\xc3\xb4\x3f\xb9\x05"
                                                "\x00\xba\x1a\x01\xcd\x21\xe9\x00\x00\xc3\x90\x90\x90\x90x.bin\x00",
                                                37));
    ProcessResult r =
        run_process(WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + tmp.path + "/t.com"}, "", tmp.path);
    EXPECT_EQ(r.status, 7) << r.err;
}

}  // namespace
