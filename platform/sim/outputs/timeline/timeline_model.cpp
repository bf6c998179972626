// The timeline's model (see timeline_model.h), fed with the machine's
// events as it runs. The words of its labels are the trace's, made from the
// same events; every fact is a field of an event.
#include "timeline_model.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "observer_list.h"
#include "sbdsp.h"

namespace {

// Sorts the machine's events, as they come, into streams of marks, labels and spans for the
// picture's lanes. What has begun and not ended (interrupt routines, the playing block, the
// speaker off, interrupts disabled) waits in the model's state and enters its stream when its end
// comes. Once a close view's place is known, its stretch is worked out and the streams are told to
// hold that time in full. timeline_finish comes after the last event: it closes the routines,
// block and speaker span still open, then finishes the streams.
const size_t WAV_HEADER = 44;

uint32_t le32(const uint8_t *p)
{
    // The top byte is made unsigned before its shift, as 0x80 or more shifted by 24 would not fit
    // an int. Bytes 44 AC 00 00 give 44100.
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// The header of an 8-bit mono file, as the picture takes it; its data
// chunk's length.
bool header_fits(const std::vector<uint8_t> &h, uint32_t *data_len)
{
    // The size is tested first, so the fixed offsets below lie inside the buffer. The fields are
    // taken where a plain 44-byte header has them, with the data chunk right after the format;
    // chunks are not searched for.
    if (h.size() < WAV_HEADER || memcmp(&h[0], "RIFF", 4) != 0 || memcmp(&h[8], "WAVE", 4) != 0 || h[22] != 1 ||
        h[34] != 8)
        return false;
    *data_len = le32(&h[40]);
    return true;
}

// The bytes a read of the picture's file got: its header and as many
// samples as the picture holds.
void file_read(Timeline *tl, const uint8_t *p, size_t n)
{
    std::vector<uint8_t> &b = tl->file_bytes;
    // The header is judged from earlier reads, so the first read is taken up to the picture's
    // limit, even past the data chunk's end; timeline_file_samples cuts that off.
    size_t want = WAV_HEADER + MAX_FILE_SAMPLES;
    uint32_t len;
    if (header_fits(b, &len))
        want = WAV_HEADER + std::min<size_t>(len, MAX_FILE_SAMPLES);
    else if (b.size() >= WAV_HEADER)
        return;  // not a file of samples
    // The inner min keeps the subtraction from wrapping once more is held than wanted: with 1000
    // bytes of data and 2000 bytes held, want is 1044 and the room is 0, not a huge number.
    b.insert(b.end(), p, p + std::min(n, want - std::min(want, b.size())));
}

// f on every stream of the model.
template <class TL, class F> void each_stream(TL *tl, F f)
{
    // A stream added to the model must be added here too, or it is not kept, finished or counted.
    // TL lets timeline_bytes pass a const model, and f must take streams of different types.
    for (auto &k : tl->irqs)
        f(k.second);
    // A braced list needs pointers of one type, so the streams are grouped by what they hold:
    // times, labels, spans.
    for (auto *d : {&tl->eois, &tl->direct, &tl->ticks})
        f(*d);
    for (auto *d : {&tl->dos, &tl->console, &tl->cpu_notes, &tl->pic, &tl->dma, &tl->dsp, &tl->pit})
        f(*d);
    for (auto *d : {&tl->cli, &tl->delays, &tl->speaker_off})
        f(*d);
    f(tl->bios);
    f(tl->blocks);
    f(tl->dac);
}

// Every stream holds in full what falls from `from` to `until`.
void keep_all(Timeline *tl, simtime from, simtime until)
{
    each_stream(tl, [&](auto &d) { d.keep(from, until); });
}

// The first byte on the DAC: the start of the sound's close view, from
// the speaker going on if just before, is held in full.
void dac_byte(Timeline *tl, simtime t, uint8_t v)
{
    if (tl->dac.count() == 0) {
        // When the speaker is on and was off before, the last off span's end is the moment it came
        // on; otherwise -1, for none known.
        simtime on = tl->speaker_off_since < 0 && !tl->speaker_off.empty() ? tl->speaker_off.back().t1 : -1;
        tl->sound_start = sound_start_stretch(on, t, timeline_period(tl));
        tl->sound_by_timer = tl->playing.n == 0;
        // A playing block brings its own rate. Without one the rate is the timer's input clock
        // over channel 0's count, rounded: a count of 108 gives 11048 Hz. With no count written
        // yet the rate stays as it was.
        if (!tl->sound_by_timer)
            tl->sound_rate = tl->playing.rate;
        else if (tl->pit0_count)
            tl->sound_rate = (uint32_t)((PIT_HZ + tl->pit0_count / 2) / tl->pit0_count);
        keep_all(tl, tl->sound_start.a, tl->sound_start.b);
    }
    tl->dac.add(Level{t, v});
}

// Spans of silence are recorded, not of sound. A repeated on or off changes nothing, so a span
// keeps its first start; speaker_off_since is negative while no span is open.
void speaker(Timeline *tl, simtime t, bool on)
{
    if (on && tl->speaker_off_since >= 0) {
        tl->speaker_off.add(Span{tl->speaker_off_since, t, 0, false, 0, 0});
        tl->speaker_off_since = -1;
    } else if (!on && tl->speaker_off_since < 0) {
        tl->speaker_off_since = t;
    }
}

// A number of 0 means no block plays, so a second call for the same end, or one when nothing
// plays, does no harm. Only the number is cleared; the next start overwrites the rest.
void end_block(Timeline *tl, simtime t)
{
    if (tl->playing.n == 0)
        return;
    tl->playing.t1 = t;
    tl->blocks.add(tl->playing);
    tl->playing.n = 0;
}

void start_block(Timeline *tl, simtime t, uint32_t bytes, uint32_t addr, uint32_t rate)
{
    end_block(tl, t);  // a block it replaces ends here
    // Counts ended blocks, so it must be read after end_block. The first block has no boundary
    // before it; the second finds 1 here, gets a view of its boundary and becomes number 2.
    uint64_t nb = tl->blocks.count();
    if (nb > 0 && nb <= MAX_BOUNDARY_VIEWS) {  // the close view of the boundary
        Stretch s = boundary_stretch(tl->blocks.back().t1, t, timeline_period(tl));
        keep_all(tl, s.a, s.b);
    }
    tl->playing = Block{t, -1, bytes, addr, rate, (uint32_t)nb + 1};
}

// The trace's line of an event, whole.
std::string line_of(const SimEvent &e)
{
    char line[256];
    // event_line returns the length of the whole line even when it does not fit. A line of 300
    // characters is made again in 301 bytes, with room for the closing zero, which the resize then
    // drops.
    int n = event_line(e, line, sizeof line);
    if ((size_t)n < sizeof line)
        return line;
    std::string text((size_t)n + 1, '\0');
    event_line(e, &text[0], text.size());
    text.resize((size_t)n);
    return text;
}

// A DSP line in the DSP's lane with its keyword in words: "DSP RATE tc=a6
// 11111Hz" becomes "time constant: tc=a6 11111Hz".
void dsp_label(Timeline *tl, const SimEvent &e, const char *keyword, const char *words)
{
    // The keyword is cut by its length alone, without comparing, so it must match how the trace
    // begins this event's line. It must not be longer than the line either, or substr throws.
    tl->dsp.add(Label{e.t, words + line_of(e).substr(strlen(keyword))});
}

// The label of an event of DOS, a chip or the program's end: the trace's
// words in the lane they belong to, after the lane's keyword ("DOS ") where
// it has one.
void add_label(Timeline *tl, const SimEvent &e)
{
    Dense<Label> *lane;
    size_t keyword = 0;
    switch (e.kind) {
    case EV_DOS_OPEN:
    case EV_DOS_READ:
    case EV_DOS_READ_FAULT:
    case EV_DOS_CLOSE_AT_EXIT:
    case EV_DOS_FREE:
    case EV_DOS_ALLOC:
    case EV_DOS_ALLOC_FAILED:
    case EV_DOS_ALLOC_REFUSED:
    case EV_DOS_RESIZE:
        // The 4 here and below is the length of the lane's keyword with its blank, such as "DOS ".
        // Cases that leave it at 0 keep the whole line.
        lane = &tl->dos, keyword = 4;
        break;
    case EV_BREAK_HANDLER:
        lane = &tl->dos;
        break;
    case EV_DSP_RESET:
    case EV_DSP_RESET_STOPS_DMA:
    case EV_DSP_RESET_SHORT:
        return dsp_label(tl, e, "DSP RESET ", "reset: ");
    case EV_DSP_DMA_START:
    case EV_DSP_DMA_RESTART:
        return dsp_label(tl, e, "DSP DMA-START ", "8-bit DMA output: ");
    case EV_DSP_BLOCK_END:
        return dsp_label(tl, e, "DSP BLOCK-END ", "block played, IRQ: ");
    case EV_DSP_DIRECT:
        return dsp_label(tl, e, "DSP DIRECT-OUT ", "direct output: ");
    case EV_DSP_RATE:
        return dsp_label(tl, e, "DSP RATE ", "time constant: ");
    case EV_DSP_HALT:
    case EV_DSP_HALT_IDLE:
        // No blank ends this keyword, unlike most of the others: the line may stop right after it,
        // and what follows is kept with its own blank.
        return dsp_label(tl, e, "DSP DMA-HALT", "halt DMA");
    case EV_DSP_CONTINUE:
    case EV_DSP_CONTINUE_IDLE:
        return dsp_label(tl, e, "DSP DMA-CONTINUE", "continue DMA");
    case EV_DSP_SPEAKER:
        return dsp_label(tl, e, "DSP SPEAKER ", "speaker ");
    case EV_DSP_STOPPED:
    case EV_DSP_OVER_RATE:
    case EV_DSP_STALL:
    case EV_DSP_RESUME:
    case EV_DSP_VERSION:
    case EV_DSP_WRITE_LOST:
    case EV_DSP_UNKNOWN:
    case EV_DSP_NOT_MODELLED:
    case EV_DSP_BEYOND_VERSION:
        lane = &tl->dsp, keyword = 4;
        break;
    case EV_DMA_REFUSED:
    case EV_DMA_PAGE_WRAP:
    case EV_DMA_BEYOND_MEMORY:
        lane = &tl->dma, keyword = 4;
        break;
    case EV_PIT_UNSUPPORTED:
        lane = &tl->pit, keyword = 4;
        break;
    case EV_UNEXPECTED_IRQ:
        lane = &tl->pic;
        break;
    case EV_EXIT:
    case EV_FAULT:
    case EV_BREAK:
    case EV_PIC_UNSUPPORTED:
        lane = &tl->cpu_notes;
        break;
    // Kinds without a label end here, among them a delay, which its span already shows; so lane is
    // set whenever the line below is reached.
    default:
        return;
    }
    lane->add(Label{e.t, line_of(e).substr(keyword)});
}

void port_event(Timeline *tl, simtime t, const EvPORT &p)
{
    if (!p.out)
        return;
    const PortMeaning &pm = p.meaning;
    switch (pm.device) {
    case PORT_PIC:
        // Ends of interrupt are kept as bare times; other writes to the PIC get a label in words.
        if (pm.what == PIC_EOI || pm.what == PIC_EOI_NOTHING || pm.what == PIC_EOI_SPECIFIC ||
            pm.what == PIC_EOI_ROTATE || pm.what == PIC_EOI_ROTATE_SPECIFIC)
            tl->eois.add(t);
        else
            tl->pic.add(Label{t, port_words(pm).s + 4});  // after "PIC "
        break;
    case PORT_PIT:
        // A count of 0 is the timer's longest, 65536. So pit0_count is 0 only while none has been
        // written, which dac_byte relies on before it divides.
        if ((pm.what == PIT_COUNT || pm.what == PIT_COUNT_HIGH) && pm.unit == 0)
            tl->pit0_count = pm.value ? pm.value : 65536;
        tl->pit.add(Label{t, port_words(pm).s + 4});
        break;
    case PORT_DMA:
        tl->dma.add(Label{t, port_words(pm).s + 4});
        break;
    case PORT_SB:
        // Just the direct output bytes are marked here; the DSP's commands come as events of their
        // own and are labelled in add_label.
        if (pm.what == SB_SAMPLE)
            tl->direct.add(t);
        break;
    default:
        break;
    }
}

void take_facts(Timeline *tl, const RunFacts &f)
{
    tl->exit_status = f.exit_status;
    tl->card_base = f.card_base;
    tl->card_irq = f.card_irq;
    tl->dsp_version = f.sb ? dsp_version_words(sb_version(f.sb)).s : "none";
    tl->last = std::max(tl->last, f.end);
}

}  // namespace

void timeline_event(Timeline *tl, const SimEvent &e)
{
    simtime t = e.t;
    // These kinds return before last is moved on. The run's end raises it through take_facts
    // instead.
    switch (e.kind) {
    case EV_DAC:
        dac_byte(tl, t, e.dac.value);
        return;
    case EV_SPEAKER:
        speaker(tl, t, e.speaker.on);
        return;
    case EV_DOS_OPENED:  // the handle DOS gives the file asked for
        tl->file_handle = e.dos_opened.handle;
        return;
    case EV_CLOCK:
        return;
    case EV_RUN_END:
        take_facts(tl, *e.run_end.facts);
        return;
    default:
        break;
    }
    tl->last = std::max(tl->last, t);
    switch (e.kind) {
    case EV_INT:
        if (e.intr.vector == 8 && e.intr.from_pic)
            tl->ticks.add(t);
        if (e.intr.vector == 8 && e.intr.bios_clock)
            tl->bios.add(BiosTick{t, false, (uint32_t)tl->bios.count() + 1});
        // The stack's size at entry is the routine's depth, 0 for the outermost. The end stays -1
        // until its return.
        if (tl->open.size() < MAX_OPEN) {
            tl->open.push_back(Span{t, -1, e.intr.vector, e.intr.from_pic, (uint8_t)tl->open.size(), 0});
        } else {  // too deep to follow: a mark at its entry
            timeline_irqs(tl, e.intr.vector).add(Span{t, t, e.intr.vector, e.intr.from_pic, MAX_OPEN, tl->returns++});
            tl->deeper++;
        }
        return;
    case EV_IRET:
        // Routines too deep for the stack were entered last, so they return first. With two of
        // them, two returns only count down and the third pops the stack. A return with nothing
        // open is ignored.
        if (tl->deeper > 0) {
            tl->deeper--;
        } else if (!tl->open.empty()) {
            Span s = tl->open.back();
            tl->open.pop_back();
            s.t1 = t;
            // Numbered in order of return, so an inner routine comes before the one it
            // interrupted.
            s.seq = tl->returns++;
            timeline_irqs(tl, s.vector).add(s);
        }
        return;
    case EV_CALL:
        if (e.call.bios_clock) {
            if (tl->first_chained < 0) {  // its close view
                Stretch s = chained_tick_stretch(t, timeline_period(tl));
                keep_all(tl, s.a, s.b);
                tl->first_chained = t;
            }
            // A tick chained to by the program's handler shares one numbering with those that
            // reach the BIOS directly through the vector.
            tl->bios.add(BiosTick{t, true, (uint32_t)tl->bios.count() + 1});
        }
        return;
    case EV_IFLAG:
        // A second disable while interrupts are off keeps the first one's time, so the span covers
        // the whole stretch.
        if (!e.iflag.on && tl->cli_since < 0)
            tl->cli_since = t;
        if (e.iflag.on) {
            if (tl->cli_since >= 0)
                tl->cli.add(Span{tl->cli_since, t, 0, false, 0, 0});
            tl->cli_since = -1;
        }
        return;
    case EV_VECTOR: {
        char text[48];
        snprintf(text, sizeof text, "vector %02X = %04X:%04X", e.vector.vector, e.vector.seg, e.vector.off);
        tl->dos.add(Label{t, text});
        return;
    }
    case EV_PORT:
        port_event(tl, t, e.port);
        return;
    case EV_CONSOLE: {
        // A line of text (whole lines come), without its break.
        std::string s(e.console.text, e.console.len);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        std::string rest;
        if (s.size() > MAX_LINE_KEPT) {
            size_t cut = MAX_LINE_KEPT;
            // s[cut] is the first byte to be dropped. While it is a continuation byte (binary
            // 10xxxxxx) the cut moves back, so a character across the limit is dropped whole and
            // its bytes are counted in the rest.
            while (cut > 0 && ((unsigned char)s[cut] & 0xC0) == 0x80)
                cut--;  // not inside a UTF-8 character
            rest = " (and " + std::to_string(s.size() - cut) + " more bytes)";
            s.resize(cut);
        }
        if (!s.empty())
            tl->console.add(Label{t, (e.console.handle == 2 ? "stderr \"" : "\"") + s + "\"" + rest});
        return;
    }
    case EV_DOS_OPEN:  // the picture's file: the one last asked for
        tl->file.assign(e.dos_open.name, e.dos_open.len);
        tl->file_bytes.clear();
        // Forgotten until EV_DOS_OPENED gives the new handle, so that reads on the old one do not
        // mix into the new file's bytes.
        tl->file_handle = -1;
        break;
    case EV_DOS_READ:
        if (e.dos_read.handle == tl->file_handle)
            file_read(tl, e.dos_read.bytes, e.dos_read.got);
        // Moves with each read until the first byte on the DAC, so reads that refill buffers
        // during play do not stretch the loading.
        if (tl->dac.empty())
            tl->loading_end = t;
        break;
    case EV_DOS_READ_FAULT:
        if (tl->dac.empty())
            tl->loading_end = t;
        break;
    case EV_DSP_DMA_START:
        start_block(tl, t, e.dsp_start.bytes, e.dsp_start.addr, e.dsp_start.rate);
        break;
    case EV_DSP_DMA_RESTART:
        start_block(tl, t, e.dsp_restart.bytes, e.dsp_restart.addr, e.dsp_restart.rate);
        break;
    case EV_DSP_RESET_STOPS_DMA:
        end_block(tl, t);
        break;
    case EV_DSP_BLOCK_END:
        end_block(tl, t);
        if (!e.dsp_end.irq_lost)  // the card's request at the PIC, and whether its mask lets it through
            tl->pic.add(Label{t, "IRQ " + std::to_string(e.dsp_end.irq) + " request" +
                                     (e.dsp_end.irq_masked ? ": masked, not taken" : "")});
        break;
    case EV_DELAY:
        tl->delays.add(Span{t, t + (simtime)e.delay.ms * 1000000, 0, false, 0, 0});
        break;
    default:
        break;
    }
    add_label(tl, e);  // the events of DOS, the chips and the program's end
}

Stretch sound_start_stretch(simtime speaker_on, simtime first, simtime period)
{
    // All in ns. A speaker turned on less than 5 ms before the first byte starts the view 2 us
    // ahead of it; otherwise the view starts 50 us before the byte.
    simtime a =
        speaker_on >= 0 && speaker_on <= first && first - speaker_on < 5000000 ? speaker_on - 2000 : first - 50000;
    // As long after the first byte as before it, and at least 8 samples. Speaker on at 1000000,
    // first byte at 1200000 and a period of 90000 give 998000 to 1920000.
    return Stretch{a, first + std::max(first - a, 8 * period)};
}

Stretch boundary_stretch(simtime end, simtime start, simtime period)
{
    // Twice the gap on both sides, so the gap fills at most a fifth of the view, but no less than
    // 3 samples. An end at 1000000, a start at 1010000 and a period of 90000 give 730000 to
    // 1280000.
    simtime pad = std::max(2 * (start - end), 3 * period);
    return Stretch{end - pad, start + pad};
}

Stretch chained_tick_stretch(simtime t, simtime period)
{
    return Stretch{t - 4 * period, t + 4 * period};
}

void timeline_finish(Timeline *tl)
{
    // Closed from the innermost outwards, as returns would have done, so the numbering by return
    // still holds.
    while (!tl->open.empty()) {  // routines the program left by exit
        Span s = tl->open.back();
        tl->open.pop_back();
        s.t1 = tl->last;
        s.seq = tl->returns++;
        timeline_irqs(tl, s.vector).add(s);
    }
    end_block(tl, tl->last);
    // Speaker events do not move last on, so the speaker may have gone off after it; the max keeps
    // the span from ending before it begins.
    if (tl->speaker_off_since >= 0)
        tl->speaker_off.add(Span{tl->speaker_off_since, std::max(tl->speaker_off_since, tl->last), 0, false, 0, 0});
    tl->speaker_off_since = -1;
    // Must follow the additions above, which still go into the streams.
    each_stream(tl, [](auto &d) { d.finish(); });
}

Dense<Span> &timeline_irqs(Timeline *tl, uint8_t vector)
{
    for (auto &k : tl->irqs)
        if (k.first == vector)
            return k.second;
    // The last place is kept for a stream shared by the remaining vectors. Once made it stays at
    // the back, since the list grows no further. The reference returned holds until a new vector's
    // stream is added, so use it at once.
    if (tl->irqs.size() + 1 >= MAX_VECTOR_STREAMS) {
        if (tl->irqs.back().first != OTHER_VECTORS)
            tl->irqs.emplace_back(OTHER_VECTORS, Dense<Span>());
        return tl->irqs.back().second;
    }
    tl->irqs.emplace_back(vector, Dense<Span>());
    return tl->irqs.back().second;
}

size_t timeline_bytes(const Timeline *tl)
{
    size_t n = sizeof *tl + tl->open.capacity() * sizeof(Span) + tl->irqs.capacity() * sizeof tl->irqs[0] +
               tl->file_bytes.capacity() + tl->file.capacity() + tl->dsp_version.capacity();
    // A stream's bytes include the stream object itself, which the sizes above have already
    // counted, so it is taken off.
    each_stream(tl, [&](const auto &d) { n += d.bytes() - sizeof d; });
    return n;
}

uint64_t timeline_interrupts(const Timeline *tl)
{
    uint64_t n = 0;
    // Routines still open are missing from the sum until timeline_finish adds them.
    for (const auto &k : tl->irqs)
        n += k.second.count();
    return n;
}

simtime timeline_period(const Timeline *tl)
{
    uint32_t len;
    // The sample rate stands at byte 24 of the header: 11025 Hz gives 90702 ns, cut to whole ns.
    // Until a header that fits has been read, or with a rate of 0, a period of 100000 ns stands
    // in.
    uint32_t rate = header_fits(tl->file_bytes, &len) ? le32(&tl->file_bytes[24]) : 0;
    return rate ? (simtime)(1e9 / rate) : 100000;
}

FileSamples timeline_file_samples(const Timeline *tl, simtime from)
{
    uint32_t len;
    const std::vector<uint8_t> &b = tl->file_bytes;
    if (!header_fits(b, &len) || le32(&b[24]) == 0)
        return FileSamples{nullptr, 0, 0, from};
    // Points into the model's bytes without a copy, so the model must outlive it and read no more
    // of the file meanwhile. The length is the smaller of what the header says and what is held,
    // as a file may be cut short.
    return FileSamples{&b[WAV_HEADER], std::min<size_t>(len, b.size() - WAV_HEADER), le32(&b[24]), from};
}
