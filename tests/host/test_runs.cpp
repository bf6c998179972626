// Whole runs of build/wav on the simulated PC, from the shared case tables.
#include <gtest/gtest.h>

#include "../common/cases.h"
#include "../common/run_process.h"

namespace {

std::vector<RunCase> host_cases()
{
    return cases_in(CASES_DIR, "dos");
}

class HostRun : public testing::TestWithParam<RunCase> {};

TEST_P(HostRun, OutputAndStatusAreExact)
{
    const RunCase &c = GetParam();
    TempDir tmp{"wavcase"};
    std::vector<std::string> env = case_prepare(c, tmp.path, MKWAV_EXE);
    ProcessResult r = run_process(WAV_EXE, c.args, env, c.stdin_text, tmp.path);
    EXPECT_EQ(visible(r.out), visible(case_expand(c.out, WAV_EXE)));
    EXPECT_EQ(visible(r.err), visible(c.err));
    EXPECT_EQ(r.status, c.status);
}

// The DSP's status polls answered directly in a quiet moment (the default)
// and taken through the bus's full step give the same run: output, status,
// trace, report and DAC bytes.
TEST_P(HostRun, QuickAndSteppedPollsRunAlike)
{
    const RunCase &c = GetParam();
    TempDir tmp{"wavpolls"};
    std::vector<std::string> env = case_prepare(c, tmp.path, MKWAV_EXE);
    struct Run {
        ProcessResult r;
        std::string trace, report, dac;
    } run[2];
    for (int stepped = 0; stepped < 2; stepped++) {
        const std::string out = tmp.path + "/out.";
        std::vector<std::string> e = env;
        e.push_back("PCSIM_TRACE=" + out + "trace");
        e.push_back("PCSIM_REPORT=" + out + "report");
        e.push_back("PCSIM_DAC=" + out + "dac");
        e.push_back(stepped ? "PCSIM_POLLS=stepped" : "PCSIM_POLLS=quick");
        Run &k = run[stepped];
        k.r = run_process(WAV_EXE, c.args, e, c.stdin_text, tmp.path);
        k.trace = read_file(out + "trace");
        k.report = read_file(out + "report");
        k.dac = read_file(out + "dac");
        for (const char *f : {"trace", "report", "dac"})
            std::remove((out + f).c_str());
    }
    EXPECT_EQ(visible(run[0].r.out), visible(run[1].r.out));
    EXPECT_EQ(visible(run[0].r.err), visible(run[1].r.err));
    EXPECT_EQ(run[0].r.status, run[1].r.status);
    EXPECT_FALSE(run[0].trace.empty());
    EXPECT_TRUE(run[0].trace == run[1].trace) << "the traces differ";
    EXPECT_EQ(run[0].report, run[1].report);
    EXPECT_TRUE(run[0].dac == run[1].dac) << "the DAC bytes differ";
}

// The short forms of the case files stand for exactly the text they replace;
// a misspelt one is an error rather than text that a case expects.
TEST(CaseFile, ShortFormsAreTheirTextByteForByte)
{
    TempDir tmp{"casefile"};
    const std::string &dir = tmp.path;
    std::string file = dir + "/t.cases";
    write_file(file, "[short]\n"
                     "stdout: {banner}{usage}\n"
                     "stderr: {blaster}{playing a.wav 0x240 7}\\x7Bbanner}\n"
                     "[long]\n"
                     "stdout: \\r\\nMosk's WAV file player v0.9\\r\\nSyntax: {prog} [options] wavfile\\r\\n"
                     "options: -t  use timer\\r\\n         -d  use DMA (default)\\r\\n\n"
                     "stderr: Using BLASTER environment settings\\r\\nPlaying a.wav on SB at Port 0x240 IRQ 7\\r\\n"
                     "Reading WAV file...\n");
    std::vector<RunCase> cases = load_cases(file);
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_EQ(visible(cases[0].out), visible(cases[1].out));
    EXPECT_EQ(visible(cases[0].err), visible(cases[1].err + "{banner}"));

    for (const char *bad : {"{baner}", "{playing a.wav 0x220}", "{banner", "{usage x}"}) {
        write_file(file, std::string("[bad]\nstdout: ") + bad + "\n");
        EXPECT_THROW(load_cases(file), std::runtime_error) << bad;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostRun, testing::ValuesIn(host_cases()),
                         [](const testing::TestParamInfo<RunCase> &i) { return i.param.name; });

}  // namespace
