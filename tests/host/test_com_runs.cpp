// WAV.COM on the simulated PC's CPU core against the built-in program:
// every whole-program case run both ways gives the same output, status,
// DAC bytes, port writes and machine at the end.
#include <gtest/gtest.h>

#include "../common/cases.h"
#include "../common/machine_checks.h"
#include "../common/run_process.h"

namespace {

// A heap above WAV.COM's memory block, for the cases that leave it to the
// machine: the program's buffer is then at the same address both ways.
const char *const SHARED_HEAP = "PCSIM_HEAP=0800";

struct CaseRun {
    ProcessResult r;
    std::string trace, report, dac;
};

CaseRun run_case(const RunCase &c, const std::string &dir, bool com)
{
    std::vector<std::string> env = case_prepare(c, dir, MKWAV_EXE);
    bool heap = false;
    for (const std::string &e : env)
        heap |= e.compare(0, 11, "PCSIM_HEAP=") == 0;
    if (!heap)
        env.push_back(SHARED_HEAP);
    const std::string out = dir + "/out.";
    env.push_back("PCSIM_TRACE=" + out + "trace");
    env.push_back("PCSIM_REPORT=" + out + "report");
    env.push_back("PCSIM_DAC=" + out + "dac");
    if (com)
        env.push_back(std::string("PCSIM_PROGRAM=") + WAVCOM_FILE);
    CaseRun k;
    k.r = run_process(WAV_EXE, c.args, env, c.stdin_text, dir);
    k.trace = read_file(out + "trace");
    k.report = read_file(out + "report");
    k.dac = read_file(out + "dac");
    return k;
}

// The port writes of a trace, in order, those of the foreground and those
// of interrupt routines apart: where an interrupt falls between two
// foreground writes, and how many timer ticks come with nothing to do but
// their end of interrupt, follow each program's speed. Left out as well:
// the DOS runtime's latches of the timer's count (its delay reads the
// count; the built-in program's delay is the machine's own wait) and the
// BIOS's own clock ticks (interrupts into its routine in F000).
std::vector<std::string> port_writes(const std::string &trace)
{
    std::vector<std::string> w, in_routines;
    struct Entered {
        bool bios;
        std::vector<std::string> writes;
    };
    std::vector<Entered> entered;
    for (const std::string &line : lines_of(trace)) {
        if (line.find(" INT ") != std::string::npos)
            entered.push_back({line.find(" F000:") != std::string::npos, {}});
        if (line.find(" IRET ") != std::string::npos && !entered.empty()) {
            Entered e = entered.back();
            entered.pop_back();
            std::vector<std::string> &to = entered.empty() ? in_routines : entered.back().writes;
            if (!e.bios && e.writes != std::vector<std::string>{"OUT 0020 20"})
                to.insert(to.end(), e.writes.begin(), e.writes.end());
        }
        size_t at = line.find(" OUT ");
        if (at == std::string::npos)
            continue;
        std::string write = line.substr(at + 1, 11);
        if (write != "OUT 0043 00")
            (entered.empty() ? w : entered.back().writes).push_back(write);
    }
    w.push_back("-- in interrupt routines:");
    w.insert(w.end(), in_routines.begin(), in_routines.end());
    return w;
}

// The report's keys that describe the machine at the end and what the card
// did, which must agree; time, BIOS ticks and interrupt counts follow each
// program's own speed.
std::string end_state(const std::string &report)
{
    std::string s;
    for (const char *key :
         {"exit_status", "pic_mask", "pit_divisor", "dma_blocks", "dac_bytes", "dma_page_wraps", "dma_refused",
          "dsp_stalls", "dsp_unknown_commands", "dsp_lost_writes", "card_irqs_raised"}) {
        std::optional<long long> v = report_number(report, key);
        s += std::string(key) + "=" + (v ? std::to_string(*v) : "none") + " ";
    }
    for (const char *key : {"\"vectors_changed\"", "\"speaker_on\"", "\"card_dma_channel\""}) {
        size_t at = report.find(key);
        s += at == std::string::npos ? std::string("none") : report.substr(at, report.find('\n', at) - at);
        s += " ";
    }
    return s;
}

class ComRun : public testing::TestWithParam<RunCase> {};

TEST_P(ComRun, AgreesWithTheBuiltInProgram)
{
    const RunCase &c = GetParam();
    TempDir tmp{"wavcom"};
    CaseRun builtin = run_case(c, tmp.path, false);
    CaseRun com = run_case(c, tmp.path, true);
    EXPECT_EQ(visible(com.r.out), visible(replace_all(builtin.r.out, WAV_EXE, WAVCOM_FILE)));
    EXPECT_EQ(visible(com.r.err), visible(builtin.r.err));
    EXPECT_EQ(com.r.status, builtin.r.status);
    EXPECT_TRUE(com.dac == builtin.dac) << "the DAC bytes differ: " << com.dac.size() << " against "
                                        << builtin.dac.size();
    EXPECT_EQ(end_state(com.report), end_state(builtin.report));
    EXPECT_EQ(port_writes(com.trace), port_writes(builtin.trace));
    EXPECT_NE(com.report.find("\"cpu\": "), std::string::npos);
    EXPECT_EQ(builtin.report.find("\"cpu\": "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComRun, testing::ValuesIn(cases_in(CASES_DIR, "dos")),
                         [](const testing::TestParamInfo<RunCase> &i) { return i.param.name; });

// The card waits little between DMA blocks: the completion routine starts
// the next block before it writes its line. From a block's end to the next
// start (the report's max_block_gap_us), over the blocks of a file that
// crosses two 64 KB pages.
TEST(ComDmaGaps, TheNextBlockStartsSoonAfterTheLastEnds)
{
    const struct {
        const char *cpu;
        long long max_gap_us;
    } models[] = {{"386dx33", 60}, {"486dx2-66", 45}};
    TempDir dir("comgaps");
    const std::string wav = dir.path + "/g.wav", report = dir.path + "/report";
    ASSERT_EQ(run_mkwav(MKWAV_EXE, wav, "rate=44100 len=150000 tone=440").status, 0);
    for (const auto &c : models) {
        ProcessResult r = run_process(WAV_EXE, {wav},
                                      {"PCSIM_AUDIO=none", "BLASTER=A220 I5", std::string("PCSIM_CPU=") + c.cpu,
                                       std::string("PCSIM_PROGRAM=") + WAVCOM_FILE, "PCSIM_REPORT=" + report},
                                      "", dir.path);
        std::string rep = read_file(report);
        EXPECT_EQ(r.status, 0) << c.cpu;
        EXPECT_GE(report_number(rep, "dma_blocks").value_or(0), 3) << c.cpu;
        EXPECT_LE(report_number(rep, "max_block_gap_us").value_or(1 << 30), c.max_gap_us) << c.cpu;
    }
}

}  // namespace
