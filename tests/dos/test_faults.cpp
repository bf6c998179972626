// WAV.COM against the faults DOSBox can make, in one session: no card at
// the port BLASTER names, a wrong IRQ, files cut short in the samples and in
// the header, for both engines. After each run RTCHECK.COM shows what a
// player must put back (vectors 08, 0D, 0F, 1B, 23, the PIC mask, the
// timer's divisor), which must be as before the first run, and a normal
// playback in the same session must succeed.
//
// A failing read cannot be made in DOSBox: its devices and its host files
// answer a read with what they have, at worst nothing, never an error.
#include <gtest/gtest.h>

#include "../common/run_process.h"
#include "dos_suite.h"

namespace {

struct FaultRun {
    const char *name;  // the run's files on C: are NAME.OUT, NAME.ST, NAME.M, and
                       // NAME.PO, NAME.PS of the playback after it
    const char *blaster;
    const char *args;
    int status;
    const char *ending;  // the end of its standard output
};

const FaultRun RUNS[] = {
    {"NOCARD", "A240 I5 D1", "OK.WAV", 1, "Error resetting SB\r\n"},
    {"NOCARDT", "A240 I5 D1", "-t OK.WAV", 1, "Error resetting SB\r\n"},
    {"WRONGIRQ", "A220 I7 D1", "OK.WAV", 1,
     "No interrupt from the Sound Blaster on IRQ 7: check the I setting of BLASTER.\r\n"},
    {"CUT", "A220 I5 D1", "CUT.WAV", 0, "Done playing.\r\n"},
    {"CUTT", "A220 I5 D1", "-t CUT.WAV", 0, "Using timer playback\r\n"},
    {"CUTHDR", "A220 I5 D1", "CUTHDR.WAV", 7, "Invalid WAV\r\n"},
};

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void PrintTo(const FaultRun &r, std::ostream *os)
{
    *os << r.name;
}

struct FaultRuns {
    static constexpr const char *TAG = "dosfault";
    static void prepare(DosSuiteRun &r)
    {
        r.put_program("WAV.COM", WAVCOM_FILE);
        r.put_program("RTCHECK.COM", RTCHECK_FILE);
        const std::vector<std::string> files[] = {
            {"OK.WAV", "len=4000", "rate=8000"},
            {"CUT.WAV", "len=8000", "rate=8000", "cut=2044"},  // 2000 of the 8000 samples
            {"CUTHDR.WAV", "cut=30"},
        };
        for (const std::vector<std::string> &f : files) {
            ProcessResult p =
                run_mkwav(MKWAV_EXE, r.session().host_path(f[0]), std::vector<std::string>(f.begin() + 1, f.end()));
            if (p.status != 0)
                r.fail("mkwav failed: " + p.err);
        }
        r.command("C:\\RTCHECK.COM machine > BEFORE.M");
        for (const FaultRun &f : RUNS) {
            std::string n = f.name;
            r.command(std::string("set BLASTER=") + f.blaster);
            r.program("C:\\WAV.COM " + std::string(f.args) + " > " + n + ".OUT", n + ".ST");
            r.command("C:\\RTCHECK.COM machine > " + n + ".M");
            r.command("set BLASTER=A220 I5 D1");
            r.program("C:\\WAV.COM OK.WAV > " + n + ".PO", n + ".PS");
        }
        r.set_time_limit(90);
    }
};

class DosFaults : public DosSuite<FaultRuns, testing::TestWithParam<FaultRun>> {};

TEST_P(DosFaults, EndsWithItsStatusPutsTheMachineBackAndThenAPlaybackSucceeds)
{
    const FaultRun &f = GetParam();
    std::string n = f.name;
    EXPECT_EQ(session().status(n + ".ST"), f.status) << trouble();
    std::string out = session().get(n + ".OUT");
    EXPECT_TRUE(ends_with(out, f.ending)) << out;
    std::string before = session().get("BEFORE.M");
    ASSERT_EQ(before.rfind("08=", 0), 0u) << before << trouble();
    EXPECT_NE(before.find(" timer=ff"), std::string::npos) << before;
    EXPECT_EQ(session().get(n + ".M"), before);
    EXPECT_EQ(session().status(n + ".PS"), 0) << "the playback after it";
    std::string played = session().get(n + ".PO");
    EXPECT_TRUE(ends_with(played, "Done playing.\r\n")) << played;
}

INSTANTIATE_TEST_SUITE_P(Runs, DosFaults, testing::ValuesIn(RUNS),
                         [](const testing::TestParamInfo<FaultRun> &i) { return std::string(i.param.name); });

}  // namespace
