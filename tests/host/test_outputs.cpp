// What build/wav lets a user see and hear: the DAC bytes, a capture of the
// card's output, the trace and the closing report, each checked against the
// file that was played.
#include <gtest/gtest.h>

#include <cstring>

#include "../common/run_process.h"

namespace {

class Outputs : public testing::Test {
protected:
    TempDir tmp{"wavout"};
    const std::string &dir = tmp.path;

    std::string make(const std::string &fields)
    {
        ProcessResult made = run_mkwav(MKWAV_EXE, dir + "/song.wav", fields);
        EXPECT_EQ(made.status, 0) << "mkwav " << fields << ": " << made.err;
        return read_file(dir + "/song.wav").substr(44);
    }
    ProcessResult run(const std::vector<std::string> &args, std::vector<std::string> env)
    {
        env.push_back("BLASTER=A220 I5");
        env.push_back("PCSIM_AUDIO=none");
        return run_process(WAV_EXE, args, env, "", dir);
    }
};

int16_t sample_at(const std::string &wav, size_t i)
{
    int16_t v;
    std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
    return v;
}

TEST_F(Outputs, DacFileHoldsTheDataChunkForBothEngines)
{
    std::string data = make("len=70000 rate=22050");
    for (const char *engine : {"-d", "-t"}) {
        ProcessResult r = run({engine, "song.wav"}, {"PCSIM_DAC=" + dir + "/dac.bin"});
        EXPECT_EQ(r.status, 0) << engine;
        EXPECT_TRUE(read_file(dir + "/dac.bin") == data) << engine;
    }
}

TEST_F(Outputs, CaptureHoldsTheLevelBetweenSamplesAndSilenceWithTheSpeakerOff)
{
    // 1000 Hz square wave at 11025 Hz: levels +100 and -100 around 0x80.
    std::string data = make("len=11025 rate=11025 square=1000 amp=100");
    ProcessResult r = run({"song.wav"}, {"PCSIM_CAPTURE=" + dir + "/cap.wav", "PCSIM_REPORT=" + dir + "/r.json"});
    ASSERT_EQ(r.status, 0);
    std::string cap = read_file(dir + "/cap.wav");
    ASSERT_GT(cap.size(), 44u);
    EXPECT_EQ(cap.substr(0, 4), "RIFF");
    EXPECT_EQ(cap.substr(8, 8), "WAVEfmt ");
    uint32_t rate;
    std::memcpy(&rate, cap.data() + 24, 4);
    EXPECT_EQ(rate, 44100u);
    size_t n = (cap.size() - 44) / 2;
    size_t loud = 0, other = 0, flips = 0;
    for (size_t i = 0; i < n; i++) {
        int16_t v = sample_at(cap, i);
        if (v == 100 * 256 || v == -100 * 256)
            loud++;
        else if (v != 0)
            other++;
        if (i > 0 && v != 0 && sample_at(cap, i - 1) != 0 && v != sample_at(cap, i - 1))
            flips++;
    }
    EXPECT_EQ(other, 0u) << "levels other than the file's two";
    size_t data_flips = 0;
    for (size_t i = 1; i < data.size(); i++)
        data_flips += data[i] != data[i - 1];
    EXPECT_EQ(flips, data_flips) << "every change of level in the file, and no other";
    // The block plays at 1000000/90 Hz: 11025 bytes last 0.992 s; the last
    // level holds until the speaker goes off, less than a second later.
    EXPECT_GE((double)loud / 44100, 11025 * 90e-6);
    EXPECT_LT((double)loud / 44100, 11025 * 90e-6 + 1.0);
    // Before the speaker is on, and after it is off, the card is silent.
    EXPECT_EQ(sample_at(cap, 0), 0);
    EXPECT_EQ(sample_at(cap, n - 1), 0);
}

TEST_F(Outputs, TraceShowsTheProgramsPortTrafficInTimeOrder)
{
    make("len=100 rate=8000");
    // The buffer in page 1 of the DMA controller's 64 KB pages.
    ProcessResult r = run({"song.wav"}, {"PCSIM_TRACE=" + dir + "/t.txt", "PCSIM_HEAP=1000"});
    ASSERT_EQ(r.status, 0);
    std::string t = read_file(dir + "/t.txt");
    // The DSP reset, the first block's DMA programming and DSP command, the
    // interrupt that ends it.
    for (const char *line : {" OUT 0226 01  DSP reset: held\n", " OUT 0226 00  DSP reset: released\n",
                             " IN 022E FF  DSP data status and 8-bit IRQ acknowledge: a byte waits\n", " IN 022A AA  DSP read data: AAh\n",
                             " OUT 000A 05  DMA mask: channel 1 masked\n", " OUT 000B 49  DMA mode: channel 1 ",
                             " OUT 0083 01  DMA page: channel 1 page 01h\n",
                             " OUT 022C 14  DSP command 14h: 8-bit single-cycle DMA output\n", " INT 0D IRQ ",
                             " VECTOR 0D "})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    long long last = -1;
    size_t pos = 0;
    while (pos < t.size()) {
        long long ts = std::atoll(t.c_str() + pos);
        EXPECT_GE(ts, last) << "out of time order at byte " << pos;
        last = ts;
        pos = t.find('\n', pos) + 1;
        if (pos == 0)
            break;
    }
}

TEST_F(Outputs, ReportSaysWhatTheProgramLeftChanged)
{
    make("len=30000 rate=11025");
    ProcessResult r = run({"-t", "song.wav"}, {"PCSIM_REPORT=" + dir + "/r.json"});
    ASSERT_EQ(r.status, 0);
    std::string j = read_file(dir + "/r.json");
    for (const char *field : {"\"exit_status\": 0,", "\"vectors_changed\": [],", "\"pic_mask\": 184,",
                              "\"pic_mask_at_start\": 184,", "\"pit_divisor\": 65536,", "\"speaker_on\": true,",
                              "\"dma_blocks\": 0,", "\"dac_bytes\": 30000,", "\"elapsed_us\": ", "\"bios_ticks\": ",
                              "\"interrupts\": {\"08\": ", "\"max_block_gap_us\": 0,"})
        EXPECT_NE(j.find(field), std::string::npos) << field << "\n" << j;
}

TEST_F(Outputs, WrongMachineSettingIsOnePcsimLine)
{
    make("len=10");
    struct Row { const char *setting, *line; };
    for (Row row : {Row{"PCSIM_CARD=B220", "pcsim: PCSIM_CARD=B220: expected a text like \"A220 I5\" (T3, T4 or T6 for the type), or \"none\"\n"},
                    Row{"PCSIM_CARD=A220 I5 T5", "pcsim: PCSIM_CARD=A220 I5 T5: expected a text like \"A220 I5\" (T3, T4 or T6 for the type), or \"none\"\n"},
                    Row{"PCSIM_TRACE_TICKS=some", "pcsim: PCSIM_TRACE_TICKS=some: expected all, or how many timer ticks to trace in full\n"},
                    Row{"PCSIM_HEAP=zz", "pcsim: PCSIM_HEAP=zz: expected a hexadecimal segment from 0471 up, above the program\n"},
                    Row{"PCSIM_SPEED=fast", "pcsim: PCSIM_SPEED=fast: expected realtime or max\n"},
                    Row{"PCSIM_COLOUR=red", "pcsim: PCSIM_COLOUR=red: no such setting of the simulated PC\n"}}) {
        ProcessResult r = run({"song.wav"}, {row.setting});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, row.line);
        EXPECT_EQ(r.out, "");
    }
}

// An output that cannot be written (a full disk) is one "pcsim: " line
// each; the run goes on and ends with the program's status.
TEST_F(Outputs, UnwritableOutputIsOneLineAndTheRunGoesOn)
{
    make("len=100");
    for (const char *what : {"trace", "DAC", "capture", "report", "timeline"}) {
        std::string setting = std::string("PCSIM_") + what;
        for (char &c : setting)
            c = (char)toupper((unsigned char)c);
        ProcessResult r = run({"song.wav"}, {setting + "=/dev/full"});
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, std::string("pcsim: cannot write the ") + what + " file /dev/full\n");
    }
}

}  // namespace
