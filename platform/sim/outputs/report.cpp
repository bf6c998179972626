// The report (see report.h).
#include "report.h"

#include <string.h>

#include "dma8237.h"
#include "pic8259.h"
#include "pit8254.h"
#include "sbdsp.h"

namespace {

// Prints the run's facts and the chips' counters as one JSON object when the run-end event comes;
// other events pass by. report_observer ties the open file to report_event, which hands the facts
// to write_report within that same call. The card's and the DMA's counters are read once into
// copies, so the figures drawn from them agree. Members bring their own comma after them and
// card_rate_hz closes the object without one, so a new member belongs before it.
void write_report(FILE *f, const RunFacts &r)
{
    fprintf(f, "{\n");
    fprintf(f, "  \"exit_status\": %d,\n", r.exit_status);
    fprintf(f, "  \"elapsed_us\": %lld,\n", (long long)(r.end / 1000));
    fprintf(f, "  \"vectors_changed\": [");
    bool first = true;
    for (int v = 0; v < 256; v++) {
        // Four bytes a vector, its offset and segment: vector 08 is bytes 32 to 35. One changed
        // and put back before the end is not listed.
        if (memcmp(&r.ivt[v * 4], &r.ivt_at_start[v * 4], 4) != 0) {
            fprintf(f, "%s\"%02X\"", first ? "" : ", ", v);
            first = false;
        }
    }
    fprintf(f, "],\n");
    fprintf(f, "  \"pic_mask\": %u,\n", pic_mask(r.pic));
    fprintf(f, "  \"pic_mask_at_start\": %u,\n", r.pic_mask_at_start);
    fprintf(f, "  \"pit_divisor\": %u,\n", pit_divisor(r.pit->ch[0]));
    fprintf(f, "  \"dma_channel1_masked\": %s,\n", dma_masked(r.dma, SB_DMA_CHANNEL) ? "true" : "false");
    fprintf(f, "  \"bios_ticks\": %u,\n", r.bios_ticks);
    // Without a card, its figures are those of one that never played.
    const SbCounters sb = r.sb ? sb_counters(r.sb) : SbCounters{};
    const DmaCounters dma = dma_counters(r.dma);
    fprintf(f, "  \"speaker_on\": %s,\n", r.sb && sb_speaker(r.sb) ? "true" : "false");
    fprintf(f, "  \"dma_blocks\": %u,\n", sb.blocks_started);
    fprintf(f, "  \"dac_bytes\": %llu,\n", (unsigned long long)sb.dac_bytes);
    fprintf(f, "  \"interrupts\": {");
    first = true;
    for (int v = 0; v < 256; v++) {
        if (r.interrupts[v]) {
            fprintf(f, "%s\"%02X\": %llu", first ? "" : ", ", v, (unsigned long long)r.interrupts[v]);
            first = false;
        }
    }
    fprintf(f, "},\n");
    fprintf(f, "  \"max_block_gap_us\": %lld,\n", (long long)(sb.max_block_gap / 1000));
    fprintf(f, "  \"dma_page_wraps\": %u,\n", dma.page_wraps);
    fprintf(f, "  \"dma_refused\": %u,\n", dma.refused);
    // Writes that asked the PIC or the timer for what the model lacks.
    fprintf(f, "  \"unsupported_modes\": %u,\n", pic_counters(r.pic).unsupported + pit_counters(r.pit).unsupported);
    fprintf(f, "  \"dsp_stalls\": %u,\n", sb.stalls);
    fprintf(f, "  \"dsp_unknown_commands\": %u,\n", sb.unknown_commands);
    fprintf(f, "  \"dsp_lost_writes\": %u,\n", sb.lost_writes);
    fprintf(f, "  \"dsp_commands_beyond_version\": %u,\n", sb.beyond_version);
    fprintf(f, "  \"dsp_over_rate_blocks\": %u,\n", sb.over_rate);
    // What the card really did: the line it raised, the channel it took its
    // bytes from and the rate it played them at (null: it did none).
    static const char *const types[7] = {"null", "", "", "\"T3\"", "\"T4\"", "", "\"T6\""};
    // The table's words bring their own quotes, so that null stays bare. The index must be below 7
    // and is read only with a card.
    fprintf(f, "  \"card_type\": %s,\n", r.sb ? types[r.card_type] : "null");
    if (r.sb)
        fprintf(f, "  \"dsp_version\": \"%s\",\n", dsp_version_words(sb_version(r.sb)).s);
    else
        fprintf(f, "  \"dsp_version\": null,\n");
    if (sb.irq_raised)
        fprintf(f, "  \"card_irq\": %d,\n", r.card_irq);
    else
        fprintf(f, "  \"card_irq\": null,\n");
    fprintf(f, "  \"card_irqs_raised\": %u,\n", sb.irq_raised);
    if (sb.blocks_started)
        fprintf(f, "  \"card_dma_channel\": %d,\n", SB_DMA_CHANNEL);
    else
        fprintf(f, "  \"card_dma_channel\": null,\n");
    // Both members are left out, not null, when no CPU is named.
    if (r.cpu) {
        fprintf(f, "  \"cpu\": \"%s\",\n", r.cpu);
        fprintf(f, "  \"instructions\": %llu,\n", (unsigned long long)r.instructions);
    }
    fprintf(f, "  \"card_rate_hz\": ");
    // Blocks come first, so a run with both kinds of output reports the block rate: a period of
    // 90000 ns gives 11111 Hz. A count above zero also means there is a card to ask.
    if (sb.blocks_started)
        fprintf(f, "%lld\n", (long long)(1000000000 / sb_block_period(r.sb)));  // as the DSP's trace lines say it
    else if (sb.direct_last > sb.direct_first) {
        // Direct output: the bytes after the first since reset over their time.
        uint64_t bytes = sb.direct_bytes - sb.direct_first_count;
        // Above zero by this branch's test, so it can divide. Half of it is added below to round:
        // 2 bytes over 300000000 ns give 7 Hz, not 6.
        uint64_t ns = (uint64_t)(sb.direct_last - sb.direct_first);
        fprintf(f, "%llu\n", (unsigned long long)((bytes * 1000000000 + ns / 2) / ns));
    } else
        fprintf(f, "null\n");
    fprintf(f, "}\n");
}

void report_event(void *ctx, const SimEvent &e)
{
    if (e.kind == EV_RUN_END)
        write_report(static_cast<FILE *>(ctx), *e.run_end.facts);
}

}  // namespace

// Needs no end function: the context is the caller's file and nothing is allocated.
Observer report_observer(FILE *f)
{
    return Observer{report_event, f, false, false, false, nullptr};
}
