// Whole runs of build/wav on the simulated PC, from the shared case tables.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "../common/cases.h"
#include "../common/run_process.h"

namespace {

std::vector<RunCase> host_cases()
{
    std::vector<RunCase> all;
    DIR *d = opendir(CASES_DIR);
    if (!d)
        throw std::runtime_error("no case folder " CASES_DIR);
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 6 && n.substr(n.size() - 6) == ".cases")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        for (RunCase &c : load_cases(std::string(CASES_DIR) + "/" + n))
            if (c.only != "dos")
                all.push_back(c);
    return all;
}

// Shows CR and LF so that a failing comparison says where they differ.
std::string visible(const std::string &s)
{
    std::string o;
    for (char c : s) {
        if (c == '\r') o += "\\r";
        else if (c == '\n') o += "\\n\n";
        else o += c;
    }
    return o;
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
