// DOS's stores into the program's memory obey the CPU's memory map: the
// address is segment * 16 + offset with no wrap at 1 MB, bytes for the ROM
// are lost (the CPU's own stores there too), and a store past 1 MB or
// outside what DOS gave the program ends the run with its pcsim: line. The
// same for a .COM on the CPU core and for the built-in program, which
// share DOS's services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "kernel.h"
#include "sim_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Store {
    const char *name;
    uint16_t seg, off, count;
    int status;
    const char *says;  // the pcsim: line's text, or "" for none
};

// clang-format off
const Store STORES[] = {
    {"rom_is_lost", 0xF000, 0x0000, 0xFFFF, 0, ""},
    {"past_1mb", 0xFFFF, 0x0010, 16, 255,
     "DOS read of 16 bytes to FFFF:0010 would write memory above 1 MB (100000h), which this PC does not have"},
    {"above_the_memory_top", 0xB800, 0x0000, 16, 255,
     "DOS read of 16 bytes to B800:0000 would write memory at B8000h (linear), outside what DOS gave the program"},
    {"across_a_segment_end", PSP_SEG, 0xFFF0, 32, 0, ""},
};
// clang-format on

void PrintTo(const Store &s, std::ostream *os)
{
    *os << s.name;
}

// Opens the file named by the command tail, reads count bytes from it to
// seg:off (3Fh), waits for three clock ticks (the BIOS's clock routine is
// in the ROM) and exits with 0, or 1 when DOS refused a service.
Bytes read_program(const Store &s)
{
    // clang-format off
    Bytes b = {
        0xBE, 0x81, 0x00,        // mov si,81h
        0xAC,                    // lodsb
        0x3C, 0x20,              // cmp al,' '
        0x74, 0xFB,              // je (lodsb)
        0x8D, 0x54, 0xFF,        // lea dx,[si-1]
        0xAC,                    // lodsb
        0x3C, 0x0D,              // cmp al,0Dh
        0x75, 0xFB,              // jne (lodsb)
        0xC6, 0x44, 0xFF, 0x00,  // mov byte [si-1],0
        0xB8, 0x00, 0x3D,        // mov ax,3D00h
        0xCD, 0x21,              // int 21h
        0x72, 0x21,              // jc fail
        0x89, 0xC3,              // mov bx,ax
        0xB9, (uint8_t)s.count, (uint8_t)(s.count >> 8),  // mov cx,count
        0xBA, (uint8_t)s.off, (uint8_t)(s.off >> 8),      // mov dx,off
        0xB8, (uint8_t)s.seg, (uint8_t)(s.seg >> 8),      // mov ax,seg
        0x8E, 0xD8,              // mov ds,ax
        0xB4, 0x3F,              // mov ah,3Fh
        0xCD, 0x21,              // int 21h
        0x0E, 0x1F,              // push cs; pop ds
        0x72, 0x0C,              // jc fail
        0xFB,                    // sti
        0xB9, 0x03, 0x00,        // mov cx,3
        0xF4,                    // hlt
        0xE2, 0xFD,              // loop (hlt)
        0xB8, 0x00, 0x4C,        // mov ax,4C00h
        0xCD, 0x21,              // int 21h
        0xB8, 0x01, 0x4C,        // fail: mov ax,4C01h
        0xCD, 0x21,              // int 21h
    };
    // clang-format on
    return b;
}

class DosStore : public testing::TestWithParam<Store> {};

TEST_P(DosStore, OnTheCpuCoreFollowsTheCpusMemoryMap)
{
    const Store &s = GetParam();
    TempDir tmp{"dosstore"};
    Bytes program = read_program(s);
    write_file(tmp.path + "/R.COM", std::string(program.begin(), program.end()));
    // NOPs: a ROM overwritten with them runs on to its end at the next tick.
    write_file(tmp.path + "/F.BIN", std::string(0xFFFF, '\x90'));
    std::string report = tmp.path + "/report";
    ProcessResult r = run_process(
        WAV_EXE, {"F.BIN"}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + tmp.path + "/R.COM", "PCSIM_REPORT=" + report}, "",
        tmp.path);
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_EQ(r.err, *s.says ? std::string("pcsim: ") + s.says + "\n" : "");
    EXPECT_EQ(report_number(read_file(report), "exit_status"), s.status);
}

INSTANTIATE_TEST_SUITE_P(Reads, DosStore, testing::ValuesIn(STORES),
                         [](const testing::TestParamInfo<Store> &i) { return std::string(i.param.name); });

// The CPU's own stores into the ROM are lost as DOS's are: NOPs stored
// over the BIOS's clock routine with REP STOSB, three clock ticks, then
// the routine's first byte (its IRET, CFh) as the status.
TEST(CpuStore, IntoTheRomIsLost)
{
    // clang-format off
    const Bytes program = {
        0xB8, 0x00, 0xF0,        // mov ax,F000h
        0x8E, 0xC0,              // mov es,ax
        0xBF, 0x00, 0xFE,        // mov di,FE00h
        0xB9, 0x00, 0x01,        // mov cx,100h
        0xB0, 0x90,              // mov al,90h
        0xFC,                    // cld
        0xF3, 0xAA,              // rep stosb
        0xFB,                    // sti
        0xF4, 0xF4, 0xF4,        // hlt; hlt; hlt
        0x26, 0xA0, 0xA5, 0xFE,  // mov al,es:[FEA5h]
        0xB4, 0x4C,              // mov ah,4Ch
        0xCD, 0x21,              // int 21h
    };
    // clang-format on
    TempDir tmp{"cpurom"};
    write_file(tmp.path + "/R.COM", std::string(program.begin(), program.end()));
    write_file(tmp.path + "/F.WAV", "");
    ProcessResult r =
        run_process(WAV_EXE, {"F.WAV"}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + tmp.path + "/R.COM"}, "", tmp.path);
    EXPECT_EQ(r.status, 0xCF) << r.err;
    EXPECT_EQ(r.err, "");
}

// The built-in program's reads go through the same services: the ROM stays
// as it was, and a read past 1 MB or above the memory top ends the run.
const Store *current;

int read_into(int, farptr *argv)
{
    int16_t h = 0;
    uint16_t got = 0;
    if (pc::_dos_open(argv[1], 1, &h) != 0 ||
        pc::_dos_read(h, MK_FP(current->seg, current->off), current->count, &got) != 0)
        return 1;
    return got == current->count ? 0 : 2;
}

class BuiltInStore : public SimTest {};

TEST_F(BuiltInStore, FollowsTheSameMap)
{
    TempDir tmp{"builtinstore"};
    std::string file = tmp.path + "/F.BIN";
    write_file(file, std::string(0xFFFF, '\x90'));
    for (const Store &s : STORES) {
        if (s.seg == PSP_SEG)
            continue;  // the built-in program's own segment holds only its variables' windows
        SCOPED_TRACE(s.name);
        boot();
        Bytes rom(m->mem.bytes.begin() + ROM_BASE, m->mem.bytes.end());
        Bytes vectors(m->mem.bytes.begin(), m->mem.bytes.begin() + 16);
        current = &s;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim_run(m, read_into, "T", {file}), s.status);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, *s.says ? std::string("pcsim: ") + s.says + "\n" : "");
        EXPECT_TRUE(Bytes(m->mem.bytes.begin() + ROM_BASE, m->mem.bytes.end()) == rom) << "the ROM was written";
        EXPECT_TRUE(Bytes(m->mem.bytes.begin(), m->mem.bytes.begin() + 16) == vectors) << "a vector was written";
    }
}

}  // namespace
