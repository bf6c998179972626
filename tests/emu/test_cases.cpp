// Whole runs of WAV.COM on QEMU (under the DOS stand-in) and in DOSBox-X,
// from the shared case tables: the cases the DOSBox suite runs, each in a
// run of its own (a DOSBox-X session that runs the program many times is
// sure to meet the emulator's own failure, see tools/dosbox-x/run.js),
// with its fixtures on the disk and its standard input. Standard output,
// standard error and the exit status are compared.
#include <gtest/gtest.h>

#include <algorithm>

#include "../common/cases.h"
#include "emulators.h"

namespace {

// argv[0] of the program as both runners start it.
const char *const PROG = "C:\\WAV.COM";
// What of the command tail " C:\WAV.COM" takes in DOSBox-X, where the
// runner .COM that parts standard error from standard output runs it.
const size_t RUNNER_ROOM = 11;

// Standard error without the lines that start with prefix.
std::string without_lines_of(const std::string &err, const std::string &prefix)
{
    std::string o;
    for (size_t at = 0, end; at < err.size(); at = end) {
        end = std::min(err.find('\n', at), err.size() - 1) + 1;
        if (err.compare(at, prefix.size(), prefix) != 0)
            o += err.substr(at, end - at);
    }
    return o;
}

// The program's standard error without the runner's own lines
// (dosbox-x-run says so when it runs the emulator again).
std::string program_err(const std::string &err)
{
    return without_lines_of(err, "dosbox-x-run: ");
}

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
    std::string tail;
    for (const std::string &a : c.args)
        tail += " " + a;
    if (!e.records_playing_only && tail.size() > 126 - RUNNER_ROOM)
        GTEST_SKIP() << "DOSBox-X runs the program under a runner .COM whose command line holds the program's "
                        "path, so that less of DOS's 126 characters are left for the program's";
    ProcessResult r = run_on(e, cwd, options, c.args);
    EXPECT_EQ(visible(r.out), visible(case_expand(c.out, PROG))) << r.err;
    // The simulated PC's own lines ("pcsim: ...") are the host's.
    EXPECT_EQ(visible(program_err(r.err)), visible(without_lines_of(case_expand(c.err, PROG), "pcsim: ")));
    EXPECT_EQ(r.status, c.status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, EmuRun, testing::ValuesIn(cases_on()), [](const testing::TestParamInfo<CaseOn> &i) {
    return std::string(i.param.emu.name) + "_" + i.param.c.name;
});

// Programs of a few bytes: the status of INT 21h 4Ch reaches the runner
// whole, and a service the DOS stand-in does not provide ends the run with
// a line naming it and the runner's status 123, not a hang.
struct TinyProgram {
    const char *name;
    Emulator emu;
    std::string code;
    int status;
    std::string err;
};

void PrintTo(const TinyProgram &p, std::ostream *os)
{
    *os << p.name;
}

class Tiny : public testing::TestWithParam<TinyProgram> {};

TEST_P(Tiny, EndsWithItsStatus)
{
    const TinyProgram &t = GetParam();
    TempDir dir("emutiny");
    write_file(dir.path + "/T.COM", t.code);
    ProcessResult r = run_on(t.emu, dir.path, {"--quiet", "--time-limit", "30"}, {}, dir.path + "/T.COM");
    EXPECT_EQ(r.status, t.status) << r.err;
    EXPECT_EQ(program_err(r.err), t.err);
}

const std::string EXIT_200("\xB8\xC8\x4C\xCD\x21", 5);                  // mov ax, 4CC8h; int 21h
const std::string GET_DATE("\xB4\x2A\xCD\x21\xB8\x00\x4C\xCD\x21", 9);  // mov ah, 2Ah; int 21h; exit 0

INSTANTIATE_TEST_SUITE_P(Programs, Tiny,
                         testing::Values(TinyProgram{"QEMU_Status200", QEMU, EXIT_200, 200, ""},
                                         TinyProgram{"DOSBoxX_Status200", DOSBOX_X, EXIT_200, 200, ""},
                                         TinyProgram{"QEMU_UnprovidedService", QEMU, GET_DATE, 123,
                                                     "DOS stand-in: INT 21h function 2Ah is not provided\r\n"}),
                         [](const testing::TestParamInfo<TinyProgram> &i) { return std::string(i.param.name); });

}  // namespace
