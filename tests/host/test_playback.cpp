// Both engines from start to end on the simulated PC, in this process: what
// the DAC received, what the BIOS clock did, and what is put back.
#include <string>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "sim_fixture.h"

int program_main(int argc, farptr *argv);
extern int32_t clock_tics;

namespace {

struct Played {
    int status;
    std::string out;
    std::vector<uint8_t> samples;  // the file's data chunk
};

class Playback : public SimTest {
protected:
    TempDir tmp{"wavplay"};
    const std::string &dir = tmp.path;

    Played play(const std::string &fields, bool timer, MachineConfig cfg = MachineConfig())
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
        Played p;
        p.status = sim_run(m, program_main, "WAV", args);
        p.out = m->dos.out_text;
        std::string bytes = read_file(path);
        p.samples.assign(bytes.begin() + 44, bytes.end());
        return p;
    }

    uint64_t count(const std::string &access)
    {
        uint64_t n = 0;
        for (const std::string &t : traffic())
            n += t == access;
        return n;
    }
};

struct DmaRow {
    const char *fields;
    uint16_t heap;
    uint32_t blocks;
};

TEST_F(Playback, DmaPlaysTheDataChunkOnceInOrderAndPutsEverythingBack)
{
    const DmaRow rows[] = {
        {"len=1000", 0x2A3B, 1},
        {"len=1", 0x2A3B, 1},
        {"len=100000", 0x2A3B, 3},
        {"len=300000 rate=22050", 0x2A3B, 6},
        {"len=131072 rate=44100", 0x2FFF, 3},  // 12 bytes before a page boundary, two pages, 65524 bytes
        {"len=65536 rate=8000 tone=500", 0x1000, 2},
    };
    for (const DmaRow &r : rows) {
        SCOPED_TRACE(r.fields);
        MachineConfig cfg;
        cfg.heap_seg = r.heap;
        Played p = play(r.fields, false, cfg);
        EXPECT_EQ(p.status, 0);
        EXPECT_TRUE(p.samples == watch.dac) << "the DAC did not receive exactly the data chunk";
        EXPECT_EQ(m->sb->counts.blocks_started, r.blocks);
        EXPECT_EQ(m->interrupts[0x0D], r.blocks);
        EXPECT_FALSE(m->sb->speaker);
        EXPECT_LT(m->sb->counts.max_block_gap, 100000) << "more than 0.1 ms of silence between blocks";
        EXPECT_EQ(dma_counters(&m->dma).page_wraps, 0u);
        EXPECT_EQ(m->dos.blocks.size(), 1u) << "the buffer was not released (the program's own block stays)";
        EXPECT_EQ(left_changed(m), "");
        // The BIOS clock kept its rate all along.
        uint32_t ticks = mem_bios_ticks(&m->mem) - m->bios_ticks_at_start;
        uint32_t expected = (uint32_t)((__int128)m->sched.now * PIT_HZ / 65536 / 1000000000);
        EXPECT_NEAR(ticks, expected, 1);
    }
}

TEST_F(Playback, DmaBlockGapHoldsNoConsoleOutput)
{
    MachineConfig cfg;
    cfg.heap_seg = 0x2A3B;
    play("len=100000", false, cfg);
    // Every DSP start of a block after the first comes from the handler,
    // whose lines wait in the queue until the foreground writes.
    EXPECT_GT(m->sb->counts.max_block_gap, 0);
    EXPECT_LT(m->sb->counts.max_block_gap, 100000);
}

struct TimerRow {
    uint16_t rate;
    uint8_t lo, hi;       // divisor bytes to port 0x40
    uint32_t first_call;  // tick on which the BIOS routine is first called
    int32_t left;         // clock_tics after it
};

TEST_F(Playback, TimerTicksAtTheDivisorAndFeedsTheBiosClock)
{
    const TimerRow rows[] = {
        {8000, 0x95, 0x00, 440, 24},
        {11025, 0x6C, 0x00, 607, 20},
        {22050, 0x36, 0x00, 1214, 20},
        {44100, 0x1B, 0x00, 2428, 20},
    };
    for (const TimerRow &r : rows) {
        SCOPED_TRACE(r.rate);
        for (uint32_t len : {r.first_call - 1, r.first_call}) {
            Played p = play("rate=" + std::to_string(r.rate) + " len=" + std::to_string(len), true);
            EXPECT_EQ(p.status, 0);
            EXPECT_TRUE(p.samples == watch.dac);
            EXPECT_EQ(m->interrupts[0x1C], len == r.first_call ? 1u : 0u);
            if (len == r.first_call) {
                EXPECT_EQ(clock_tics, r.left);
            }
            char lo[16], hi[16];
            snprintf(lo, sizeof lo, "OUT 0040 %02X", r.lo);
            snprintf(hi, sizeof hi, "OUT 0040 %02X", r.hi);
            std::vector<std::string> t = traffic(0x40, 0x43);
            ASSERT_EQ(t.size(), 6u);
            EXPECT_EQ(t[0], "OUT 0043 34");
            EXPECT_EQ(t[1], lo);
            EXPECT_EQ(t[2], hi);
            EXPECT_EQ(t[3], "OUT 0043 34");
            EXPECT_EQ(t[4], "OUT 0040 00");
            EXPECT_EQ(t[5], "OUT 0040 00");
            // One end of interrupt per tick: the handler's or the BIOS's.
            EXPECT_EQ(count("OUT 0020 20"), m->interrupts[8]);
            EXPECT_TRUE(m->sb->speaker);
            EXPECT_EQ(left_changed(m), "");
        }
    }
}

TEST_F(Playback, TimerKeepsTheBiosClockOverLongerSounds)
{
    for (uint16_t rate : {8000, 40000, 65535}) {
        SCOPED_TRACE(rate);
        Played p = play("rate=" + std::to_string(rate) + " len=" + std::to_string(rate * 2u), true);
        EXPECT_EQ(p.status, 0);
        EXPECT_TRUE(p.samples == watch.dac);
        // 2 s of sound at 18.2 ticks a second, whatever the divisor.
        uint32_t ticks = mem_bios_ticks(&m->mem) - m->bios_ticks_at_start;
        uint32_t played_clocks = (uint32_t)(1193181 / rate) * rate * 2u;
        EXPECT_NEAR(ticks, played_clocks / 65536, 1);
        EXPECT_EQ(left_changed(m), "");
    }
}

// A DSP whose status reads busy as DOSBox's does, on 8 of every 16 reads (a
// count, not a time), each turn of the count once at the command's status
// read and once at the sample's: timer playback sends every sample after
// its command, each byte after a status read that found the DSP ready.
TEST_F(Playback, TimerWaitsOutADspBusyOnEightReadsOfSixteen)
{
    const std::string path = dir + "/song.wav";
    ASSERT_EQ(run_mkwav(MKWAV_EXE, path, "rate=22050 len=300 tone=440").status, 0);
    std::string bytes = read_file(path);
    const std::vector<uint8_t> samples(bytes.begin() + 44, bytes.end());
    for (uint32_t first_count : {0u, 1u}) {
        SCOPED_TRACE(first_count);
        MachineConfig cfg;
        cfg.env.push_back("BLASTER=A220 I5");
        boot(cfg);
        ScriptedPorts card;
        uint32_t status_reads = first_count;
        card.read = [&](uint16_t port) -> uint8_t {
            switch (port) {
            case 0x22E:
                return 0x80;
            case 0x22A:
                return 0xAA;
            case 0x22C:
                return (status_reads++ & 8) ? 0xFF : 0x7F;
            default:
                return 0xFF;
            }
        };
        card.attach(m, 0x220, 0x22F);
        EXPECT_EQ(sim_run(m, program_main, "WAV", {"-t", path}), 0);

        std::vector<uint8_t> sent;
        std::string last_read;
        size_t busy_reads = 0;
        bool operand = false;
        for (const std::string &t : traffic(0x22C, 0x22C)) {
            if (t.compare(0, 3, "IN ") == 0) {
                last_read = t;
                busy_reads += t == "IN 022C FF";
                continue;
            }
            ASSERT_EQ(last_read, "IN 022C 7F") << "written after a busy read: " << t;
            uint8_t v = (uint8_t)std::stoul(t.substr(9), nullptr, 16);
            if (operand)
                sent.push_back(v);
            operand = !operand && v == 0x10;
        }
        EXPECT_GT(busy_reads, samples.size()) << "the DSP was busy on every fourth tick";
        EXPECT_TRUE(sent == samples);
    }
}

TEST_F(Playback, TimerPlaysOneByteOnTheFirstTick)
{
    Played p = play("rate=8000 len=1", true);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(watch.dac, p.samples);
    EXPECT_EQ(m->interrupts[8], 1u);
    EXPECT_EQ(p.out.substr(p.out.size() - 22), "Using timer playback\r\n");
}

TEST_F(Playback, MissingCardInterruptEndsWithTimeOutAndPutsEverythingBack)
{
    MachineConfig cfg;
    cfg.sb_irq = 7;  // BLASTER says 5
    Played p = play("len=20000", false, cfg);
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.out.find("No interrupt from the Sound Blaster on IRQ 5: check the I setting of BLASTER.\r\n"),
              std::string::npos);
    EXPECT_EQ(m->dma.ch[1].masked, true);
    EXPECT_FALSE(m->sb->speaker);
    EXPECT_EQ(left_changed(m), "");
}

}  // namespace
