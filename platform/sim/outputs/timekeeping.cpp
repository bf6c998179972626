// Whether a run kept time (see timekeeping.h).
#include "timekeeping.h"

#include <stdio.h>

#include "pic8259.h"
#include "pit8254.h"

namespace {

// Direct output: the bytes after the first since reset over their time.
int64_t direct_rate_hz(const SbCounters &sb)
{
    uint64_t bytes = sb.direct_bytes - sb.direct_first_count;
    uint64_t ns = (uint64_t)(sb.direct_last - sb.direct_first);
    return (int64_t)((bytes * 1000000000 + ns / 2) / ns);
}

// Whether direct output's bytes after the first are more than the
// tolerance from one a tick of the timer at reload over their stretch, and
// a whole byte at least: a stretch of a few bytes, such as one a break ends
// at once, cannot tell its rate closer than the ticks' latency.
bool rate_off(const SbCounters &sb, uint32_t reload)
{
    double bytes = (double)(sb.direct_bytes - sb.direct_first_count);
    double ticks = (double)(sb.direct_last - sb.direct_first) * PIT_HZ / reload / 1e9;
    double off = bytes > ticks ? bytes - ticks : ticks - bytes;
    return off > ticks * RATE_TOLERANCE_PER_MILLE / 1000 && off > 1;
}

}  // namespace

int64_t card_rate_hz(const SbDsp *s)
{
    const SbCounters sb = s ? sb_counters(s) : SbCounters{};
    if (sb.blocks_started)
        return 1000000000 / sb_block_period(s);
    if (sb.direct_last > sb.direct_first)
        return direct_rate_hz(sb);
    return -1;
}

Timekeeping run_timekeeping(const RunFacts &f)
{
    Timekeeping k = {};
    const SbCounters sb = f.sb ? sb_counters(f.sb) : SbCounters{};
    const uint32_t reload = pit_counters(f.pit).fastest_reload;
    k.ticks_late = pic_counters(f.pic).lost_edges[0];
    k.timer_rate_hz = (PIT_HZ + reload / 2) / reload;
    k.timer_playback = sb.direct_last > sb.direct_first && reload < 65536;
    // In timer playback the rate is direct output's, whatever blocks came too.
    k.card_rate_hz = k.timer_playback ? direct_rate_hz(sb) : card_rate_hz(f.sb);
    k.rate_off = k.timer_playback && rate_off(sb, reload);
    k.timer_behind = k.rate_off || (k.timer_playback && k.ticks_late > 0);
    if (sb.blocks_started) {
        simtime period = sb_block_period(f.sb);
        k.max_gap_samples = sb.max_block_gap / period;
        k.dma_behind = sb.max_block_gap > MAX_GAP_SAMPLES * period;
    }
    k.bios_ticks_lost = (uint32_t)((uint64_t)k.ticks_late * reload / 65536);
    return k;
}

std::string fell_behind_text(const Timekeeping &k, const char *model)
{
    if (!fell_behind(k))
        return "";
    const char *what = k.timer_behind && !k.dma_behind   ? "timer playback"
                       : k.dma_behind && !k.timer_behind ? "DMA playback"
                       : k.timer_behind                  ? "playback"
                                                         : "the run";
    std::string s = what;
    s += " fell behind";
    if (model)
        s += std::string(" on the ") + model;
    s += ": ";
    std::string figures;
    char buf[160];
    auto add = [&](const char *text) {
        if (!figures.empty())
            figures += "; ";
        figures += text;
    };
    if (k.timer_behind) {
        snprintf(buf, sizeof buf, "the card played %lld Hz for %lld Hz", (long long)k.card_rate_hz,
                 (long long)k.timer_rate_hz);
        add(buf);
        if (!k.rate_off) {  // the rate held: what fell behind was the ticks
            snprintf(buf, sizeof buf, "%u tick%s came after the next one", k.ticks_late, k.ticks_late == 1 ? "" : "s");
            add(buf);
        }
    }
    if (k.dma_behind) {
        snprintf(buf, sizeof buf, "a DMA block started %lld samples after the one before it ended",
                 (long long)k.max_gap_samples);
        add(buf);
    }
    if (k.bios_ticks_lost) {
        snprintf(buf, sizeof buf, "the BIOS clock lost %u tick%s", k.bios_ticks_lost,
                 k.bios_ticks_lost == 1 ? "" : "s");
        add(buf);
    }
    return s + figures;
}
