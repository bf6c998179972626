// Whole runs of WAV.COM in DOSBox, from the shared case tables: the cases
// not marked "only: host", all in one DOSBox session. Each case runs in a
// folder of its own (C:\T1, C:\T2, ...) with its fixtures and standard
// input; standard output and the exit status are compared (the DOS shell
// cannot redirect standard error).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "../common/cases.h"
#include "../common/run_process.h"
#include "dos_suite.h"

namespace {

// argv[0] of the program as DOS hands it over for "C:\WAV.COM".
const char *const PROG = "C:\\WAV.COM";

std::vector<RunCase> dos_cases()
{
    return cases_in(CASES_DIR, "host");
}

// The case's command line as a batch file line can carry it, or why not.
std::string batch_args(const RunCase &c, std::string *why)
{
    std::string line;
    for (const std::string &a : c.args)
        line += " " + batch_arg(a, why);
    return line;
}

// The cases this run of the program selects, in one session.
struct CaseRuns {
    static constexpr const char *TAG = "doscases";
    static std::map<std::string, std::string> folders, problems;

    static void prepare(DosSuiteRun &r)
    {
        r.put_program("WAV.COM", WAVCOM_FILE);
        DosboxSession &s = r.session();
        std::set<std::string> selected;
        const testing::TestSuite *suite = testing::UnitTest::GetInstance()->current_test_suite();
        for (int i = 0; i < suite->total_test_count(); i++) {
            const testing::TestInfo *t = suite->GetTestInfo(i);
            std::string name = t->name();
            if (t->should_run())
                selected.insert(name.substr(name.find('/') + 1));
        }

        int n = 0;
        for (const RunCase &c : dos_cases()) {
            if (!selected.count(c.name))
                continue;
            std::string dir = "T" + std::to_string(++n);
            folders[c.name] = dir;
            std::string why;
            for (const std::string &f : c.files) {
                CaseFile file = case_file(f);
                ProcessResult p = run_mkwav(MKWAV_EXE, s.host_path(dir + "\\" + file.name), file.fields);
                if (p.status != 0)
                    why = "mkwav failed for \"" + f + "\": " + p.err;
            }
            if (c.has_blaster && c.blaster.empty())
                why = "DOS cannot set a variable to an empty value";
            std::string args = batch_args(c, &why);
            if (!why.empty()) {
                problems[c.name] = why;
                continue;
            }
            s.put(dir + "\\I.TXT", c.stdin_text);
            r.command("cd \\" + dir);
            r.command("set BLASTER=" + (c.has_blaster ? c.blaster : ""));
            r.program(std::string(PROG) + args + " > O.TXT < I.TXT", "S.TXT");
            r.command("cd \\");
        }
    }
};

std::map<std::string, std::string> CaseRuns::folders, CaseRuns::problems;

class DosRun : public DosSuite<CaseRuns, testing::TestWithParam<RunCase>> {};

TEST_P(DosRun, OutputAndStatusAreExact)
{
    const RunCase &c = GetParam();
    ASSERT_TRUE(CaseRuns::problems.find(c.name) == CaseRuns::problems.end()) << CaseRuns::problems[c.name];
    const std::string dir = CaseRuns::folders.at(c.name);
    DosboxSession &s = session();
    int status = s.status(dir + "\\S.TXT");
    ASSERT_NE(status, -1) << "no exit status was recorded for this case" << trouble();
    std::string out = s.exists(dir + "\\O.TXT") ? s.get(dir + "\\O.TXT") : "";
    EXPECT_EQ(visible(out), visible(case_expand(c.out, PROG)));
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosRun, testing::ValuesIn(dos_cases()),
                         [](const testing::TestParamInfo<RunCase> &i) { return i.param.name; });

}  // namespace
