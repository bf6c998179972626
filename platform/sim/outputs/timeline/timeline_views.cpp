// The close views (see timeline_views.h).
#include "timeline_views.h"

#include <stdio.h>

#include <algorithm>

std::vector<Window> timeline_views(const Timeline *tl, simtime end, simtime period)
{
    // A time of -1 means no sample was played, which the tests for >= 0 below rely on.
    simtime first_sound = tl->dac.empty() ? -1 : tl->dac.front().t;
    simtime last_sound = tl->dac.empty() ? -1 : tl->dac.back().t;
    std::vector<Window> wins;
    simtime last_read = tl->loading_end;
    // The margin grows with the loading: an end at 800000 gives a view up to 920000.
    if (last_read > 0)
        wins.push_back(Window{0, last_read + last_read / 8 + 20000, "the loading: DOS opens and reads the file"});
    if (first_sound >= 0)
        wins.push_back(Window{tl->sound_start.a, tl->sound_start.b, "the start of the sound"});
    size_t nb = tl->blocks.count();
    const std::vector<Block> &blocks = tl->blocks.full();  // the first MAX_BOUNDARY_VIEWS + 1 among them
    for (size_t i = 0; i + 1 < nb && i < MAX_BOUNDARY_VIEWS; i++) {
        Stretch s = boundary_stretch(blocks[i].t1, blocks[i + 1].t0, period);
        char t[80];
        snprintf(t, sizeof t, "block %zu ends, block %zu starts", i + 1, i + 2);
        wins.push_back(Window{s.a, s.b, t});
    }
    // This must come before the next push, while the last entry is still a boundary view.
    if (nb > MAX_BOUNDARY_VIEWS + 1)
        wins.back().title += " (later boundaries are in the whole run only)";
    if (nb == 0 && tl->first_chained >= 0) {
        Stretch s = chained_tick_stretch(tl->first_chained, period);
        wins.push_back(Window{s.a, s.b, "a timer tick that calls the BIOS clock"});
    }
    if (nb > 0) {
        simtime e = tl->blocks.back().t1;
        wins.push_back(Window{e - 3 * period, e + 3 * period + 60000, "the last block ends"});
    } else if (last_sound >= 0) {
        wins.push_back(Window{last_sound - 6 * period, last_sound + 3 * period, "the last sample"});
    }
    // The later of the two starts wins, so the view begins at most 30000000 ns before the end,
    // however long ago the sound stopped.
    wins.push_back(Window{std::max<simtime>(0, std::max(last_sound - 2 * period, end - 30000000)), end,
                          "the end: what the program puts back"});
    // The spans are clamped before the merge, so that it compares what would be drawn. The cut at
    // end comes last and wins over the minimum length.
    for (Window &w : wins) {
        w.a = std::max<simtime>(0, w.a);
        w.b = std::min(end, std::max(w.b, w.a + 1000));
    }
    // Two views that share more than half of the shorter one show much the
    // same: one view of both.
    for (bool merged = true; merged;) {  // until none is left: a wider view may meet one it did not
        merged = false;
        for (size_t i = 0; i < wins.size() && !merged; i++) {
            for (size_t j = i + 1; j < wins.size() && !merged; j++) {
                Window &p = wins[i], &q = wins[j];
                simtime shared = std::min(p.b, q.b) - std::max(p.a, q.a);
                // Views 0 to 100 and 60 to 120 share 40; twice that exceeds the shorter length,
                // 60, so they become 0 to 120. Views that lie apart give a negative share.
                if (2 * shared <= std::min(p.b - p.a, q.b - q.a))
                    continue;
                p = Window{std::min(p.a, q.a), std::max(p.b, q.b), p.title + "; " + q.title};
                wins.erase(wins.begin() + (long)j);
                // This leaves both loops, as the erase has shifted the entries and the search must
                // start over.
                merged = true;
            }
        }
    }
    return wins;
}
