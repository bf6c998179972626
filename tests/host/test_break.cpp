// Ctrl-C at the terminal during playback: the simulated keyboard's
// Ctrl-Break ends the playback cleanly, with the machine put back.
#include <gtest/gtest.h>

#include "../common/run_process.h"

namespace {

class BreakDuringPlayback : public testing::TestWithParam<std::string> {};

TEST_P(BreakDuringPlayback, EndsWithStatusNineAndNothingLeftChanged)
{
    std::string dir = make_temp_dir("wavbreak");
    ASSERT_EQ(std::system((std::string(MKWAV_EXE) + " " + dir + "/long.wav rate=11025 len=44100").c_str()), 0);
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
    const std::string stop = "Playback stopped by the user.\r\n";
    ASSERT_GE(r.out.size(), stop.size());
    EXPECT_EQ(r.out.substr(r.out.size() - stop.size()), stop);
    std::string report = read_file(dir + "/report.json");
    EXPECT_NE(report.find("\"vectors_changed\": []"), std::string::npos) << report;
    EXPECT_NE(report.find("\"pic_mask\": 184"), std::string::npos) << report;
    EXPECT_NE(report.find("\"pit_divisor\": 65536"), std::string::npos) << report;
    if (!timer) {  // timer playback leaves the speaker on, as at its normal end
        EXPECT_NE(report.find("\"speaker_on\": false"), std::string::npos) << report;
    }
    std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Engines, BreakDuringPlayback, testing::Values("-d", "-t"),
                         [](const testing::TestParamInfo<std::string> &i) { return i.param == "-t" ? "timer" : "dma"; });

}  // namespace
