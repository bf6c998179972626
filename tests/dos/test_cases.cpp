// Whole runs of WAV.COM in DOSBox, from the shared case tables: the cases
// not marked "only: host", all in one DOSBox session. Each case runs in a
// folder of its own (C:\T1, C:\T2, ...) with its fixtures and standard
// input; standard output and the exit status are compared (the DOS shell
// cannot redirect standard error).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "../common/cases.h"
#include "../common/run_process.h"
#include "dosbox_session.h"

namespace {

// argv[0] of the program as DOS hands it over for "C:\WAV.COM".
const char *const PROG = "C:\\WAV.COM";

std::vector<RunCase> dos_cases()
{
    return cases_in(CASES_DIR, "host");
}

std::string tail(const std::string &s, size_t n)
{
    return s.size() > n ? "..." + s.substr(s.size() - n) : s;
}

// The case's command line as a batch file line can carry it, or why not.
std::string batch_args(const RunCase &c, std::string *why)
{
    std::string line;
    for (const std::string &a : c.args) {
        if (a.find_first_of("<>|\r\n") != std::string::npos)
            *why = "argument \"" + a + "\" cannot pass through the DOS shell";
        line += " " + replace_all(a, "%", "%%");
    }
    return line;
}

class DosRun : public testing::TestWithParam<RunCase> {
public:
    // Runs the cases this run of the suite selects, in one session.
    static void SetUpTestSuite()
    {
        folders_.clear();
        problems_.clear();
        setup_error_.clear();
        session_.reset(new DosboxSession("doscases"));
        if (!session_->put_file("WAV.COM", WAVCOM_FILE)) {
            setup_error_ = std::string("WAV.COM was not built (") + WAVCOM_FILE +
                           "): the DOS build needs g++ -m16 (scripts/install-deps installs g++-multilib)";
            return;
        }
        session_->put_status_batch();

        std::set<std::string> selected;
        const testing::TestSuite *suite = testing::UnitTest::GetInstance()->current_test_suite();
        for (int i = 0; i < suite->total_test_count(); i++) {
            const testing::TestInfo *t = suite->GetTestInfo(i);
            std::string name = t->name();
            if (t->should_run())
                selected.insert(name.substr(name.find('/') + 1));
        }

        std::vector<std::string> commands;
        int n = 0;
        for (const RunCase &c : dos_cases()) {
            if (!selected.count(c.name))
                continue;
            std::string dir = "T" + std::to_string(++n);
            folders_[c.name] = dir;
            std::string why;
            for (const std::string &f : c.files) {
                std::vector<std::string> words = case_words(f);
                std::vector<std::string> args = {session_->host_path(dir + "\\" + words[0])};
                args.insert(args.end(), words.begin() + 1, words.end());
                ProcessResult r = run_process(MKWAV_EXE, args, {}, "", "");
                if (r.status != 0)
                    why = "mkwav failed for \"" + f + "\": " + r.err;
            }
            if (c.has_blaster && c.blaster.empty())
                why = "DOS cannot set a variable to an empty value";
            std::string args = batch_args(c, &why);
            if (!why.empty()) {
                problems_[c.name] = why;
                continue;
            }
            session_->put(dir + "\\I.TXT", c.stdin_text);
            commands.push_back("cd \\" + dir);
            commands.push_back("set BLASTER=" + (c.has_blaster ? c.blaster : ""));
            commands.push_back(std::string(PROG) + args + " > O.TXT < I.TXT");
            commands.push_back("call C:\\STATUS.BAT S.TXT");
            commands.push_back("cd \\");
        }
        run_ = session_->run(commands, 120);
        std::cout << "[ DOSBox   ] " << n << " cases in one session: " << run_.seconds << " s"
                  << (run_.error.empty() ? "" : " (" + run_.error + ")") << std::endl;
    }

    static void TearDownTestSuite() { session_.reset(); }

protected:
    static std::unique_ptr<DosboxSession> session_;
    static DosboxRun run_;
    static std::string setup_error_;
    static std::map<std::string, std::string> folders_, problems_;
};

std::unique_ptr<DosboxSession> DosRun::session_;
DosboxRun DosRun::run_;
std::string DosRun::setup_error_;
std::map<std::string, std::string> DosRun::folders_, DosRun::problems_;

TEST_P(DosRun, OutputAndStatusAreExact)
{
    const RunCase &c = GetParam();
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    ASSERT_TRUE(problems_.find(c.name) == problems_.end()) << problems_[c.name];
    const std::string dir = folders_.at(c.name);
    int status = session_->status(dir + "\\S.TXT");
    ASSERT_NE(status, -1) << "no exit status was recorded for this case"
                          << (run_.error.empty() ? "" : ": " + run_.error) << "\nDOSBox said:\n"
                          << tail(run_.log, 2000);
    std::string out = session_->exists(dir + "\\O.TXT") ? session_->get(dir + "\\O.TXT") : "";
    EXPECT_EQ(visible(out), visible(case_expand(c.out, PROG)));
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosRun, testing::ValuesIn(dos_cases()),
                         [](const testing::TestParamInfo<RunCase> &i) { return i.param.name; });

}  // namespace
