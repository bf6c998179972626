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
    std::string error;    // the session could not be set up
    std::string trouble;  // how the run went wrong, if it did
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
        "call C:\\STATUS.BAT RS.TXT",
    }, 30);
    std::cout << "[ DOSBox   ] runtime checks: " << r.run.seconds << " s" << std::endl;
    if (!r.run.ran)
        r.trouble = "\n" + r.run.error + "; DOSBox said:\n" + r.run.log;
    return r;
}

// A file the session should have left, or a failure saying why it is not there.
#define GET(name, into)                                                     \
    ASSERT_TRUE(s.exists(name)) << name << " was not written" << rt.trouble; \
    std::string into = s.get(name)

#define SESSION()                                   \
    const RuntimeRun &rt = runtime_run();           \
    ASSERT_TRUE(rt.error.empty()) << rt.error;      \
    DosboxSession &s = *rt.session

TEST(DosRuntime, ArgvSplitsTheCommandTailAtBlanksAndTabs)
{
    SESSION();
    GET("A.TXT", argv);
    EXPECT_EQ(argv, "5|C:\\RTCHECK.COM|argv|one|two|three|\r\n");
}

TEST(DosRuntime, ExitFlushesOutputAndPassesTheLow8Bits)
{
    SESSION();
    GET("E.TXT", out);
    EXPECT_EQ(out, "bye");
    EXPECT_EQ(s.status("ES.TXT"), 300 & 0xFF) << rt.trouble;
}

TEST(DosRuntime, ExitWhileBreaksAreCaughtPutsTheVectorsBack)
{
    SESSION();
    EXPECT_EQ(s.status("CS.TXT"), 3) << rt.trouble;
    GET("V1.TXT", before);
    GET("V2.TXT", after);
    EXPECT_EQ(before.rfind("1B=", 0), 0u) << before;
    EXPECT_EQ(after, before);
}

TEST(DosRuntime, ChecksEndNormally)
{
    SESSION();
    EXPECT_EQ(s.status("RS.TXT"), 0) << rt.trouble;
}

// Groups of checks in "RTCHECK checks"; each writes "NAME: ok" when all
// its conditions hold.
class DosRuntimeCheck : public testing::TestWithParam<const char *> {};

TEST_P(DosRuntimeCheck, Passes)
{
    SESSION();
    GET("R.TXT", report);
    std::istringstream out(report);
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
    FAIL() << GetParam() << " did not report; RTCHECK wrote:\n" << report << rt.trouble;
}

INSTANTIATE_TEST_SUITE_P(Groups, DosRuntimeCheck,
                         testing::Values("farmalloc", "far_read", "file_errors", "getenv", "delay",
                                         "isr_own_stack", "isr_foreign_stack", "isr_nested",
                                         "isr_nested_foreign", "isr_slots",
                                         "timer_irq", "break"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
