// The DOS runtime on its own: RTCHECK.COM (rtcheck.cpp) run in DOSBox.
#include <gtest/gtest.h>

#include <sstream>

#include "dos_suite.h"

namespace {

// Same formula as rtcheck.cpp's pattern().
std::string pattern_file()
{
    std::string s;
    for (uint32_t i = 0; i < 70000; i++)
        s += (char)(uint8_t)((i * 7) ^ (i >> 9));
    return s;
}

struct RuntimeRuns {
    static constexpr const char *TAG = "dosrt";
    static void prepare(DosSuiteRun &r)
    {
        r.put_program("RTCHECK.COM", RTCHECK_FILE);
        r.session().put("PATTERN.BIN", pattern_file());
        r.command("C:\\RTCHECK.COM vectors > V1.TXT");
        r.program("C:\\RTCHECK.COM caught 3 > C.TXT", "CS.TXT");
        r.command("C:\\RTCHECK.COM vectors > V2.TXT");
        r.command("C:\\RTCHECK.COM argv  one   two\tthree > A.TXT");
        r.program("C:\\RTCHECK.COM exit 300 > E.TXT", "ES.TXT");
        r.command("set RTVARX=wrong");
        r.command("set RTVAR=hello world");
        r.program("C:\\RTCHECK.COM checks > R.TXT", "RS.TXT");
        r.set_time_limit(30);
    }
};

// The plain tests and the groups of checks read the same run.
class DosRuntime : public DosSuite<RuntimeRuns> {};

// A file the session should have left, or a failure saying why it is not there.
#define GET(name, into)                                                                                               \
    ASSERT_TRUE(session().exists(name)) << name << " was not written" << trouble();                                   \
    std::string into = session().get(name)

TEST_F(DosRuntime, ArgvSplitsTheCommandTailAtBlanksAndTabs)
{
    GET("A.TXT", argv);
    EXPECT_EQ(argv, "5|C:\\RTCHECK.COM|argv|one|two|three|\r\n");
}

TEST_F(DosRuntime, ExitFlushesOutputAndPassesTheLow8Bits)
{
    GET("E.TXT", out);
    EXPECT_EQ(out, "bye");
    EXPECT_EQ(session().status("ES.TXT"), 300 & 0xFF) << trouble();
}

TEST_F(DosRuntime, ExitWhileBreaksAreCaughtPutsTheVectorsBack)
{
    EXPECT_EQ(session().status("CS.TXT"), 3) << trouble();
    GET("V1.TXT", before);
    GET("V2.TXT", after);
    EXPECT_EQ(before.rfind("1B=", 0), 0u) << before;
    EXPECT_EQ(after, before);
}

TEST_F(DosRuntime, ChecksEndNormally)
{
    EXPECT_EQ(session().status("RS.TXT"), 0) << trouble();
}

// Groups of checks in "RTCHECK checks"; each writes "NAME: ok" when all
// its conditions hold.
class DosRuntimeCheck : public DosSuite<RuntimeRuns, testing::TestWithParam<const char *>> {};

TEST_P(DosRuntimeCheck, Passes)
{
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
    FAIL() << GetParam() << " did not report; RTCHECK wrote:\n" << report << trouble();
}

INSTANTIATE_TEST_SUITE_P(Groups, DosRuntimeCheck,
                         testing::Values("farmalloc", "far_read", "file_errors", "getenv", "delay", "isr_own_stack",
                                         "isr_foreign_stack", "isr_nested", "isr_nested_foreign", "isr_slots",
                                         "tick_entry", "timer_irq", "break"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
