// Port-level tests of the Sound Blaster DSP model.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "event_log.h"
#include "sbdsp.h"

namespace {

const uint16_t BASE = 0x220;
const simtime US = 1000;
const simtime MS = 1000000;

// DMA channel 1 as the DSP sees it: bytes of a pattern, optionally fewer
// than asked for once `limit` bytes have gone.
struct FakeChannel {
    size_t pos = 0;
    size_t limit = SIZE_MAX;
    size_t terminal_count_at = SIZE_MAX;  // the channel's count ends after this many bytes
    std::vector<uint32_t> requests;
    static uint8_t byte(size_t k) { return (uint8_t)(k * 13 + 5); }
    static uint32_t fetch(void *ctx, uint8_t *dst, uint32_t n, bool *tc)
    {
        FakeChannel *c = static_cast<FakeChannel *>(ctx);
        c->requests.push_back(n);
        uint32_t got = 0;
        while (got < n && c->pos < c->limit && c->pos < c->terminal_count_at)
            dst[got++] = byte(c->pos++);
        *tc = c->pos == c->terminal_count_at;
        if (*tc)
            c->terminal_count_at = SIZE_MAX;  // it goes on as if auto-initialised
        return got;
    }
};

struct Outputs {
    const simtime *now;
    std::vector<std::pair<simtime, uint8_t>> dac;
    std::vector<std::pair<simtime, bool>> speaker;
    std::vector<std::pair<simtime, bool>> irq;
    EventLog log;
    static void on_dac(void *ctx, simtime t, uint8_t v) { static_cast<Outputs *>(ctx)->dac.push_back({t, v}); }
    static void on_speaker(void *ctx, simtime t, bool on) { static_cast<Outputs *>(ctx)->speaker.push_back({t, on}); }
    static void on_irq(void *ctx, int, bool level)
    {
        Outputs *o = static_cast<Outputs *>(ctx);
        o->irq.push_back({*o->now, level});
    }
    int count(const std::string &prefix) const { return log.count(prefix); }
    std::vector<SimEvent> block_ends() const
    {
        std::vector<SimEvent> ends;
        for (const SimEvent &e : log.events)
            if (e.kind == EV_DSP_BLOCK_END)
                ends.push_back(e);
        return ends;
    }
};

class Dsp : public ::testing::Test {
protected:
    SbDsp dsp;
    simtime now = 0;
    FakeChannel channel;
    Outputs outputs{&now, {}, {}, {}, {}};

    void SetUp() override { init(true); }
    void init(bool with_dac)
    {
        SbHooks h{};
        h.irq = IrqLine{&Outputs::on_irq, &outputs, 5};
        h.dma_fetch = &FakeChannel::fetch;
        h.dma_ctx = &channel;
        h.dac = with_dac ? &Outputs::on_dac : nullptr;
        h.speaker = &Outputs::on_speaker;
        h.out_ctx = &outputs;
        h.ev = outputs.log.sink();
        sb_init(&dsp, BASE, h);
    }

    void out(uint16_t offset, uint8_t v) { sb_write(&dsp, BASE + offset, v, now); }
    uint8_t in(uint16_t offset) { return sb_read(&dsp, BASE + offset, now); }
    // The driver's WriteDSP: poll base+0xC until bit 7 clears (a poll costs
    // 100 ns here), then write. Returns the number of status reads.
    int write_dsp(uint8_t v)
    {
        int reads = 1;
        while (in(0xC) & 0x80) {
            now += 100;
            reads++;
        }
        out(0xC, v);
        return reads;
    }
    void write_dsp(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            write_dsp(b);
    }
    // The driver's ResetDSP with the given waits; returns its result.
    int reset_dsp(simtime hold, simtime wait)
    {
        out(0x6, 1);
        now += hold;
        out(0x6, 0);
        now += wait;
        if (!(in(0xE) & 0x80))
            return 1;
        return in(0xA) == 0xAA ? 0 : 1;
    }
    // Moves the clock to the DSP's next event and runs it there.
    simtime run_to_next_event()
    {
        now = sb_next_event(&dsp, now);
        sb_run(&dsp, now);
        return now;
    }
    // 0x40 tc, then 0x14 with count; returns the time of the last byte written: the block start.
    simtime start_block(uint8_t tc, uint16_t count)
    {
        write_dsp({0x40, tc, 0x14, (uint8_t)count});
        write_dsp((uint8_t)(count >> 8));
        return now;
    }
};

TEST_F(Dsp, ResetAnswersAaAbout100MicrosecondsAfterItEnds)
{
    out(0x6, 1);
    now += 10 * US;
    out(0x6, 0);
    simtime end = now;
    now = end + SB_RESET_ANSWER_NS - 1;
    EXPECT_EQ(in(0xE), 0x7F);  // no answer yet
    now = end + SB_RESET_ANSWER_NS;
    EXPECT_EQ(in(0xE), 0xFF);
    EXPECT_EQ(in(0xA), 0xAA);
    EXPECT_EQ(in(0xE), 0x7F);  // taken
    EXPECT_EQ(sb_counters(&dsp).resets, 1u);
    EXPECT_EQ(outputs.count("DSP RESET held=10000ns"), 1);
}

TEST_F(Dsp, DriverResetSucceedsOnlyWithALongEnoughPulseAndWait)
{
    struct Case {
        const char *name;
        simtime hold, wait;
        int result;
    };
    const Case cases[] = {
        {"the program's 10 ms waits", 10 * MS, 10 * MS, 0},
        {"shortest pulse", SB_RESET_MIN_HOLD_NS, SB_RESET_ANSWER_NS, 0},
        {"pulse too brief", SB_RESET_MIN_HOLD_NS - 1, 10 * MS, 1},
        {"read too early", 10 * MS, SB_RESET_ANSWER_NS - 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        now = 0;
        outputs.log.clear();
        init(true);
        EXPECT_EQ(reset_dsp(c.hold, c.wait), c.result);
    }
}

TEST_F(Dsp, TooBriefResetIsNotedAndLeavesTheDspRunning)
{
    start_block(0x9C, 9);  // 10 bytes, 100 us each
    write_dsp(0xD1);
    now += 50 * US;
    out(0x6, 1);
    now += 2 * US;
    out(0x6, 0);
    EXPECT_EQ(sb_counters(&dsp).short_resets, 1u);
    EXPECT_EQ(outputs.count("DSP RESET too-short held=2000ns"), 1);
    EXPECT_TRUE(dsp.speaker);
    EXPECT_EQ(run_to_next_event(), outputs.dac.front().first + 1000 * US);
    EXPECT_EQ(sb_counters(&dsp).blocks_ended, 1u);
}

TEST_F(Dsp, ResetStopsTheBlockDropsAPartCommandAndSwitchesTheSpeakerOff)
{
    write_dsp(0xD1);
    start_block(0x9C, 99);  // 100 bytes, 100 us each
    write_dsp(0x40);        // operand never sent
    now += 1 * MS;
    EXPECT_EQ(reset_dsp(1 * MS, 200 * US), 0);
    // Bytes 0..10 were due before the held reset stopped the DSP.
    EXPECT_EQ(outputs.dac.size(), 11u);
    EXPECT_EQ(outputs.count("DSP RESET held=1000000ns dma-stopped byte=11/100"), 1);
    EXPECT_EQ(sb_next_event(&dsp, now), SIM_NEVER);
    EXPECT_FALSE(dsp.speaker);
    EXPECT_EQ(outputs.speaker.back().second, false);
    write_dsp(0xA6);  // a command byte again, not the 0x40's operand
    EXPECT_EQ(outputs.count("DSP UNKNOWN-COMMAND a6"), 1);
    EXPECT_EQ(sb_counters(&dsp).blocks_ended, 0u);
    EXPECT_TRUE(outputs.irq.empty());
}

TEST_F(Dsp, StatusShowsBusyForAFixedTimeAfterEachByte)
{
    EXPECT_EQ(in(0xC), 0x7F);
    out(0xC, 0xD1);
    simtime t = now;
    now = t + SB_BUSY_NS - 1;
    EXPECT_EQ(in(0xC), 0xFF);
    now = t + SB_BUSY_NS;
    EXPECT_EQ(in(0xC), 0x7F);
    // A driver that waits needs several status reads for the next byte.
    out(0xC, 0xD3);
    EXPECT_EQ(write_dsp(0xD1), 1 + (int)(SB_BUSY_NS / 100));
    EXPECT_EQ(sb_counters(&dsp).lost_writes, 0u);
}

TEST_F(Dsp, ByteWrittenWhileBusyIsLostAndNoted)
{
    out(0xC, 0xD1);
    now += SB_BUSY_NS / 2;
    out(0xC, 0xD3);
    EXPECT_TRUE(dsp.speaker);
    EXPECT_EQ(sb_counters(&dsp).lost_writes, 1u);
    EXPECT_EQ(outputs.count("DSP WRITE-LOST d3 busy"), 1);
}

TEST_F(Dsp, DmaBlockPlaysEachByteAtItsTimeAndInterruptsAtTheExactEnd)
{
    simtime start = start_block(0xA6, 0xDCAF);  // 90 us per byte, 56496 bytes
    const simtime end = start + 56496 * 90 * US;
    EXPECT_EQ(sb_next_event(&dsp, now), end);
    now = end - 1;
    sb_run(&dsp, now);
    EXPECT_TRUE(outputs.irq.empty());
    EXPECT_EQ(sb_next_event(&dsp, now), end);
    EXPECT_EQ(run_to_next_event(), end);
    EXPECT_EQ((std::vector<std::pair<simtime, bool>>{{end, true}}), outputs.irq);
    ASSERT_EQ(outputs.dac.size(), 56496u);
    for (size_t k = 0; k < outputs.dac.size(); k++) {
        ASSERT_EQ(outputs.dac[k].first, start + (simtime)k * 90 * US) << k;
        ASSERT_EQ(outputs.dac[k].second, FakeChannel::byte(k)) << k;
    }
    EXPECT_EQ(sb_counters(&dsp).blocks_started, 1u);
    EXPECT_EQ(sb_counters(&dsp).blocks_ended, 1u);
    EXPECT_EQ(sb_counters(&dsp).irq_raised, 1u);
    EXPECT_EQ(sb_counters(&dsp).dac_bytes, 56496u);
    EXPECT_EQ(sb_next_event(&dsp, now), SIM_NEVER);
    EXPECT_EQ(outputs.count("DSP RATE tc=a6 11111Hz"), 1);
    EXPECT_EQ(outputs.count("DSP DMA-START count=dcaf bytes=56496"), 1);
    EXPECT_EQ(outputs.count("DSP BLOCK-END bytes=56496"), 1);
}

// The block's end says whether the channel reached its terminal count
// with the block's bytes: a driver's channel programmed for the block
// does; one programmed for more does not.
TEST_F(Dsp, BlockEndTellsWhetherTheChannelReachedItsTerminalCount)
{
    channel.terminal_count_at = 10;
    start_block(0xA6, 9);  // 10 bytes: the channel's count ends with them
    run_to_next_event();
    start_block(0xA6, 9);  // 10 more from a channel that goes on
    run_to_next_event();
    std::vector<SimEvent> ends = outputs.block_ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].dsp_end.terminal_count);
    EXPECT_FALSE(ends[1].dsp_end.terminal_count);
    EXPECT_EQ(ends[0].dsp_end.irq, 5);
}

TEST_F(Dsp, BlockTimingFollowsTheTimeConstant)
{
    struct Case {
        uint8_t tc;
        uint16_t count;
        simtime period;
    };
    const Case cases[] = {
        {0x83, 0, 125 * US}, {0xD3, 999, 45 * US}, {0xEA, 0xFFFF, 22 * US}, {0xFF, 9, 1 * US}, {0x00, 1, 256 * US}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tc);
        now = 0;
        channel = FakeChannel{};
        init(false);
        simtime start = start_block(c.tc, c.count);
        EXPECT_EQ(run_to_next_event(), start + (c.count + 1) * c.period);
        EXPECT_EQ(sb_counters(&dsp).blocks_ended, 1u);
        EXPECT_EQ(channel.pos, c.count + 1u);
    }
}

TEST_F(Dsp, WithoutADacHookBytesAreFetchedInRuns)
{
    init(false);
    start_block(0xEA, 0xFFFF);
    run_to_next_event();
    EXPECT_EQ(channel.pos, 65536u);
    // Byte 0 at the start, then the rest in chunks: no per-byte fetching.
    EXPECT_LE(channel.requests.size(), 2 + 65536 / SB_FETCH_CHUNK);
    EXPECT_EQ(dsp.dac_value, FakeChannel::byte(65535));
}

TEST_F(Dsp, ReadingDataAvailableAcknowledgesTheInterrupt)
{
    start_block(0xA6, 9);
    simtime end = run_to_next_event();
    now += 5 * US;
    EXPECT_EQ(in(0xC), 0x7F);  // status reads do not acknowledge
    EXPECT_EQ(in(0xE), 0x7F);
    EXPECT_EQ(in(0xE), 0x7F);
    EXPECT_EQ((std::vector<std::pair<simtime, bool>>{{end, true}, {end + 5 * US, false}}), outputs.irq);
    EXPECT_EQ(sb_counters(&dsp).irq_acks, 1u);
}

TEST_F(Dsp, NextBlockStartedFromTheInterruptRunsOnItsOwnTime)
{
    start_block(0xA6, 99);
    run_to_next_event();
    in(0xE);
    now += 20 * US;
    simtime second = start_block(0xA6, 49);
    EXPECT_EQ(run_to_next_event(), second + 50 * 90 * US);
    EXPECT_EQ(outputs.dac.size(), 150u);
    EXPECT_EQ(outputs.dac[100].first, second);
    EXPECT_EQ(sb_counters(&dsp).irq_raised, 2u);
}

TEST_F(Dsp, HaltStopsTheBlockClockAndContinueResumesIt)
{
    simtime start = start_block(0x9C, 99);  // 100 bytes, 100 us each
    now = start + 2550 * US;
    write_dsp(0xD0);
    simtime halted = now;
    EXPECT_EQ(sb_next_event(&dsp, now), SIM_NEVER);
    now += 1 * MS;
    sb_run(&dsp, now);
    EXPECT_EQ(outputs.dac.size(), 26u);  // bytes 0..25 were due before the halt
    write_dsp(0xD4);
    simtime pause = now - halted;
    EXPECT_EQ(outputs.dac.size(), 26u);
    EXPECT_EQ(run_to_next_event(), start + 100 * 100 * US + pause);
    ASSERT_EQ(outputs.dac.size(), 100u);
    EXPECT_EQ(outputs.dac[25].first, start + 25 * 100 * US);
    EXPECT_EQ(outputs.dac[26].first, start + 26 * 100 * US + pause);
    EXPECT_EQ(outputs.count("DSP DMA-HALT byte=26/100"), 1);
    EXPECT_EQ(outputs.count("DSP DMA-CONTINUE byte=26/100"), 1);
}

TEST_F(Dsp, HaltAndContinueWithoutABlockDoNothing)
{
    write_dsp({0xD4, 0xD0});
    EXPECT_EQ(outputs.count("DSP DMA-CONTINUE idle"), 1);
    EXPECT_EQ(outputs.count("DSP DMA-HALT idle"), 1);
    simtime start = start_block(0x9C, 4);  // a new block is not held by the old halt
    EXPECT_EQ(run_to_next_event(), start + 500 * US);
}

TEST_F(Dsp, ShortChannelStallsTheBlockUntilTheRestArrives)
{
    channel.limit = 10;
    simtime start = start_block(0x9C, 19);  // 20 bytes, 100 us each
    EXPECT_EQ(run_to_next_event(), start + 20 * 100 * US);
    EXPECT_TRUE(outputs.irq.empty());
    EXPECT_EQ(sb_counters(&dsp).stalls, 1u);
    EXPECT_EQ(outputs.count("DSP DMA-STALL byte=10/20 since=" + std::to_string(start + 1000 * US) + "ns"), 1);
    // Retries once per byte time, still short: no second note.
    EXPECT_EQ(run_to_next_event(), start + 21 * 100 * US);
    EXPECT_EQ(outputs.count("DSP DMA-STALL"), 1);
    size_t attempts = channel.requests.size();
    now += 50 * US;  // between two byte times: no retry
    sb_run(&dsp, now);
    EXPECT_EQ(channel.requests.size(), attempts);
    channel.limit = SIZE_MAX;
    simtime resumed = start + 22 * 100 * US;
    EXPECT_EQ(run_to_next_event(), resumed);
    ASSERT_EQ(outputs.dac.size(), 11u);
    EXPECT_EQ(outputs.dac[10], std::make_pair(resumed, FakeChannel::byte(10)));
    EXPECT_EQ(outputs.count("DSP DMA-RESUME byte=11/20"), 1);
    EXPECT_EQ(run_to_next_event(), resumed + 10 * 100 * US);
    EXPECT_EQ(outputs.dac.size(), 20u);
    EXPECT_EQ(outputs.dac[19].first, resumed + 9 * 100 * US);
    EXPECT_EQ((std::vector<std::pair<simtime, bool>>{{resumed + 10 * 100 * US, true}}), outputs.irq);
}

TEST_F(Dsp, BlockStalledFromItsFirstByteWaitsForTheChannel)
{
    channel.limit = 0;
    simtime start = start_block(0x9C, 4);
    EXPECT_EQ(outputs.count("DSP DMA-STALL byte=0/5"), 1);
    EXPECT_EQ(sb_next_event(&dsp, now), start + 100 * US);
    channel.limit = SIZE_MAX;
    EXPECT_EQ(run_to_next_event(), start + 100 * US);
    EXPECT_EQ(run_to_next_event(), start + 600 * US);
    EXPECT_EQ(sb_counters(&dsp).blocks_ended, 1u);
}

TEST_F(Dsp, HaltDuringAStallMovesItsRetriesOnByThePause)
{
    channel.limit = 3;
    simtime start = start_block(0x9C, 9);               // 10 bytes, 100 us each
    EXPECT_EQ(run_to_next_event(), start + 1000 * US);  // stalled at byte 3; tried at 1000 us
    now += 30 * US;
    write_dsp(0xD0);
    now += 1000 * US;
    channel.limit = SIZE_MAX;
    write_dsp(0xD4);
    simtime pause = now - (start + 1030 * US);
    in(0xE);  // between byte times: the shifted failed try is not repeated
    EXPECT_EQ(outputs.dac.size(), 3u);
    simtime retry = start + 1100 * US + pause;
    EXPECT_EQ(run_to_next_event(), retry);
    ASSERT_EQ(outputs.dac.size(), 4u);
    EXPECT_EQ(outputs.dac[3].first, retry);
    EXPECT_EQ(run_to_next_event(), retry + 700 * US);
    EXPECT_EQ(sb_counters(&dsp).blocks_ended, 1u);
}

TEST_F(Dsp, SpeakerCommandsSwitchTheSpeakerAndTheDacStillGetsBytes)
{
    write_dsp(0xD1);
    simtime on = now;
    now += 1 * MS;
    write_dsp(0xD3);
    simtime off = now;
    write_dsp({0x10, 0x42});
    EXPECT_EQ((std::vector<std::pair<simtime, bool>>{{on, true}, {off, false}}), outputs.speaker);
    EXPECT_FALSE(dsp.speaker);
    EXPECT_EQ(outputs.dac.back().second, 0x42);
    EXPECT_EQ(outputs.count("DSP SPEAKER on"), 1);
    EXPECT_EQ(outputs.count("DSP SPEAKER off"), 1);
}

TEST_F(Dsp, DirectOutputPutsEachByteOnTheDacAtOnceAndNotesOnlyTheFirst)
{
    const uint8_t samples[] = {0x80, 0x00, 0xFF, 0x7F};
    std::vector<std::pair<simtime, uint8_t>> want;
    for (uint8_t b : samples) {
        now += 22 * US;
        write_dsp(0x10);
        write_dsp(b);
        want.push_back({now, b});
    }
    EXPECT_EQ(want, outputs.dac);
    EXPECT_EQ(sb_counters(&dsp).direct_bytes, 4u);
    EXPECT_EQ((std::vector<std::string>{"DSP DIRECT-OUT first byte=80"}), outputs.log.lines);
}

TEST_F(Dsp, VersionCommandOffersTwoBytes)
{
    write_dsp(0xE1);
    EXPECT_EQ(in(0xE), 0xFF);
    EXPECT_EQ(in(0xA), SB_VERSION_MAJOR);
    EXPECT_EQ(in(0xE), 0xFF);
    EXPECT_EQ(in(0xA), SB_VERSION_MINOR);
    EXPECT_EQ(in(0xE), 0x7F);
    EXPECT_EQ(in(0xA), SB_VERSION_MINOR);  // nothing new: the last byte again
}

TEST_F(Dsp, UnknownCommandIsNotedAndIgnored)
{
    write_dsp({0x91, 0xD1});
    EXPECT_EQ(sb_counters(&dsp).unknown_commands, 1u);
    EXPECT_EQ(outputs.count("DSP UNKNOWN-COMMAND 91"), 1);
    EXPECT_TRUE(dsp.speaker);  // the next byte is taken as a command
}

// A command the model does not carry out takes the operands its DSP takes,
// so that none of them is taken for a command; one the card's version lacks
// is ignored alone, as that DSP ignores a byte it does not know.
TEST_F(Dsp, CommandsTheModelLacksTakeTheirOperandsAndOnlyThose)
{
    struct Case {
        const char *name;
        SbType type;
        std::vector<uint8_t> bytes;  // then D1h, speaker on
        const char *words;           // for the byte after the command
        unsigned beyond;
    };
    const Case cases[] = {
        {"block size: two operands", SB_TYPE_NONE, {0x48, 0x14, 0x10}, "DSP 48h operand 1", 0},
        {"generic 8-bit DMA: three", SB_TYPE_16, {0xC0, 0x14, 0xD3, 0x10}, "DSP C0h operand 1", 0},
        {"sample rate on a 16", SB_TYPE_16, {0x41, 0xD3, 0x40}, "DSP 41h operand 1", 0},
        {"sample rate on a Pro: no command there", SB_TYPE_PRO, {0x41}, "DSP command D1h: speaker on", 1},
        {"no command at all", SB_TYPE_NONE, {0x06}, "DSP command D1h: speaker on", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        now = 0;
        outputs = Outputs{&now, {}, {}, {}, {}};
        init(true);
        sb_set_type(&dsp, c.type);
        write_dsp(c.bytes[0]);
        while (in(0xC) & 0x80)
            now += 100;
        PortWords words = port_words(sb_decode(&dsp, true, BASE + 0xC, c.bytes.size() > 1 ? c.bytes[1] : 0xD1, now));
        EXPECT_STREQ(words.s, c.words);
        for (size_t i = 1; i < c.bytes.size(); i++)
            write_dsp(c.bytes[i]);
        write_dsp(0xD1);
        EXPECT_TRUE(dsp.speaker);
        EXPECT_EQ(sb_counters(&dsp).blocks_started, 0u);
        EXPECT_TRUE(outputs.dac.empty());
        EXPECT_EQ(sb_counters(&dsp).unknown_commands, 1u);
        EXPECT_EQ(sb_counters(&dsp).beyond_version, c.beyond);
        EXPECT_EQ(outputs.count("DSP UNKNOWN-COMMAND"), 1);
    }
}

TEST_F(Dsp, RateChangedDuringABlockAppliesFromTheNextBlock)
{
    simtime start = start_block(0x9C, 9);
    write_dsp({0x40, 0xA6});
    EXPECT_EQ(outputs.count("DSP RATE tc=a6 11111Hz from-next-block"), 1);
    EXPECT_EQ(run_to_next_event(), start + 10 * 100 * US);
}

TEST_F(Dsp, OtherPortsAndOtherBasesAreNotTheCard)
{
    EXPECT_EQ(in(0x0), 0xFF);
    EXPECT_EQ(in(0x8), 0xFF);
    EXPECT_EQ(sb_read(&dsp, 0x22E + 0x40, now), 0xFF);
    sb_write(&dsp, 0x26C, 0xD1, now);
    EXPECT_FALSE(dsp.speaker);
    SbDsp other;
    sb_init(&other, 0x260, SbHooks{});
    sb_write(&other, 0x266, 1, now);
    sb_write(&other, 0x266, 0, now + 10 * US);
    EXPECT_EQ(sb_read(&other, 0x26E, now + 200 * US), 0xFF);
    EXPECT_EQ(sb_read(&other, 0x26A, now + 200 * US), 0xAA);
}

// Each card type answers its DSP version and notes, without stopping, the
// blocks faster than its normal mode and the commands its version lacks;
// without a type the model answers 3.02 and notes neither.
TEST_F(Dsp, LimitsFollowTheCardType)
{
    struct Case {
        SbType type;
        uint8_t major, minor;
        uint8_t tc;          // the block's time constant
        unsigned over_rate;  // blocks noted as too fast
        uint8_t command;     // a command the model does not carry out
        unsigned beyond;     // noted as not in the type's DSP version
    };
    const Case cases[] = {
        {SB_TYPE_NONE, 3, 2, 0xEB, 0, 0x41, 0},
        {SB_TYPE_20, 2, 1, 0xD4, 0, 0x1C, 0},  // 22727 Hz; auto-init came with 2.00
        {SB_TYPE_20, 2, 1, 0xD5, 1, 0x91, 0},  // 23255 Hz; high speed came with 2.01
        {SB_TYPE_20, 2, 1, 0xD3, 0, 0xA0, 1},  // 22222 Hz; stereo input is a Pro's
        {SB_TYPE_PRO, 3, 2, 0xEA, 1, 0xA8, 0},
        {SB_TYPE_PRO, 3, 2, 0xA6, 0, 0x41, 1},  // the rate command is a 16's
        {SB_TYPE_16, 4, 5, 0xEA, 0, 0x41, 0},   // 45454 Hz: a 44.1 kHz file's setting
        {SB_TYPE_16, 4, 5, 0xEB, 1, 0x06, 1},   // 47619 Hz; 06h is no command at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " tc " << std::hex << (int)c.tc << " command "
                                        << (int)c.command);
        now = 0;  // a fresh card of the row's type
        channel = FakeChannel();
        init(true);
        sb_set_type(&dsp, c.type);
        for (uint8_t v : {(uint8_t)0xE1, (uint8_t)0x40, c.tc, (uint8_t)0x14, (uint8_t)9, (uint8_t)0, c.command}) {
            now += 10 * US;
            out(0xC, v);
        }
        EXPECT_EQ(in(0xA), c.major);
        EXPECT_EQ(in(0xA), c.minor);
        EXPECT_EQ(sb_counters(&dsp).over_rate, c.over_rate);
        EXPECT_EQ(sb_counters(&dsp).beyond_version, c.beyond);
        EXPECT_EQ(sb_counters(&dsp).unknown_commands, 1u);
        // The block plays on at the rate asked for.
        EXPECT_TRUE(dsp.dma_active);
        run_to_next_event();
        EXPECT_EQ(sb_counters(&dsp).dac_bytes, 10u);
    }
}

}  // namespace
