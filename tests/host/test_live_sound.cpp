// Live sound in this process, through a sound sink that stands for the
// host's device: it gets exactly the samples of the capture made with no
// sound at all, whatever the engine, rate and length; Ctrl-C still ends the
// playback and the play-out at once.
#include <signal.h>

#include <string>
#include <vector>

#include "../common/live_sound.h"
#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "sim_fixture.h"

int program_main(int argc, farptr *argv);

namespace {

// A device that plays at once (or never) and can press Ctrl-C after it has
// been given press_after samples.
struct Device {
    std::vector<int16_t> got;
    bool plays = true;
    size_t press_after = SIZE_MAX;
    size_t pressed_at = SIZE_MAX;
    int opened = 0, closed = 0;
    bool closed_played = false;

    static bool open(void *c, std::string *) { return ++static_cast<Device *>(c)->opened > 0; }
    static void write(void *c, const int16_t *s, size_t n)
    {
        Device *d = static_cast<Device *>(c);
        d->got.insert(d->got.end(), s, s + n);
        if (d->pressed_at == SIZE_MAX && d->got.size() >= d->press_after) {
            d->pressed_at = d->got.size();
            sim_host.break_pending = 1;
        }
    }
    static size_t queued(void *c)
    {
        Device *d = static_cast<Device *>(c);
        return d->plays ? 0 : d->got.size();
    }
    static void close(void *c, bool played)
    {
        Device *d = static_cast<Device *>(c);
        d->closed++;
        d->closed_played = played;
    }
    SoundSink sink() { return SoundSink{open, write, queued, close, this}; }
};

class LiveSound : public SimTest {
protected:
    TempDir tmp{"wavlive"};
    const std::string &dir = tmp.path;
    void TearDown() override
    {
        sim_host.break_pending = 0;
        SimTest::TearDown();
    }

    // Plays song.wav (made from fields) with the engine; returns the status.
    int play(const std::string &fields, bool timer, MachineConfig cfg)
    {
        std::string path = dir + "/song.wav";
        ProcessResult made = run_mkwav(MKWAV_EXE, path, fields);
        if (made.status != 0)
            ADD_FAILURE() << "mkwav " << path << " " << fields << ": " << made.err;
        cfg.env.push_back("BLASTER=A220 I5");
        boot(cfg);
        std::vector<std::string> args;
        if (timer)
            args.push_back("-t");
        args.push_back(path);
        return sim_run(m, program_main, "WAV", args);
    }
    // The samples of a capture file, after its header.
    std::vector<int16_t> capture(const std::string &name)
    {
        std::string b = read_file(dir + "/" + name);
        std::vector<int16_t> s(b.size() > 44 ? (b.size() - 44) / 2 : 0);
        for (size_t i = 0; i < s.size(); i++)
            s[i] = (int16_t)((uint8_t)b[44 + 2 * i] | (uint8_t)b[45 + 2 * i] << 8);
        return s;
    }
    // The capture of a run with no live sound.
    std::vector<int16_t> silent_capture(const std::string &fields, bool timer)
    {
        MachineConfig cfg;
        cfg.capture_path = dir + "/cap.wav";
        EXPECT_EQ(play(fields, timer, cfg), 0);
        return capture("cap.wav");
    }
    // A run with live sound to the device, paced by it, and its capture
    // in live.wav.
    int live(const std::string &fields, bool timer, Device *d, bool max_speed = false)
    {
        MachineConfig cfg;
        cfg.capture_path = dir + "/live.wav";
        cfg.audio = true;
        cfg.sound = d->sink();
        cfg.max_speed = max_speed;
        return play(fields, timer, cfg);
    }
};

struct Row {
    bool timer;
    unsigned rate, len;
};

TEST_F(LiveSound, DeviceGetsExactlyTheCaptureMadeWithoutSound)
{
    const Row rows[] = {
        {false, 3892, 3891},                             // the lowest DMA rate, one block of odd length
        {false, 11025, 100001},                          // three blocks, cut at 64 KB pages
        {false, 22050, 65537},  {false, 45454, 140001},  // the highest rate, three blocks
        {true, 19, 39},                                  // the lowest timer rate
        {true, 3892, 3891},     {true, 11025, 22051},   {true, 45454, 90909},
    };
    for (const Row &r : rows) {
        std::string fields = "rate=" + std::to_string(r.rate) + " len=" + std::to_string(r.len) +
                             " square=" + std::to_string(r.rate > 100 ? 440 : 3);
        SCOPED_TRACE((r.timer ? "timer " : "DMA ") + fields);
        std::vector<int16_t> quiet = silent_capture(fields, r.timer);
        Device d;
        ASSERT_EQ(live(fields, r.timer, &d), 0);
        EXPECT_EQ(d.opened, 1);
        EXPECT_EQ(d.closed, 1);
        EXPECT_TRUE(d.closed_played);
        EXPECT_TRUE(d.got == capture("live.wav")) << "the device and the capture of the same run differ";
        ASSERT_TRUE(d.got == quiet) << "live sound changed what was played: " << d.got.size() << " samples, "
                                    << sounding(d.got).size() << " sounding, against " << quiet.size() << " and "
                                    << sounding(quiet).size();
        // The whole file sounded (the card plays at its own rate, within 3 %).
        EXPECT_GE(sounding(quiet).size(), (size_t)(0.97 * r.len / r.rate * 44100)) << "the capture is not the file";
    }
}

TEST_F(LiveSound, CtrlCEndsPlaybackAtOnceAndPutsTheMachineBack)
{
    for (bool timer : {false, true}) {
        SCOPED_TRACE(timer ? "timer" : "DMA");
        Device d;
        d.press_after = 44100 / 2;
        ASSERT_EQ(live("rate=11025 len=55125 tone=440", timer, &d), 9);
        ASSERT_NE(d.pressed_at, SIZE_MAX);
        EXPECT_TRUE(d.got == capture("live.wav"));
        // The program looks for Ctrl-C at every tick (timer) or once a
        // second (DMA); the card is silent once it has stopped.
        EXPECT_LT(sounding(d.got).end, d.pressed_at + (timer ? 44100 / 100 : 44100 * 11 / 10));
        EXPECT_EQ(left_changed(m), "");
        EXPECT_FALSE(sb_running(m->sb.get()));
    }
}

TEST_F(LiveSound, CtrlCEndsThePlayOutAtOnce)
{
    // At full speed the machine ends first and the device plays out after;
    // this one never plays, and Ctrl-C comes once it has everything.
    size_t samples = silent_capture("rate=11025 len=22050", false).size();
    Device d;
    d.plays = false;
    d.press_after = samples;
    double start = wall_seconds();
    EXPECT_EQ(live("rate=11025 len=22050", false, &d, true), 0);
    EXPECT_LT(wall_seconds() - start, 1.0);
    EXPECT_EQ(d.closed, 1);
    EXPECT_FALSE(d.closed_played);
    EXPECT_TRUE(d.got == capture("live.wav"));
}

TEST_F(LiveSound, AtFullSpeedTheDeviceIsNeverGivenMoreThanTenSecondsAhead)
{
    // 15 s of sound to a device that never plays: the machine stops once
    // it is 10 s (and a window) ahead, finds the device stuck after 2 s,
    // and plays on without it.
    Device d;
    d.plays = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(live("rate=8000 len=120000", false, &d, true), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "pcsim: the sound device stopped playing; playing on without sound\n");
    EXPECT_GT(d.got.size(), (size_t)44100 * 10);
    EXPECT_LE(d.got.size(), (size_t)44100 * 10 + 16384);
    EXPECT_EQ(d.closed, 1);
    EXPECT_FALSE(d.closed_played);
    EXPECT_GT(capture("live.wav").size(), (size_t)44100 * 15) << "the capture goes on without the device";
}

}  // namespace
