// The largest data chunk each program loads on the simulated PC with its
// default memory, found by loading files of every size a bisection tries:
// the built-in program and WAV.COM on the CPU core. docs/playback.md gives
// these figures beside DOSBox's (from bench_dos).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/run_process.h"

namespace {

const uint32_t BUILT_IN_LARGEST = 644796;
const uint32_t WAVCOM_LARGEST = 634988;

// Whether the program takes a data chunk of len bytes: it is past its
// allocation when a break ends it a second into the run.
bool loads(const std::string &dir, uint32_t len, bool com)
{
    std::string wav = dir + "/L.WAV";
    EXPECT_EQ(run_mkwav(MKWAV_EXE, wav, "rate=44100 len=" + std::to_string(len)).status, 0);
    std::vector<std::string> env = {"PCSIM_AUDIO=none", "BLASTER=A220 I5 D1 H5 T6", "PCSIM_FAULT=break@1000000000"};
    if (com)
        env.push_back(std::string("PCSIM_PROGRAM=") + WAVCOM_FILE);
    ProcessResult r = run_process(WAV_EXE, {"L.WAV"}, env, "", dir);
    return r.out.find("Not enough memory for fx data") == std::string::npos;
}

uint32_t largest(bool com)
{
    TempDir tmp{"largest"};
    uint32_t holds = 1 << 19, fails = 1 << 20;  // 512 KB loads, 1 MB cannot
    EXPECT_TRUE(loads(tmp.path, holds, com));
    while (fails - holds > 1) {
        uint32_t mid = holds + (fails - holds) / 2;
        (loads(tmp.path, mid, com) ? holds : fails) = mid;
    }
    return holds;
}

TEST(LargestFile, IsWhatTheDefaultMemoryHolds)
{
    EXPECT_EQ(largest(false), BUILT_IN_LARGEST) << "the built-in program";
    EXPECT_EQ(largest(true), WAVCOM_LARGEST) << "WAV.COM on the CPU core";
}

}  // namespace
