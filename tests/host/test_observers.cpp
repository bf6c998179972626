// The machine's observers only watch: a run comes to the same DAC bytes,
// report and status with none of them, with each alone and with all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/run_process.h"
#include "../common/watch.h"
#include "bios.h"
#include "runtime.h"
#include "sound_sink.h"

int program_main(int argc, farptr *argv);

namespace {

// A sound device that takes every sample at once.
struct InstantDevice {
    size_t samples = 0;
    static bool open(void *, std::string *) { return true; }
    static void write(void *ctx, const int16_t *, size_t n) { static_cast<InstantDevice *>(ctx)->samples += n; }
    static size_t queued(void *) { return 0; }
    static void close(void *, bool) {}
    SoundSink sink() { return SoundSink{open, write, queued, close, this}; }
};

struct Outcome {
    int status;
    std::vector<uint8_t> dac;
    std::string report;  // when asked for
    std::string facts;   // what the report is made of, read from the machine after the run
};

enum Outputs : unsigned { TRACE = 1, TIMELINE = 2, CAPTURE = 4, SOUND = 8, DAC = 16, REPORT = 32 };

struct Case {
    const char *name;
    const char *engine;
    Fault fault;
};

class ObserversOnly : public testing::TestWithParam<Case> {
protected:
    TempDir tmp{"wavobs"};
    const std::string &dir = tmp.path;

    Outcome run(unsigned outputs)
    {
        MachineConfig cfg;
        cfg.env.push_back("BLASTER=A220 I5");
        cfg.fault = GetParam().fault;
        InstantDevice device;
        if (outputs & TRACE)
            cfg.trace_path = dir + "/trace";
        if (outputs & TIMELINE)
            cfg.timeline_path = dir + "/timeline.svg";
        if (outputs & CAPTURE)
            cfg.capture_path = dir + "/capture.wav";
        if (outputs & SOUND) {
            cfg.audio = cfg.audio_required = true;
            cfg.sound = device.sink();
        }
        if (outputs & DAC)
            cfg.dac_path = dir + "/dac";
        if (outputs & REPORT)
            cfg.report_path = dir + "/report";
        Machine *m = sim_create(cfg);
        sim_bind(m);
        Watched watch;  // the DAC's bytes where no DAC file has them
        if (!(outputs & DAC))
            watch.attach(m, false);
        Outcome r;
        r.status = sim_run(m, program_main, "WAV", {GetParam().engine, dir + "/song.wav"});
        r.dac = watch.dac;
        if (outputs & DAC) {
            std::string bytes = read_file(cfg.dac_path);
            r.dac.assign(bytes.begin(), bytes.end());
        }
        if (outputs & REPORT)
            r.report = read_file(cfg.report_path);
        SbCounters sb = sb_counters(m->sb.get());
        r.facts = "now " + std::to_string(m->sched.now) + ", DAC " + std::to_string(sb.dac_bytes) + ", blocks " +
                  std::to_string(sb.blocks_started) + ", IRQs " + std::to_string(sb.irq_raised) + ", speaker " +
                  std::to_string(sb_speaker(m->sb.get())) + ", BIOS ticks " + std::to_string(mem_bios_ticks(&m->mem)) +
                  ", PIC mask " + std::to_string(pic_mask(&m->pic)) + ", divisor " +
                  std::to_string(pit_divisor(m->pit.ch[0]));
        for (int v = 0; v < 256; v++)
            if (m->interrupts[v])
                r.facts += ", INT " + std::to_string(v) + " x" + std::to_string(m->interrupts[v]);
        if (outputs & SOUND) {
            EXPECT_GT(device.samples, 0u) << "live sound played";
        }
        sim_destroy(m);
        return r;
    }
};

TEST_P(ObserversOnly, EachAloneAndAllTogetherLeaveTheRunAsWithNone)
{
    ProcessResult made = run_mkwav(MKWAV_EXE, dir + "/song.wav", "len=30000 rate=11025 tone=440");
    ASSERT_EQ(made.status, 0) << made.err;
    Outcome none = run(0);
    if (GetParam().fault.kind == FAULT_NONE) {
        ASSERT_EQ(none.status, 0);
        ASSERT_EQ(none.dac.size(), 30000u);
    }
    Outcome all = run(TRACE | TIMELINE | CAPTURE | SOUND | DAC | REPORT);
    EXPECT_NE(all.report.find("\"dac_bytes\": " + std::to_string(none.dac.size()) + ","), std::string::npos)
        << all.report;
    for (unsigned alone : {0u + TRACE, 0u + TIMELINE, 0u + CAPTURE, 0u + SOUND, 0u + DAC, 0u + REPORT, ~0u}) {
        SCOPED_TRACE(alone);
        Outcome r = alone == ~0u ? all : run(alone);
        EXPECT_EQ(r.status, none.status);
        EXPECT_TRUE(r.dac == none.dac);
        EXPECT_EQ(r.facts, none.facts);
        if (alone == REPORT) {
            EXPECT_EQ(r.report, all.report);
        }
    }
}

// Each engine to its end, and stopped by a machine fault in the middle of
// the sound, where the card is brought to the run's end by the machine.
INSTANTIATE_TEST_SUITE_P(Runs, ObserversOnly,
                         testing::Values(Case{"dma", "-d", {}}, Case{"timer", "-t", {}},
                                         Case{"dma_stopped", "-d", {FAULT_READ, 3}},
                                         Case{"timer_stopped", "-t", {FAULT_READ, 3}}),
                         [](const testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

}  // namespace
