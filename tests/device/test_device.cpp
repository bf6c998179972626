// build/wav as a user runs it, with a sound device: SDL's disk driver
// stands for the card and writes what it is given to a file, in real time;
// the built-in program and WAV.COM on the CPU core (./play --com).
// That file holds the capture of the same run, sample for sample, with
// nothing but silence before and after it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../common/live_sound.h"
#include "../common/run_process.h"

namespace {

// The device is opened for 44100 Hz signed 16-bit mono in the host's byte
// order, with no change allowed, and the disk driver writes its buffers
// as they are: raw samples of that format. The capture is a WAV of the
// same format after its 44-byte header.
std::vector<int16_t> samples(const std::string &bytes, size_t skip)
{
    std::vector<int16_t> s((bytes.size() - skip) / 2);
    std::memcpy(s.data(), bytes.data() + skip, s.size() * 2);
    return s;
}

struct Row {
    const char *engine, *fields;
    double seconds;  // of sound, at the card's rate
    int blocks;      // DMA blocks
    bool com;        // WAV.COM on the CPU core
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.engine << " " << r.fields;
}

class Device : public testing::TestWithParam<Row> {};

TEST_P(Device, PlaysTheCaptureInRealTime)
{
    const Row &r = GetParam();
    TempDir tmp{"wavdev"};
    const std::string &dir = tmp.path;
    ASSERT_EQ(run_mkwav(MKWAV_EXE, dir + "/song.wav", r.fields).status, 0);
    std::vector<std::string> env = {"BLASTER=A220 I5", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/dev.raw",
                                    "PCSIM_CAPTURE=" + dir + "/cap.wav", "PCSIM_REPORT=" + dir + "/r.json"};
    if (r.com)
        env.push_back(std::string("PCSIM_PROGRAM=") + WAVCOM_FILE);
    double start = wall_seconds();
    ProcessResult p = run_process(WAV_EXE, {r.engine, "song.wav"}, env, "", dir);
    double took = wall_seconds() - start;
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_NE(read_file(dir + "/r.json").find("\"dma_blocks\": " + std::to_string(r.blocks) + ","), std::string::npos);
    std::vector<int16_t> dev = samples(read_file(dir + "/dev.raw"), 0);
    std::vector<int16_t> cap = sounding_samples(samples(read_file(dir + "/cap.wav"), 44));
    ASSERT_GE(cap.size(), (size_t)(0.99 * r.seconds * 44100)) << "the capture does not hold the file";
    std::vector<int16_t> heard = sounding_samples(dev);
    size_t n = std::min(heard.size(), cap.size()), differ = 0;
    while (differ < n && heard[differ] == cap[differ])
        differ++;
    EXPECT_EQ(differ, cap.size()) << "the device's sound leaves the capture at " << differ / 44100.0 << " s of "
                                  << cap.size() / 44100.0 << " s";
    EXPECT_EQ(heard.size(), cap.size()) << "the device got more than the capture";
    // Paced by the device: the run lasts as long as its sound, plus the
    // device's lead and its last buffers.
    printf("device: %.3f s of sound, %.3f s heard, run took %.3f s\n", cap.size() / 44100.0, heard.size() / 44100.0,
           took);
    EXPECT_GE(took, cap.size() / 44100.0);
    EXPECT_LT(took, cap.size() / 44100.0 + 1.5);
}

INSTANTIATE_TEST_SUITE_P(Engines, Device,
                         testing::Values(Row{"-d", "rate=40000 len=80000 tone=440", 2.0, 2,
                                             false},  // two DMA blocks: a 64 KB page is crossed
                                         Row{"-t", "rate=11025 len=22050 tone=440", 2.0, 0, false},
                                         Row{"-d", "rate=40000 len=80000 tone=440", 2.0, 2, true},
                                         Row{"-t", "rate=11025 len=22050 tone=440", 2.0, 0, true}),
                         [](const testing::TestParamInfo<Row> &i) {
                             return std::string(std::string(i.param.engine) == "-t" ? "timer" : "dma") +
                                    (i.param.com ? "_wavcom" : "");
                         });

}  // namespace
