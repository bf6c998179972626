// Whether a run kept time, from the chips' counts at its end: the limits
// of each kind of falling behind, and the line that says so.
#include <gtest/gtest.h>

#include <memory>

#include "pic8259.h"
#include "pit8254.h"
#include "timekeeping.h"

namespace {

// The chips as a run leaves them, with the counts the judgement reads.
struct Ended {
    Pic8259 pic;
    Pit8254 pit;
    Dma8237 *dma = nullptr;
    std::unique_ptr<SbDsp> sb = std::make_unique<SbDsp>();

    // The chips start with empty interrupt lines and hooks, and no simulated time runs: a case
    // writes straight into the counts what a run would have left there. Counts a case doesn't
    // touch stay as the init calls leave them.
    Ended()
    {
        pic_init(&pic, IrqLine{});
        pit_init(&pit, IrqLine{});
        sb_init(sb.get(), 0x220, SbHooks{});
    }
    // Direct output of bytes over seconds, the timer's channel 0 at reload.
    void timer_playback(uint32_t reload, uint64_t bytes, double seconds)
    {
        // The PIT's 1193182 Hz input clock divided by the reload gives the rate to hold: 1193182 /
        // 27 is about 44192 Hz.
        pit.counts.fastest_reload = reload;
        sb->counts.direct_first = 1000;
        sb->counts.direct_first_count = 1;
        // The extra byte is the one already out at direct_first. It starts the clock and fills
        // none of the time, so 43927 over one second reads as 43927 Hz, not 43928.
        sb->counts.direct_bytes = bytes + 1;
        // simtime counts nanoseconds and the cast drops the fraction: 3.09 / 44191.9 s becomes
        // 69922 ns, in which 3.09 bytes were due and 3 came.
        sb->counts.direct_last = sb->counts.direct_first + (simtime)(seconds * 1e9);
    }
    void dma_blocks(simtime period, simtime longest_gap)
    {
        // A gap lies between two blocks, so two is the fewest that can have one.
        sb->counts.blocks_started = 2;
        // The period is nanoseconds per sample, and the gap is judged as a multiple of it: 22000 *
        // 21 over 22000 reads as 21 samples.
        sb->block_period = period;
        sb->counts.max_block_gap = longest_gap;
    }
    Timekeeping judged()
    {
        // Zeroed first, so facts not set below are null or zero. The pointers borrow this object's
        // chips, which must outlive the call.
        RunFacts f = {};
        f.pic = &pic;
        f.pit = &pit;
        f.sb = sb.get();
        return run_timekeeping(f);
    }
};

TEST(Timekeeping, EachKindOfFallingBehindHasItsLimit)
{
    struct Case {
        const char *what;
        void (*set)(Ended *e);
        const char *text;  // with the model "386sx16"
    } cases[] = {
        {"timer at its rate", [](Ended *e) { e->timer_playback(27, 44192, 1.0); }, ""},
        {"0.5 % slow: still kept", [](Ended *e) { e->timer_playback(27, 43972, 1.0); }, ""},
        {"0.6 % slow", [](Ended *e) { e->timer_playback(27, 43927, 1.0); },
         "timer playback fell behind on the 386sx16: the card played 43927 Hz for 44192 Hz"},
        {"0.6 % fast", [](Ended *e) { e->timer_playback(27, 44458, 1.0); },
         "timer playback fell behind on the 386sx16: the card played 44458 Hz for 44192 Hz"},
        {"one tick after the next, the rate held",
         [](Ended *e) {
             e->timer_playback(27, 44192, 1.0);
             // One lost edge on IRQ 0 is enough to report, even with the byte rate exactly held.
             e->pic.counts.lost_edges[0] = 1;
         },
         "timer playback fell behind on the 386sx16: the card played 44192 Hz for 44192 Hz; 1 tick came after the "
         "next one"},
        {"slow, with ticks lost to the BIOS clock",
         [](Ended *e) {
             e->timer_playback(27, 34334, 1.0);
             // At reload 27 these edges span 37037 * 27 = 999999 PIT clocks; a BIOS tick takes
             // 65536, so 15 whole ticks are lost.
             e->pic.counts.lost_edges[0] = 37037;
         },
         "timer playback fell behind on the 386sx16: the card played 34334 Hz for 44192 Hz; the BIOS clock lost 15 "
         "ticks"},
        {"3 bytes 3 % slow, less than a byte off: no rate to tell",
         [](Ended *e) { e->timer_playback(27, 3, 3.09 / 44191.9); }, ""},
        {"direct output with the timer at the BIOS's rate is no timer playback",
         [](Ended *e) { e->timer_playback(65536, 100, 1.0); }, ""},
        {"4 samples between blocks: kept", [](Ended *e) { e->dma_blocks(90703, 4 * 90703); }, ""},
        {"more than 4", [](Ended *e) { e->dma_blocks(90703, 4 * 90703 + 1); },
         "DMA playback fell behind on the 386sx16: a DMA block started 4 samples after the one before it ended"},
        {"the BIOS's own ticks lost", [](Ended *e) { e->pic.counts.lost_edges[0] = 1; },
         "the run fell behind on the 386sx16: the BIOS clock lost 1 tick"},
        {"both engines",
         [](Ended *e) {
             e->timer_playback(27, 30000, 1.0);
             // The two helpers write separate counts, so neither undoes the other.
             e->dma_blocks(22000, 22000 * 21);
         },
         "playback fell behind on the 386sx16: the card played 30000 Hz for 44192 Hz; a DMA block started 21 "
         "samples after the one before it ended"},
    };
    for (const Case &c : cases) {
        // Fresh chips for each case, so no counts carry over.
        Ended e;
        c.set(&e);
        Timekeeping k = e.judged();
        EXPECT_EQ(fell_behind_text(k, "386sx16"), c.text) << c.what;
        // An empty text stands for a run that kept time, so the flag and the line must agree.
        EXPECT_EQ(fell_behind(k), *c.text != 0) << c.what;
    }
}

// The built-in program has no CPU model: its line names none.
TEST(Timekeeping, BuiltInProgramsLineNamesNoModel)
{
    Ended e;
    e.timer_playback(27, 30000, 1.0);
    EXPECT_EQ(fell_behind_text(e.judged(), nullptr),
              "timer playback fell behind: the card played 30000 Hz for 44192 Hz");
}

}  // namespace
