// The DOS runtime on its own: RTCHECK.COM (rtcheck.cpp) run in DOSBox.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "dosbox_session.h"

namespace {

// Same formula as rtcheck.cpp's pattern().
std::string pattern_file()
{
    std::string s;
    for (uint32_t i = 0; i < 70000; i++)
        s += (char)(uint8_t)((i * 7) ^ (i >> 9));
    return s;
}

struct RuntimeRun {
    std::string error;
    std::unique_ptr<DosboxSession> session;
    DosboxRun run;
};

// One DOSBox session for all the tests below, run when first needed.
const RuntimeRun &runtime_run()
{
    static RuntimeRun r;
    static bool done = false;
    if (done)
        return r;
    done = true;
    r.session.reset(new DosboxSession("dosrt"));
    DosboxSession &s = *r.session;
    if (!s.put_file("RTCHECK.COM", RTCHECK_FILE)) {
        r.error = std::string("RTCHECK.COM was not built (") + RTCHECK_FILE + ")";
        return r;
    }
    s.put("PATTERN.BIN", pattern_file());
    s.put_status_batch();
    r.run = s.run({
        "C:\\RTCHECK.COM vectors > V1.TXT",
        "C:\\RTCHECK.COM caught 3 > C.TXT",
        "call C:\\STATUS.BAT CS.TXT",
        "C:\\RTCHECK.COM vectors > V2.TXT",
        "C:\\RTCHECK.COM argv  one   two\tthree > A.TXT",
        "C:\\RTCHECK.COM exit 300 > E.TXT",
        "call C:\\STATUS.BAT ES.TXT",
        "set RTVARX=wrong",
        "set RTVAR=hello world",
        "C:\\RTCHECK.COM checks > R.TXT",
    });
    std::cout << "[ DOSBox   ] runtime checks: " << r.run.seconds << " s" << std::endl;
    if (!r.run.ran)
        r.error = r.run.error + "\nDOSBox said:\n" + r.run.log;
    return r;
}

#define SESSION()                                   \
    const RuntimeRun &rt = runtime_run();           \
    ASSERT_TRUE(rt.error.empty()) << rt.error;      \
    DosboxSession &s = *rt.session

TEST(DosRuntime, ArgvSplitsTheCommandTailAtBlanksAndTabs)
{
    SESSION();
    EXPECT_EQ(s.get("A.TXT"), "5|C:\\RTCHECK.COM|argv|one|two|three|\r\n");
}

TEST(DosRuntime, ExitFlushesOutputAndPassesTheLow8Bits)
{
    SESSION();
    EXPECT_EQ(s.get("E.TXT"), "bye");
    EXPECT_EQ(s.status("ES.TXT"), 300 & 0xFF);
}

TEST(DosRuntime, ExitWhileBreaksAreCaughtPutsTheVectorsBack)
{
    SESSION();
    EXPECT_EQ(s.status("CS.TXT"), 3);
    std::string before = s.get("V1.TXT");
    EXPECT_EQ(before.rfind("1B=", 0), 0u) << before;
    EXPECT_EQ(s.get("V2.TXT"), before);
}

// Groups of checks in "RTCHECK checks"; each writes "NAME: ok" when all
// its conditions hold.
class DosRuntimeCheck : public testing::TestWithParam<const char *> {};

TEST_P(DosRuntimeCheck, Passes)
{
    SESSION();
    std::istringstream out(s.get("R.TXT"));
    std::string prefix = std::string(GetParam()) + ": ", line, failed;
    while (std::getline(out, line)) {
        if (line.rfind("  ", 0) == 0) {
            failed += line + "\n";
            continue;
        }
        if (line.rfind(prefix, 0) == 0) {
            EXPECT_EQ(line, prefix + "ok\r") << failed;
            return;
        }
        failed.clear();
    }
    FAIL() << GetParam() << " did not report; RTCHECK wrote:\n" << s.get("R.TXT");
}

INSTANTIATE_TEST_SUITE_P(Groups, DosRuntimeCheck,
                         testing::Values("farmalloc", "far_read", "file_errors", "getenv", "delay",
                                         "isr_own_stack", "isr_foreign_stack", "isr_nested", "isr_slots",
                                         "timer_irq", "break"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
