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
    std::string dir = make_temp_dir("wavcase");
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
    std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostRun, testing::ValuesIn(host_cases()),
                         [](const testing::TestParamInfo<RunCase> &i) { return i.param.name; });

}  // namespace
