// Loading on the real DOS program: the buffer's far pointers are DOS's own,
// so their form and arithmetic are checked rather than their values, for
// files of up to several hundred kilobytes. The card is looked for at a port
// where none is, so each run ends after loading with the reset's failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "../common/run_process.h"
#include "dos_suite.h"

namespace {

struct Load {
    const char *name;
    uint32_t len;
};

void PrintTo(const Load &l, std::ostream *os)
{
    *os << l.name << " (" << l.len << " bytes)";
}

const Load LOADS[] = {{"L1", 1}, {"L2", 65536}, {"L3", 100000}, {"L4", 400000}};

struct LoadRuns {
    static constexpr const char *TAG = "dosload";
    static void prepare(DosSuiteRun &r)
    {
        r.put_program("WAV.COM", WAVCOM_FILE);
        r.command("set BLASTER=A240 I5 D1");
        for (const Load &l : LOADS) {
            std::string wav = r.session().host_path(std::string(l.name) + ".WAV");
            ProcessResult p = run_mkwav(MKWAV_EXE, wav, "len=" + std::to_string(l.len));
            if (p.status != 0)
                r.fail("mkwav failed: " + p.err);
            r.program(std::string("C:\\WAV.COM ") + l.name + ".WAV > " + l.name + ".OUT", std::string(l.name) + ".ST");
        }
    }
};

class DosLoading : public DosSuite<LoadRuns, testing::TestWithParam<Load>> {};

TEST_P(DosLoading, BufferLinesShowNormalisedPointersAtConsecutiveAddresses)
{
    const Load &l = GetParam();
    EXPECT_EQ(session().status(std::string(l.name) + ".ST"), 1) << trouble();
    std::vector<std::string> lines = lines_of(session().get(std::string(l.name) + ".OUT"));
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("<LF without CR>"), std::string::npos) << "line without CR LF: " << line;
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("main: fx=", 0) != 0)
        i++;
    ASSERT_LT(i, lines.size()) << "no buffer line";

    unsigned seg, off;
    unsigned long base;
    ASSERT_EQ(sscanf(lines[i].c_str(), "main: fx=%4X:%4X l=%lu", &seg, &off, &base), 3) << lines[i];
    EXPECT_EQ(off, 4u) << "farmalloc gives segment:0004";
    EXPECT_EQ(base, seg * 16ul + off);

    // One read line per 65535 bytes, each at the next linear address.
    uint32_t reads = (l.len + 65534) / 65535;
    for (uint32_t k = 0; k < reads; k++) {
        const std::string &line = lines.at(i + 1 + k);
        unsigned long count;
        unsigned size, s, o;
        ASSERT_EQ(sscanf(line.c_str(), "main: sCount=%lu blocksize=%u fxdata=%4X:%4X", &count, &size, &s, &o), 4)
            << line;
        EXPECT_EQ(count, 65535ul * k);
        EXPECT_EQ(size, std::min<uint32_t>(65535, l.len - 65535 * k));
        EXPECT_EQ(s * 16ul + o, base + count) << line;
        if (k > 0) {
            EXPECT_LT(o, 16u) << "not normalised: " << line;
        }
    }
    ASSERT_EQ(lines.size(), i + 1 + reads + 1);
    EXPECT_EQ(lines.back(), "Error resetting SB");
}

INSTANTIATE_TEST_SUITE_P(Sizes, DosLoading, testing::ValuesIn(LOADS),
                         [](const testing::TestParamInfo<Load> &i) { return std::string(i.param.name); });

}  // namespace
