// The memory DOS gives a .COM started from the shell, in DOSBox and on the
// simulated PC's CPU core: the same PSP segment, the same memory top in the
// PSP and the same largest block (INT 21h 4Ah on the program's own block
// asks for FFFFh paragraphs and gets the most it can have).
#include <gtest/gtest.h>

#include "../common/run_process.h"
#include "dos_suite.h"

namespace {

// Writes CS, the PSP's word at 2 and the paragraphs 4Ah offers to standard
// output, six bytes, and exits with 0.
// clang-format off
const unsigned char PROBE[] = {
    0x8C, 0x0E, 0x27, 0x01,  // mov [w0],cs
    0xA1, 0x02, 0x00,        // mov ax,[2]
    0xA3, 0x29, 0x01,        // mov [w1],ax
    0xB4, 0x4A,              // mov ah,4Ah
    0xBB, 0xFF, 0xFF,        // mov bx,FFFFh
    0xCD, 0x21,              // int 21h (ES is the PSP)
    0x89, 0x1E, 0x2B, 0x01,  // mov [w2],bx
    0xB4, 0x40,              // mov ah,40h
    0xBB, 0x01, 0x00,        // mov bx,1
    0xB9, 0x06, 0x00,        // mov cx,6
    0xBA, 0x27, 0x01,        // mov dx,w0
    0xCD, 0x21,              // int 21h
    0xB8, 0x00, 0x4C,        // mov ax,4C00h
    0xCD, 0x21,              // int 21h
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // w0, w1, w2 (at 0127h)
};
// clang-format on

struct ProbeRun {
    static constexpr const char *TAG = "dospsp";
    static void prepare(DosSuiteRun &r)
    {
        r.session().put("PROBE.COM", std::string((const char *)PROBE, sizeof PROBE));
        r.program("PROBE.COM > PROBE.BIN", "PROBE.ST");
    }
};

class ProgramMemory : public DosSuite<ProbeRun> {};

TEST_F(ProgramMemory, OnTheCpuCoreIsWhatDosboxGives)
{
    EXPECT_EQ(session().status("PROBE.ST"), 0) << trouble();
    std::string dosbox = session().get("PROBE.BIN");
    ASSERT_EQ(dosbox.size(), 6u) << trouble();
    TempDir tmp{"dospsp"};
    write_file(tmp.path + "/PROBE.COM", std::string((const char *)PROBE, sizeof PROBE));
    ProcessResult r =
        run_process(WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + tmp.path + "/PROBE.COM"}, "", tmp.path);
    EXPECT_EQ(r.status, 0) << r.err;
    auto word = [](const std::string &b, int i) { return (unsigned)(uint8_t)b[i] | (unsigned)(uint8_t)b[i + 1] << 8; };
    ASSERT_EQ(r.out.size(), 6u);
    EXPECT_EQ(word(r.out, 0), word(dosbox, 0)) << "the PSP's segment";
    EXPECT_EQ(word(r.out, 2), word(dosbox, 2)) << "the memory top in the PSP";
    EXPECT_EQ(word(r.out, 4), word(dosbox, 4)) << "the paragraphs of the program's block";
}

}  // namespace
