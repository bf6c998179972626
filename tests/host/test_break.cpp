// Ctrl-C at the terminal during playback: the simulated keyboard's
// Ctrl-Break ends the playback cleanly, with the machine put back.
#include <gtest/gtest.h>

#include "../common/machine_checks.h"
#include "../common/run_process.h"

namespace {

const std::string STOPPED = "Playback stopped by the user.\r\n";

// The report of a run that a break ended: vectors, PIC mask, timer, DMA
// channel 1's mask and the card's speaker as they were.
void expect_put_back(const std::string &report, bool timer)
{
    EXPECT_EQ(report_left_changed(report), "") << report;
    if (!timer) {  // timer playback leaves the speaker on, as at its normal end
        EXPECT_NE(report.find("\"speaker_on\": false"), std::string::npos) << report;
    }
}

class BreakDuringPlayback : public testing::TestWithParam<std::string> {};

TEST_P(BreakDuringPlayback, EndsWithStatusNineAndNothingLeftChanged)
{
    TempDir tmp{"wavbreak"};
    const std::string &dir = tmp.path;
    ASSERT_EQ(run_mkwav(MKWAV_EXE, dir + "/long.wav", "rate=11025 len=44100").status, 0);
    std::vector<std::string> env = {"BLASTER=A220 I5", "PCSIM_AUDIO=none", "PCSIM_SPEED=realtime",
                                    "PCSIM_REPORT=" + dir + "/report.json"};
    std::vector<std::string> args;
    bool timer = GetParam() == "-t";
    if (timer)
        args.push_back("-t");
    else
        args.push_back("-d");
    args.push_back("long.wav");
    ProcessResult r = run_process(WAV_EXE, args, env, "", dir, 700);
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    ASSERT_GE(r.out.size(), STOPPED.size());
    EXPECT_EQ(r.out.substr(r.out.size() - STOPPED.size()), STOPPED);
    expect_put_back(read_file(dir + "/report.json"), timer);
}

INSTANTIATE_TEST_SUITE_P(Engines, BreakDuringPlayback, testing::Values("-d", "-t"),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param == "-t" ? "timer" : "dma"; });

// While DMA playback runs in the background the program waits a second at a
// time; a break in the middle of a wait ends the run then, not when the
// second is over. Simulated times, so exact: the run ends within 5 ms of T.
TEST(BreakDuringDmaWait, EndsTheRunAtOnce)
{
    TempDir tmp{"wavbreak"};
    const std::string &dir = tmp.path;
    // Two blocks at 8000 Hz: 8.2 s and 1.8 s.
    ASSERT_EQ(run_mkwav(MKWAV_EXE, dir + "/ten.wav", "rate=8000 len=80000").status, 0);
    for (long long t : {1500000000LL, 4250000000LL, 8900000000LL}) {
        SCOPED_TRACE("break@" + std::to_string(t));
        std::vector<std::string> env = {"BLASTER=A220 I5", "PCSIM_AUDIO=none", "PCSIM_FAULT=break@" + std::to_string(t),
                                        "PCSIM_REPORT=" + dir + "/report.json"};
        ProcessResult r = run_process(WAV_EXE, {"ten.wav"}, env, "", dir);
        EXPECT_EQ(r.status, 9) << r.out << r.err;
        ASSERT_GE(r.out.size(), STOPPED.size());
        EXPECT_EQ(r.out.substr(r.out.size() - STOPPED.size()), STOPPED);
        std::string report = read_file(dir + "/report.json");
        std::optional<long long> elapsed = report_number(report, "elapsed_us");
        ASSERT_TRUE(elapsed) << report;
        long long elapsed_us = *elapsed;
        EXPECT_GE(elapsed_us, t / 1000);
        EXPECT_LT(elapsed_us, t / 1000 + 5000) << "the break waited for the end of the program's delay";
        expect_put_back(report, false);
    }
}

}  // namespace
