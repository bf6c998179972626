// The timeline's model (see timeline_model.h), fed by the recording point.
// Chips, DOS and the BIOS hand over their lines as text; the words the
// picture shows are taken from them here, and only here. DOS hands over
// the file's name and bytes as data.
#include "timeline_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "bios.h"
#include "machine.h"
#include "timeline.h"

Timeline *timeline_open() { return new Timeline(); }
void timeline_close(Timeline *tl) { delete tl; }

namespace {

// Every dense stream holds in full what falls from `from` to `until`.
void keep_all(Timeline *tl, simtime from, simtime until)
{
    for (auto &k : tl->irqs)
        k.second.keep(from, until);
    for (Dense<simtime> *d : {&tl->eois, &tl->direct, &tl->ticks})
        d->keep(from, until);
    tl->bios.keep(from, until);
    tl->dac.keep(from, until);
}

}  // namespace

// The first byte on the DAC: the start of the sound's close view, from
// the speaker going on if just before, is held in full.
void timeline_dac(Timeline *tl, simtime t, uint8_t v)
{
    if (tl->dac.count() == 0) {
        Stretch s = sound_start_stretch(tl, t, timeline_period(tl));
        keep_all(tl, s.a, s.b);
    }
    tl->dac.add(Level{t, v});
}
void timeline_speaker(Timeline *tl, simtime t, bool on) { tl->speaker.push_back({t, on}); }

namespace {

bool starts(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

unsigned field(const char *text, const char *name)
{
    const char *p = strstr(text, name);
    return p ? (unsigned)strtoul(p + strlen(name), nullptr, 10) : 0;
}

bool is_bios_timer(farptr a)
{
    return a.seg == BIOS_TIMER_ADDR.seg && a.off == BIOS_TIMER_ADDR.off;
}

void end_block(Timeline *tl, simtime t)
{
    if (!tl->blocks.empty() && tl->blocks.back().t1 < 0)
        tl->blocks.back().t1 = t;
}

// The words of a port's describe function without the chip's name.
std::string words_of(const Machine *m, uint16_t port, uint8_t v, const char *chip)
{
    char buf[96];
    describe_port(m, true, port, v, buf, sizeof buf);
    const char *p = buf;
    if (starts(p, chip))
        p += strlen(chip);
    return p;
}

// A DSP note with its keyword in words: "RATE tc=a6 11111Hz" becomes
// "time constant: tc=a6 11111Hz".
std::string dsp_words(const char *note)
{
    static const struct {
        const char *keyword, *words;
    } WORDS[] = {
        {"RATE ", "time constant: "},          {"DMA-START ", "8-bit DMA output: "},
        {"BLOCK-END ", "block played, IRQ: "}, {"DIRECT-OUT ", "direct output: "},
        {"SPEAKER ", "speaker "},              {"DMA-HALT", "halt DMA"},
        {"DMA-CONTINUE", "continue DMA"},      {"RESET ", "reset: "},
    };
    for (const auto &w : WORDS)
        if (starts(note, w.keyword))
            return w.words + std::string(note + strlen(w.keyword));
    return note;
}

void note_event(Timeline *tl, const Machine *m, simtime t, const char *text)
{
    if (starts(text, "DOS ")) {
        tl->dos.push_back(Label{t, text + 4});
        if (starts(text, "DOS READ "))
            tl->reads.push_back(t);
    } else if (starts(text, "DSP ")) {
        if (starts(text, "DSP DMA-START")) {
            end_block(tl, t);  // a block it replaces ends here
            size_t nb = tl->blocks.size();
            if (nb > 0 && nb <= MAX_BOUNDARY_VIEWS) {  // the close view of the boundary
                Stretch s = boundary_stretch(tl->blocks.back().t1, t, timeline_period(tl));
                keep_all(tl, s.a, s.b);
            }
            tl->blocks.push_back(
                Block{t, -1, field(text, "bytes="), dma_start_address(&m->dma, 1), field(text, "rate=")});
        } else if (starts(text, "DSP BLOCK-END") || (starts(text, "DSP RESET") && strstr(text, "dma-stopped"))) {
            end_block(tl, t);
        }
        if (starts(text, "DSP BLOCK-END") && !strstr(text, "FAULT")) {
            // The card's request at the PIC, and whether its mask lets it through.
            int irq = m->cfg.sb_irq;
            bool masked = m->pic.imr & (1u << irq);
            tl->pic.push_back(Label{t, "IRQ " + std::to_string(irq) + " request" +
                                           (masked ? ": masked, not taken" : "")});
        }
        tl->dsp.push_back(Label{t, dsp_words(text + 4)});
    } else if (starts(text, "DMA ")) {
        tl->dma.push_back(Label{t, text + 4});
    } else if (starts(text, "PIT ")) {
        tl->pit.push_back(Label{t, text + 4});
    } else if (starts(text, "DELAY ")) {
        tl->delays.push_back(Span{t, t + (simtime)field(text, "DELAY ") * 1000000, 0, false, 0, 0});
    } else if (starts(text, "UNEXPECTED IRQ")) {
        tl->pic.push_back(Label{t, text});
    } else if (starts(text, "BREAK-HANDLER")) {
        tl->dos.push_back(Label{t, text});
    } else {
        tl->cpu_notes.push_back(Label{t, text});  // EXIT, FAULT, BREAK
    }
}

}  // namespace

void timeline_event(Timeline *tl, const Machine *m, simtime t, const SimEvent &e)
{
    tl->last = std::max(tl->last, t);
    switch (e.kind) {
    case EV_INT:
        tl->open.push_back(Span{t, -1, e.value, e.from_pic, (uint8_t)tl->open.size(), 0});
        if (e.value == 8 && e.from_pic)
            tl->ticks.add(t);
        if (e.value == 8 && is_bios_timer(e.addr))
            tl->bios.add(BiosTick{t, false, (uint32_t)tl->bios.count() + 1});
        break;
    case EV_IRET:
        if (!tl->open.empty()) {
            Span s = tl->open.back();
            tl->open.pop_back();
            s.t1 = t;
            s.seq = tl->returns++;
            timeline_irqs(tl, s.vector).add(s);
        }
        break;
    case EV_CALL:
        if (is_bios_timer(e.addr)) {
            if (tl->first_chained < 0) {  // its close view
                Stretch s = chained_tick_stretch(t, timeline_period(tl));
                keep_all(tl, s.a, s.b);
                tl->first_chained = t;
            }
            tl->bios.add(BiosTick{t, true, (uint32_t)tl->bios.count() + 1});
        }
        break;
    case EV_CLI:
        if (tl->cli_since < 0)
            tl->cli_since = t;
        break;
    case EV_STI:
        if (tl->cli_since >= 0)
            tl->cli.push_back(Span{tl->cli_since, t, 0, false, 0, 0});
        tl->cli_since = -1;
        break;
    case EV_VECTOR: {
        char text[48];
        snprintf(text, sizeof text, "vector %02X = %04X:%04X", e.value, e.addr.seg, e.addr.off);
        tl->vectors.push_back(Label{t, text});
        break;
    }
    case EV_OUT: {
        const void *device = bus_device(&m->bus, e.port);
        if (device == &m->pic) {
            if (e.port == 0x20 && !(e.value & 0x18) && (e.value >> 5) & 1)
                tl->eois.add(t);
            else
                tl->pic.push_back(Label{t, words_of(m, e.port, e.value, "PIC ")});
        } else if (device == &m->pit) {
            tl->pit.push_back(Label{t, words_of(m, e.port, e.value, "PIT ")});
        } else if (device == &m->dma) {
            tl->dma.push_back(Label{t, words_of(m, e.port, e.value, "DMA ")});
        } else if (device && device == m->sb.get() && e.port == m->sb->base + 0xC && m->sb->have < m->sb->need &&
                   m->sb->cmd == 0x10) {
            tl->direct.add(t);
        }
        break;
    }
    case EV_NOTE:
        note_event(tl, m, t, e.text);
        break;
    case EV_CONSOLE: {
        // A line of text (the recorder hands whole lines), without its break.
        std::string s(e.text, e.len);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        if (!s.empty())
            tl->console.push_back(Label{t, (e.handle == 2 ? "stderr \"" : "\"") + s + "\""});
        break;
    }
    case EV_IN:
        break;
    }
}
Stretch sound_start_stretch(const Timeline *tl, simtime first, simtime period)
{
    simtime a = first - 50000;
    for (const auto &sp : tl->speaker)
        if (sp.second && sp.first <= first && first - sp.first < 5000000)
            a = sp.first - 2000;
    return Stretch{a, first + std::max(first - a, 8 * period)};
}

Stretch boundary_stretch(simtime end, simtime start, simtime period)
{
    simtime pad = std::max(2 * (start - end), 3 * period);
    return Stretch{end - pad, start + pad};
}

Stretch chained_tick_stretch(simtime t, simtime period) { return Stretch{t - 4 * period, t + 4 * period}; }

void timeline_finish(Timeline *tl, const Machine *m)
{
    tl->last = std::max(tl->last, m->sched.now);
    for (Span &s : tl->open) {  // routines the program left by exit
        s.t1 = tl->last;
        s.seq = tl->returns++;
        timeline_irqs(tl, s.vector).add(s);
    }
    tl->open.clear();
    end_block(tl, tl->last);
    for (auto &k : tl->irqs)
        k.second.finish();
    for (Dense<simtime> *d : {&tl->eois, &tl->direct, &tl->ticks})
        d->finish();
    tl->bios.finish();
    tl->dac.finish();
}

Dense<Span> &timeline_irqs(Timeline *tl, uint8_t vector)
{
    for (auto &k : tl->irqs)
        if (k.first == vector)
            return k.second;
    tl->irqs.emplace_back(vector, Dense<Span>());
    return tl->irqs.back().second;
}

uint64_t timeline_interrupts(const Timeline *tl)
{
    uint64_t n = 0;
    for (const auto &k : tl->irqs)
        n += k.second.count();
    return n;
}

namespace {

const size_t WAV_HEADER = 44;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The header of an 8-bit mono file, as the picture takes it; its data
// chunk's length.
bool header_fits(const std::vector<uint8_t> &h, uint32_t *data_len)
{
    if (h.size() < WAV_HEADER || memcmp(&h[0], "RIFF", 4) != 0 || memcmp(&h[8], "WAVE", 4) != 0 || h[22] != 1 ||
        h[34] != 8)
        return false;
    *data_len = le32(&h[40]);
    return true;
}

}  // namespace

void timeline_dos_open(Timeline *tl, const std::string &name, int16_t handle)
{
    if (handle < 0) {
        tl->file = name;
        tl->file_bytes.clear();
    }
    tl->file_handle = handle;
}

void timeline_dos_read(Timeline *tl, int16_t handle, const uint8_t *p, size_t n)
{
    if (handle != tl->file_handle)
        return;
    std::vector<uint8_t> &b = tl->file_bytes;
    size_t want = WAV_HEADER + MAX_FILE_SAMPLES;
    uint32_t len;
    if (header_fits(b, &len))
        want = WAV_HEADER + std::min<size_t>(len, MAX_FILE_SAMPLES);
    else if (b.size() >= WAV_HEADER)
        return;  // not a file of samples
    b.insert(b.end(), p, p + std::min(n, want - std::min(want, b.size())));
}

simtime timeline_period(const Timeline *tl)
{
    uint32_t len;
    uint32_t rate = header_fits(tl->file_bytes, &len) ? le32(&tl->file_bytes[24]) : 0;
    return rate ? (simtime)(1e9 / rate) : 100000;
}

FileSamples timeline_file_samples(const Timeline *tl, simtime from)
{
    uint32_t len;
    const std::vector<uint8_t> &b = tl->file_bytes;
    if (!header_fits(b, &len) || le32(&b[24]) == 0)
        return FileSamples{nullptr, 0, 0, from};
    return FileSamples{&b[WAV_HEADER], std::min<size_t>(len, b.size() - WAV_HEADER), le32(&b[24]), from};
}
