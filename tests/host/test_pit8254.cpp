// Port-level tests of the 8254 interval timer model.
#include <gtest/gtest.h>

#include <vector>

#include "pit8254.h"

namespace {

struct Edge {
    simtime t;
    bool level;
    bool operator==(const Edge &o) const { return t == o.t && level == o.level; }
};

// Records every level driven on out0, stamped with the fixture's clock.
struct LineRecorder {
    const simtime *now;
    std::vector<Edge> changes;
    static void set(void *ctx, int, bool level)
    {
        LineRecorder *r = static_cast<LineRecorder *>(ctx);
        r->changes.push_back(Edge{*r->now, level});
    }
    int rises() const
    {
        int n = 0;
        for (const Edge &e : changes)
            n += e.level;
        return n;
    }
};

// Time of input clock k, worked out apart from the model: ceil(k * 1e9 / 1193181).
simtime clock_time(int64_t k)
{
    unsigned __int128 num = (unsigned __int128)k * 1000000000u;
    return (simtime)((num + 1193180) / 1193181);
}

class Pit : public ::testing::Test {
protected:
    Pit8254 pit;
    simtime now = 0;
    LineRecorder out0{&now, {}};

    void SetUp() override { fresh(); }
    // A new chip at time 0, for each case of a table.
    void fresh()
    {
        now = 0;
        out0.changes.clear();
        pit_init(&pit, IrqLine{&LineRecorder::set, &out0, 0});
    }

    void out(uint16_t port, uint8_t v) { pit_write(&pit, port, v, now); }
    uint8_t in(uint16_t port) { return pit_read(&pit, port, now); }
    void at_clock(int64_t k) { now = clock_time(k); }
    // What the program's SetTimer does: 0x34, then the divisor low and high.
    void set_rate_generator(uint16_t divisor)
    {
        out(0x43, 0x34);
        out(0x40, divisor & 0xFF);
        out(0x40, divisor >> 8);
    }
    // What delay() does: latch channel 0, read low then high.
    uint16_t latched_count()
    {
        out(0x43, 0x00);
        uint8_t lo = in(0x40);
        return (uint16_t)(lo | in(0x40) << 8);
    }
    uint8_t status(int ch)
    {
        out(0x43, (uint8_t)(0xE0 | 2 << ch));  // read-back: status only
        return in((uint16_t)(0x40 + ch));
    }
    // Steps the machine's way: to each next event, running the chip there.
    simtime run_to_next_event()
    {
        now = pit_next_event(&pit, now);
        pit_run(&pit, now);
        return now;
    }
};

TEST(PitClock, ConversionsAreExactIntegers)
{
    EXPECT_EQ(pit_time_of_clock(0), 0);
    EXPECT_EQ(pit_time_of_clock(1), 839);
    EXPECT_EQ(pit_time_of_clock(27), 22629);
    EXPECT_EQ(pit_time_of_clock(65536), 54925448);
    EXPECT_EQ(pit_time_of_clock(1193181), 1000000000);
    EXPECT_EQ(pit_clock_at(838), 0);
    EXPECT_EQ(pit_clock_at(839), 1);
    EXPECT_EQ(pit_clock_at(1000000000), 1193181);
    EXPECT_EQ(pit_clock_at(999999999), 1193180);
    // An hour of clocks converts both ways without rounding loss.
    int64_t k = 3600 * PIT_HZ + 12345;
    EXPECT_EQ(pit_clock_at(pit_time_of_clock(k)), k);
    EXPECT_EQ(pit_clock_at(pit_time_of_clock(k) - 1), k - 1);
}

TEST_F(Pit, BiosStateTicksEvery65536ClocksWithSquareWaveCounts)
{
    EXPECT_EQ(pit_next_event(&pit, 0), 54925448);
    EXPECT_EQ(pit_next_event(&pit, 54925447), 54925448);
    EXPECT_EQ(pit_next_event(&pit, 54925448), clock_time(2 * 65536));
    at_clock(1000);
    EXPECT_EQ(latched_count(), 65536 - 2000);
    at_clock(40000);  // second half: counting down again, OUT low
    EXPECT_EQ(latched_count(), 65536 - 2 * (40000 - 32768));
    EXPECT_EQ(status(0), 0x36);  // OUT low, mode 3, low/high access
}

TEST_F(Pit, LatchHoldsTheCountUntilBothBytesAreRead)
{
    at_clock(100);
    out(0x43, 0x00);
    at_clock(5000);
    out(0x43, 0x00);  // a second latch before reading is ignored
    EXPECT_EQ(in(0x40), (uint8_t)(65536 - 200));
    at_clock(9000);
    EXPECT_EQ(in(0x40), (uint8_t)((65536 - 200) >> 8));
    // Released: the next reads are live.
    EXPECT_EQ(in(0x40), (uint8_t)(65536 - 18000));
    EXPECT_EQ(in(0x40), (uint8_t)((65536 - 18000) >> 8));
}

TEST_F(Pit, CountAndOutFollowTheModeClockByClock)
{
    struct Case {
        const char *name;
        uint8_t control;
        uint16_t divisor;
        std::vector<uint16_t> counts;  // from the load clock on
        std::vector<int> outs;
    };
    const Case cases[] = {
        {"mode 2, 5", 0x34, 5, {5, 4, 3, 2, 1, 5, 4, 3, 2, 1, 5}, {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1}},
        {"mode 3, 6", 0x36, 6, {6, 4, 2, 6, 4, 2, 6}, {1, 1, 1, 0, 0, 0, 1}},
        {"mode 3, 5 (odd: high one clock longer)", 0x36, 5, {4, 2, 0, 4, 2, 4}, {1, 1, 1, 0, 0, 1}},
        {"mode 0, 3", 0x30, 3, {3, 2, 1, 0, 0xFFFF, 0xFFFE}, {0, 0, 0, 1, 1, 1}},
        {"mode 4, 3", 0x38, 3, {3, 2, 1, 0, 0xFFFF, 0xFFFE}, {1, 1, 1, 0, 1, 1}},
        {"mode 6 acts as 2", 0x3C, 3, {3, 2, 1, 3}, {1, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        at_clock(10);
        out(0x43, c.control);
        out(0x40, c.divisor & 0xFF);
        out(0x40, c.divisor >> 8);  // loaded on clock 11
        for (size_t i = 0; i < c.counts.size(); i++) {
            SCOPED_TRACE(i);
            at_clock(11 + (int64_t)i);
            EXPECT_EQ(latched_count(), c.counts[i]);
            EXPECT_EQ(status(0) >> 7, c.outs[i]);
        }
    }
}

TEST_F(Pit, RateGeneratorEdgesComeEveryDivisorClocks)
{
    struct Case {
        uint16_t divisor;  // as written; 0 is 65536
        int64_t period;
    };
    const Case cases[] = {{27, 27}, {108, 108}, {149, 149}, {0, 65536}, {2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.divisor);
        fresh();
        at_clock(500);
        set_rate_generator(c.divisor);  // counting from clock 501
        for (int k = 1; k <= 3; k++)
            EXPECT_EQ(run_to_next_event(), clock_time(501 + k * c.period));
        EXPECT_EQ(out0.rises(), 3);
        EXPECT_EQ(pit_counters(&pit).late_runs, 0u);
    }
}

TEST_F(Pit, RateGeneratorPulsesOutLowThenHighAtEachEdge)
{
    at_clock(500);
    set_rate_generator(27);
    out0.changes.clear();
    simtime t1 = run_to_next_event();
    at_clock(501 + 27 + 26);  // count 1: OUT low for one clock
    pit_run(&pit, now);
    simtime t_low = now;
    simtime t2 = run_to_next_event();
    EXPECT_EQ((std::vector<Edge>{{t1, false}, {t1, true}, {t_low, false}, {t2, true}}), out0.changes);
}

TEST_F(Pit, NoDriftOverAHundredThousandTicks)
{
    at_clock(1234);
    set_rate_generator(27);
    const int64_t load = 1235;
    simtime prev = clock_time(load);
    for (int64_t k = 1; k <= 100000; k++) {
        simtime t = run_to_next_event();
        ASSERT_TRUE(t - prev == 22628 || t - prev == 22629) << "tick " << k;
        prev = t;
    }
    EXPECT_EQ(now, 2263893743);  // clock 1235 + 100000 * 27
    EXPECT_EQ(out0.rises(), 100000);
    EXPECT_EQ(pit_counters(&pit).late_runs, 0u);
}

TEST_F(Pit, ReprogrammingFromBiosRateTakesTheNewDivisorAtOnce)
{
    // Half-way through the BIOS period (OUT high), as SetTimer does.
    at_clock(20000);
    set_rate_generator(149);
    EXPECT_EQ(pit_next_event(&pit, now), clock_time(20001 + 149));
    EXPECT_EQ(status(0) & 0x3F, 0x34);
    // Put back: divisor 65536 in mode 2.
    at_clock(30000);
    set_rate_generator(0);
    EXPECT_EQ(pit_next_event(&pit, now), clock_time(30001 + 65536));
}

TEST_F(Pit, ControlWordInTheLowHalfRaisesOutAtOnce)
{
    at_clock(40000);  // BIOS square wave in its low half
    pit_run(&pit, now);
    out0.changes.clear();
    set_rate_generator(27);
    EXPECT_EQ((std::vector<Edge>{{now, true}}), out0.changes);
}

TEST_F(Pit, NewCountWithoutControlWordWaitsForThePeriodEnd)
{
    at_clock(100);
    set_rate_generator(50);  // counting from 101: edges at 151, 201, ...
    at_clock(120);
    out(0x40, 7);
    out(0x40, 0);
    EXPECT_EQ(status(0) & 0x40, 0x40);  // null count: not loaded yet
    at_clock(140);
    EXPECT_EQ(latched_count(), 50 - 39);  // the old count runs on
    EXPECT_EQ(pit_next_event(&pit, now), clock_time(151));
    // Past the boundary, before anything runs the chip: the new count holds.
    at_clock(155);
    EXPECT_EQ(pit_next_event(&pit, now), clock_time(158));
    uint8_t lo = in(0x40);
    EXPECT_EQ(lo | in(0x40) << 8, 7 - 4);
    EXPECT_EQ(status(0) & 0x40, 0x00);
    EXPECT_EQ(run_to_next_event(), clock_time(158));
    EXPECT_EQ(run_to_next_event(), clock_time(165));
}

TEST_F(Pit, ControlWordStopsTheCounterUntilTheCountIsComplete)
{
    at_clock(100);
    out(0x43, 0x34);
    out(0x40, 27);
    EXPECT_EQ(pit_next_event(&pit, now), SIM_NEVER);
    EXPECT_EQ(status(0), 0xF4);  // OUT high, null count, lo/hi, mode 2
    at_clock(3000);
    out(0x40, 0);
    EXPECT_EQ(pit_next_event(&pit, now), clock_time(3001 + 27));
}

TEST_F(Pit, SingleByteAccessModes)
{
    at_clock(100);
    out(0x43, 0x14);  // low byte only, mode 2
    out(0x40, 200);
    at_clock(111);  // 10 clocks after the load
    EXPECT_EQ(in(0x40), 190);
    EXPECT_EQ(in(0x40), 190);  // no flip-flop: low byte again
    EXPECT_EQ(pit_next_event(&pit, now), clock_time(101 + 200));
    out(0x43, 0x24);  // high byte only
    out(0x40, 0x02);  // count 0x200
    at_clock(111 + 1 + 0x100);
    EXPECT_EQ(in(0x40), 0x01);
    EXPECT_EQ(status(0), 0xA4);  // OUT high, high byte only, mode 2
}

TEST_F(Pit, LowHighReadsAndWritesKeepSeparateFlipFlops)
{
    at_clock(100);
    out(0x43, 0x34);
    out(0x40, 0x00);            // low byte of the count written
    EXPECT_EQ(in(0x40), 0x38);  // low byte of the stopped count, 65536 - 200
    out(0x40, 0x10);            // high byte: count 0x1000 loaded at clock 101
    at_clock(101 + 0x10);
    EXPECT_EQ(in(0x40), 0x0F);  // high byte of the same read pair, now live: 0x0FF0
    EXPECT_EQ(latched_count(), 0x0FF0);
}

TEST_F(Pit, InterruptOnTerminalCountGivesOneEdge)
{
    at_clock(100);
    out(0x43, 0x30);
    EXPECT_EQ(out0.changes.back().level, false);
    out(0x40, 100);
    out(0x40, 0);
    EXPECT_EQ(run_to_next_event(), clock_time(101 + 100));
    EXPECT_EQ(pit_next_event(&pit, now), SIM_NEVER);
    EXPECT_EQ(out0.changes.back().level, true);
}

TEST_F(Pit, LateRunMergesDueEdgesAndCountsIt)
{
    at_clock(0);
    set_rate_generator(10);
    at_clock(1 + 35);
    pit_run(&pit, now);
    EXPECT_EQ(out0.rises(), 1);
    EXPECT_EQ(pit_counters(&pit).late_runs, 1u);
    EXPECT_EQ(pit_next_event(&pit, now), clock_time(41));
}

TEST_F(Pit, ReadBackLatchesCountAndStatusOfSelectedChannels)
{
    at_clock(1000);
    out(0x43, 0xC6);  // count and status of channels 0 and 1
    at_clock(2000);
    EXPECT_EQ(in(0x40), 0xB6);  // status first: OUT high, lo/hi, mode 3
    EXPECT_EQ(in(0x40), (uint8_t)(65536 - 2000));
    EXPECT_EQ(in(0x40), (uint8_t)((65536 - 2000) >> 8));
    EXPECT_EQ(in(0x41), 0x94);  // channel 1: OUT high, low byte only, mode 2
    EXPECT_EQ(in(0x41), 18 - 1000 % 18);
}

TEST_F(Pit, ControlPortAndOthersReadOpenBus)
{
    EXPECT_EQ(in(0x43), 0xFF);
    EXPECT_EQ(in(0x44), 0xFF);
}

}  // namespace
