// Whole runs of WAV.COM on QEMU (under the DOS stand-in) and in DOSBox-X,
// from the shared case tables: the cases the DOSBox suite runs, each in a
// run of its own (a DOSBox-X session that runs the program many times is
// sure to meet the emulator's own failure, see tools/dosbox-x/run.js),
// with its fixtures on the disk and its standard input. Standard output
// and the exit status are compared, and standard error on QEMU (DOSBox-X's
// shell cannot redirect it).
#include <gtest/gtest.h>

#include "../common/cases.h"
#include "emulators.h"

namespace {

// argv[0] of the program as both runners start it.
const char *const PROG = "C:\\WAV.COM";

struct CaseOn {
    Emulator emu;
    RunCase c;
};

void PrintTo(const CaseOn &p, std::ostream *os)
{
    *os << p.emu.name << " " << p.c.name;
}

std::vector<CaseOn> cases_on()
{
    std::vector<CaseOn> all;
    for (const Emulator &e : {QEMU, DOSBOX_X})
        for (const RunCase &c : cases_in(CASES_DIR, "host"))
            all.push_back({e, c});
    return all;
}

class EmuRun : public testing::TestWithParam<CaseOn> {};

TEST_P(EmuRun, OutputAndStatusAreExact)
{
    const Emulator &e = GetParam().emu;
    const RunCase &c = GetParam().c;
    TempDir dir("emucase");
    std::string files = dir.path + "/files", cwd = dir.path + "/cwd";
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    std::vector<std::string> options = {"--quiet", "--stdin", dir.path + "/in.txt"};
    write_file(dir.path + "/in.txt", c.stdin_text);
    for (const std::string &f : c.files) {
        CaseFile file = case_file(f);
        std::string path = files + "/" + file.name;
        ProcessResult p = run_mkwav(MKWAV_EXE, path, file.fields);
        ASSERT_EQ(p.status, 0) << "mkwav failed for \"" << f << "\": " << p.err;
        options.insert(options.end(), {"--file", path});
    }
    if (!c.has_blaster)
        options.push_back("--no-blaster");
    else
        options.insert(options.end(), {"--blaster", c.blaster});
    ProcessResult r = run_on(e, cwd, options, c.args);
    EXPECT_EQ(visible(r.out), visible(case_expand(c.out, PROG))) << r.err;
    if (e.carries_stderr) {
        EXPECT_EQ(visible(r.err), visible(case_expand(c.err, PROG)));
    }
    EXPECT_EQ(r.status, c.status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, EmuRun, testing::ValuesIn(cases_on()), [](const testing::TestParamInfo<CaseOn> &i) {
    return std::string(i.param.emu.name) + "_" + i.param.c.name;
});

}  // namespace
