// A fault at every point of a run where one can happen: every DOS read
// failing or coming short, every card interrupt lost, the DSP stopping at
// every byte, the allocation refused, a Ctrl-Break at every block boundary
// and between. Each run must end with a status of the table, the ending of
// that status, and the machine put back; for the built-in program and for
// WAV.COM on the CPU core.
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "../common/sweep.h"
#include "cpu_core.h"
#include "sim_fixture.h"

int program_main(int argc, farptr *argv);

namespace {

struct Outcome {
    int status;
    std::string out, err;
    std::string changed;  // left_changed() after the run
    std::vector<uint8_t> dac;
    uint64_t reads, dsp_bytes, irqs, allocs;
};

class FaultSweep : public SimTest, public testing::WithParamInterface<SweepEngine> {
protected:
    TempDir tmp{"wavfault"};
    const std::string &dir = tmp.path;
    std::string data;          // the file's data chunk
    std::vector<uint8_t> com;  // WAV.COM's image, for a .COM engine

    void SetUp() override
    {
        SimTest::SetUp();
        if (GetParam().com) {
            std::string image = read_file(WAVCOM_FILE);
            ASSERT_FALSE(image.empty()) << WAVCOM_FILE;
            com.assign(image.begin(), image.end());
        }
        std::string path = dir + "/song.wav";
        ProcessResult made = run_mkwav(MKWAV_EXE, path, GetParam().fields);
        ASSERT_EQ(made.status, 0) << "mkwav " << GetParam().fields << ": " << made.err;
        data = read_file(path).substr(44);
    }

    Outcome run(Fault fault, const std::string &trace = "")
    {
        MachineConfig cfg;
        cfg.env.push_back(std::string("BLASTER=") + SWEEP_BLASTER);
        cfg.heap_seg = GetParam().heap;
        cfg.fault = fault;
        cfg.trace_path = trace;
        boot(cfg, false);
        std::vector<std::string> args = sweep_args(GetParam(), dir + "/song.wav");
        Outcome o;
        o.status = GetParam().com ? sim_run_com(m, com, "WAV", args) : sim_run(m, program_main, "WAV", args);
        o.out = m->dos.out_text;
        o.err = m->dos.err_text;
        o.changed = left_changed(m);
        o.dac = watch.dac;
        o.reads = m->dos.reads;
        o.dsp_bytes = m->sb->counts.bytes_taken;
        o.irqs = m->sb->counts.irq_raised;
        o.allocs = m->dos.allocs;
        return o;
    }
};

TEST_P(FaultSweep, EveryFaultPointEndsWithItsStatusAndTheMachinePutBack)
{
    // The run without a fault: its counts give the fault points.
    std::string trace = dir + "/trace";
    Outcome clean = run(Fault(), trace);
    ASSERT_EQ(clean.status, 0) << clean.out;
    ASSERT_EQ(clean.changed, "");
    ASSERT_TRUE(clean.dac == std::vector<uint8_t>(data.begin(), data.end()));
    std::string text = read_file(trace);
    std::vector<int64_t> marks = trace_times(text, GetParam().mark);
    ASSERT_FALSE(marks.empty());
    // Breaks: at the start, at every mark and halfway to the next, and past the end.
    std::vector<simtime> breaks = {0};
    for (size_t i = 0; i < marks.size(); i++) {
        breaks.push_back(marks[i]);
        breaks.push_back(i + 1 < marks.size() ? (marks[i] + marks[i + 1]) / 2 : marks[i] + 1000000);
    }

    struct Points {
        FaultKind kind;
        const char *name;  // in the trace of a failing run
        uint64_t count;
        std::set<int> statuses;  // the statuses the fault may end with
    };
    const Points points[] = {
        {FAULT_READ, "read", clean.reads, {3}},    {FAULT_SHORT, "short", clean.reads, {0, 4, 5, 6, 7, 8}},
        {FAULT_IRQ, "irq", clean.irqs, {1}},       {FAULT_DSP, "dsp", clean.dsp_bytes, {1}},
        {FAULT_ALLOC, "alloc", clean.allocs, {1}}, {FAULT_BREAK, "break", breaks.size(), {0, 9, 130}},
    };
    int total = 0;
    std::set<int> seen_break;
    for (const Points &p : points) {
        for (uint64_t n = 1; n <= p.count; n++) {
            Fault f;
            f.kind = p.kind;
            f.at = p.kind == FAULT_BREAK ? (uint64_t)breaks[n - 1] : n;
            SCOPED_TRACE(std::string(p.name) + "@" + std::to_string(f.at));
            Outcome o = run(f);
            total++;
            EXPECT_TRUE(p.statuses.count(o.status)) << "status " << o.status << "\n" << o.out << o.err;
            EXPECT_TRUE(ending_fits(o.status, o.out, o.err)) << "status " << o.status << "\n" << o.out << o.err;
            EXPECT_EQ(o.changed, "");
            if (p.kind == FAULT_DSP || p.kind == FAULT_IRQ) {
                EXPECT_NE(o.out.find(p.kind == FAULT_DSP ? "stopped answering" : "No interrupt"), std::string::npos);
            }
            if (p.kind == FAULT_BREAK)
                seen_break.insert(o.status);
            // What the DAC got is the data chunk's start: all of it for a
            // status 0, but where a short read ended the file, which ends
            // the sound there.
            ASSERT_LE(o.dac.size(), data.size());
            for (size_t i = 0; i < o.dac.size(); i++) {
                if (o.dac[i] != (uint8_t)data[i]) {
                    ADD_FAILURE() << "DAC byte " << i << " is " << (int)o.dac[i];
                    break;
                }
            }
            if (o.status == 0 && p.kind != FAULT_SHORT) {
                EXPECT_EQ(o.dac.size(), data.size());
            }
        }
    }
    // Breaks hit the playback, not only its edges.
    EXPECT_TRUE(seen_break.count(9));
    printf("%s: %d fault points (%llu reads twice, %llu interrupts, %llu DSP bytes, %llu allocation, %zu breaks)\n",
           GetParam().name, total, (unsigned long long)clean.reads, (unsigned long long)clean.irqs,
           (unsigned long long)clean.dsp_bytes, (unsigned long long)clean.allocs, breaks.size());
}

INSTANTIATE_TEST_SUITE_P(Engines, FaultSweep, testing::ValuesIn(SWEEP_ENGINES),
                         [](const testing::TestParamInfo<SweepEngine> &i) { return std::string(i.param.name); });

}  // namespace
