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
    const std::string &dir = tmp.path;
    for (const std::string &f : c.files) {
        std::vector<std::string> words = case_words(f);
        std::string cmd = std::string(MKWAV_EXE) + " " + dir + "/" + words[0];
        for (size_t i = 1; i < words.size(); i++)
            cmd += " '" + words[i] + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::vector<std::string> env = {"PCSIM_AUDIO=none"};
    if (c.has_blaster)
        env.push_back("BLASTER=" + c.blaster);
    for (const std::string &e : c.env)
        env.push_back(replace_all(e, "{dir}", dir));
    ProcessResult r = run_process(WAV_EXE, c.args, env, c.stdin_text, dir);
    EXPECT_EQ(visible(r.out), visible(case_expand(c.out, WAV_EXE)));
    EXPECT_EQ(visible(r.err), visible(c.err));
    EXPECT_EQ(r.status, c.status);
}

// The short forms of the case files stand for exactly the text they replace;
// a misspelt one is an error rather than text that a case expects.
TEST(CaseFile, ShortFormsAreTheirTextByteForByte)
{
    TempDir tmp{"casefile"};
    const std::string &dir = tmp.path;
    std::string file = dir + "/t.cases";
    write_file(file,
               "[short]\n"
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
