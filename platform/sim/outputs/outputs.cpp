// What the simulated machine lets a user see and hear, as observers of its
// events: the capture of the card's output with live sound, the DAC file
// and the closing report, opened with the trace and the timeline as the
// configuration asks.
#include "observers.h"

#include <string.h>
#include <time.h>

#include <algorithm>

#include "dma8237.h"
#include "pic8259.h"
#include "pit8254.h"
#include "sbdsp.h"
#include "sound_sink.h"
#include "timeline.h"

// Live sound: the device.
struct AudioOut {
    SoundSink sink;
};

// The capture and live sound: the card's output level over time, 44100 Hz
// 16-bit mono, made as the run goes from the DAC's bytes and the speaker;
// live sound plays the same samples. The window holds those made and not
// yet handed to the capture file and the device; it never holds more than
// a fixed count.
struct SoundOut {
    Observers *obs;
    OutFile *file;                               // the capture file, or null
    const MachineConfig *cfg;                    // what is asked for: live sound, its device, the pace
    const volatile sig_atomic_t *break_pending;  // a Ctrl-C ends a wait
    uint8_t dac_value = 0x80;                    // the level in force: the DAC's byte (0x80 at power-on)
    bool speaker = false;                        // and the speaker
    uint64_t captured = 0;                       // samples made since power-on
    std::vector<int16_t> window;
    AudioOut *audio = nullptr;
    bool audio_failed = false;
    int64_t wall_start_ns = 0;  // the wall clock at simulated time 0
};

namespace {

const int64_t CAPTURE_HZ = SOUND_HZ;
// While live sound plays, the machine runs at most this far ahead of what
// the device has sounded, and waits once it is this much further ahead.
const size_t LEAD_SAMPLES = SOUND_HZ / 10;
const size_t LEAD_SLACK = SOUND_HZ / 50;
// A device whose queue does not move for this long has stopped playing.
const int64_t STUCK_NS = 2000000000;
// Samples the capture's window holds before they go to the file and the
// device (0.37 s); at full speed the device is given at most PLAY_AHEAD
// samples more than it has played (10 s), and the machine waits for it.
const size_t CAPTURE_WINDOW = 16384;
const size_t PLAY_AHEAD = SOUND_HZ * 10;
const uint32_t WAV_HEADER_BYTES = 44;

int64_t wall_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void sleep_ns(int64_t ns)
{
    timespec ts = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    nanosleep(&ts, nullptr);  // a signal (Ctrl-C) ends it early
}

bool hearing(const SoundOut *m)
{
    return m->file || m->audio;
}

void set_pacing(SoundOut *m)
{
    m->obs->pacing = (m->audio != nullptr || m->cfg->realtime) && !m->cfg->max_speed;
}

// Starts the device; false, after a line why, when there is none: the run
// goes on without sound, unless sound was asked for by name.
bool audio_open(SoundOut *m)
{
    SoundSink sink = m->cfg->sound.open ? m->cfg->sound : host_sound_sink();
    std::string why;
    if (!sink.open(sink.ctx, &why)) {
        sink.close(sink.ctx, false);
        m->audio_failed = true;
        if (m->cfg->audio_required)
            fprintf(stderr, "pcsim: PCSIM_AUDIO=sdl: %s\n", why.c_str());
        else
            fprintf(stderr, "pcsim: %s; playing without sound\n", why.c_str());
        return false;
    }
    m->audio = new AudioOut{sink};
    set_pacing(m);
    return true;
}

enum WaitEnd { WAIT_DONE, WAIT_BREAK, WAIT_STUCK };

// Waits while the device holds more than `most` samples, or until Ctrl-C
// or the device has stopped playing.
WaitEnd audio_wait(AudioOut *a, size_t most, const volatile sig_atomic_t *break_pending)
{
    size_t last = a->sink.queued(a->sink.ctx);
    int64_t moved = wall_ns();
    for (size_t q = last; q > most; q = a->sink.queued(a->sink.ctx)) {
        if (*break_pending)
            return WAIT_BREAK;
        int64_t t = wall_ns();
        if (q != last) {
            last = q;
            moved = t;
        } else if (t - moved > STUCK_NS) {
            return WAIT_STUCK;
        }
        int64_t ns = (int64_t)(q - most) * 1000000000 / CAPTURE_HZ;
        sleep_ns(ns < 10000000 ? ns : 10000000);
    }
    return WAIT_DONE;
}

void audio_end(SoundOut *m, bool played)
{
    m->audio->sink.close(m->audio->sink.ctx, played);
    delete m->audio;
    m->audio = nullptr;
    set_pacing(m);
}

void audio_stuck(SoundOut *m)
{
    fprintf(stderr, "pcsim: the sound device stopped playing; playing on without sound\n");
    audio_end(m, false);
    m->audio_failed = true;
}

void audio_close(SoundOut *m)
{
    // Played out to the last sample, however long, unless Ctrl-C stops it.
    audio_end(m, audio_wait(m->audio, 0, m->break_pending) == WAIT_DONE);
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The window's samples to the capture file and the device. At full speed
// the machine waits while the device holds more than PLAY_AHEAD samples,
// so that what it has not played stays bounded.
void capture_flush(SoundOut *m)
{
    std::vector<int16_t> &w = m->window;
    if (w.empty())
        return;
    OutFile *o = m->file;
    if (o && !o->failed) {
        uint8_t bytes[CAPTURE_WINDOW * 2];
        for (size_t i = 0; i < w.size(); i++)
            put16(bytes + 2 * i, (uint16_t)w[i]);
        if (fwrite(bytes, 2, w.size(), o->f) != w.size())
            out_file_failed(o);
    }
    if (AudioOut *a = m->audio) {
        a->sink.write(a->sink.ctx, w.data(), w.size());
        if (m->cfg->max_speed && a->sink.queued(a->sink.ctx) > PLAY_AHEAD &&
            audio_wait(a, PLAY_AHEAD, m->break_pending) == WAIT_STUCK)
            audio_stuck(m);
    }
    w.clear();
}

// Samples of the card's output before time t, at the level held since the
// last change: the DAC's byte, or silence while the speaker is off. Sample
// k sounds at k * 1e9 / CAPTURE_HZ ns (cut to a whole ns), so those before
// t are the first ceil(t * CAPTURE_HZ / 1e9). The callers make samples
// only up to a time the card has run to, so every DAC byte before it has
// come: the samples are a function of the bytes' times alone, however
// often and from where they are made.
void capture_until(SoundOut *m, simtime t)
{
    if (t <= 0)
        return;
    uint64_t n = (uint64_t)(((__int128)t * CAPTURE_HZ + 999999999) / 1000000000);
    int16_t level = m->speaker ? (int16_t)((m->dac_value - 128) * 256) : 0;
    while (m->captured < n) {
        size_t k = (size_t)std::min<uint64_t>(CAPTURE_WINDOW - m->window.size(), n - m->captured);
        m->window.insert(m->window.end(), k, level);
        m->captured += k;
        if (m->window.size() == CAPTURE_WINDOW)
            capture_flush(m);
    }
}

// The capture file's header for data_bytes of samples. A data chunk longer
// than the format can say is given the largest size, as is one of a stream
// (a FIFO, a device) whose header cannot be written again at the end: a
// reader reads such a file to its end.
void capture_header(uint8_t *b, uint64_t data_bytes)
{
    uint32_t bytes = (uint32_t)std::min<uint64_t>(data_bytes, UINT32_MAX - 36);
    memcpy(b, "RIFF", 4);
    put32(b + 4, 36 + bytes);
    memcpy(b + 8, "WAVEfmt ", 8);
    put32(b + 16, 16);
    put16(b + 20, 1);
    put16(b + 22, 1);
    put32(b + 24, (uint32_t)CAPTURE_HZ);
    put32(b + 28, (uint32_t)CAPTURE_HZ * 2);
    put16(b + 32, 2);
    put16(b + 34, 16);
    memcpy(b + 36, "data", 4);
    put32(b + 40, bytes);
}

void capture_start(SoundOut *m)
{
    OutFile *o = m->file;
    if (!o)
        return;
    uint8_t b[WAV_HEADER_BYTES];
    capture_header(b, o->seekable ? 0 : UINT64_MAX);
    if (fwrite(b, 1, sizeof b, o->f) != sizeof b)
        out_file_failed(o);
}

// The header's sizes, now that the samples are all written.
void capture_end(SoundOut *m)
{
    OutFile *o = m->file;
    if (!o || !o->seekable || o->failed)
        return;
    uint8_t b[WAV_HEADER_BYTES];
    capture_header(b, m->captured * 2);
    if (fflush(o->f) != 0 || fseeko(o->f, 0, SEEK_SET) != 0 || fwrite(b, 1, sizeof b, o->f) != sizeof b)
        out_file_failed(o);
}

void write_report(FILE *f, const RunFacts &r)
{
    fprintf(f, "{\n");
    fprintf(f, "  \"exit_status\": %d,\n", r.exit_status);
    fprintf(f, "  \"elapsed_us\": %lld,\n", (long long)(r.end / 1000));
    fprintf(f, "  \"vectors_changed\": [");
    bool first = true;
    for (int v = 0; v < 256; v++) {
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
    fprintf(f, "  \"speaker_on\": %s,\n", sb.speaker ? "true" : "false");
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
    if (r.cpu) {
        fprintf(f, "  \"cpu\": \"%s\",\n", r.cpu);
        fprintf(f, "  \"instructions\": %llu,\n", (unsigned long long)r.instructions);
    }
    fprintf(f, "  \"card_rate_hz\": ");
    if (sb.blocks_started)
        fprintf(f, "%lld\n", (long long)(1000000000 / sb.block_period));  // as the DSP's trace lines say it
    else if (sb.direct_last > sb.direct_first) {
        // Direct output: the bytes after the first since reset over their time.
        uint64_t bytes = sb.direct_bytes - sb.direct_first_count;
        uint64_t ns = (uint64_t)(sb.direct_last - sb.direct_first);
        fprintf(f, "%llu\n", (unsigned long long)((bytes * 1000000000 + ns / 2) / ns));
    } else
        fprintf(f, "null\n");
    fprintf(f, "}\n");
}

// ---- The observers ----

void report_event(void *ctx, const SimEvent &e)
{
    if (e.kind == EV_RUN_END)
        write_report(static_cast<FILE *>(ctx), *e.run_end.facts);
}

void dac_event(void *ctx, const SimEvent &e)
{
    if (e.kind == EV_DAC)
        fputc(e.dac.value, static_cast<FILE *>(ctx));
}

// The sound device opens when there is first something to hear.
void sound_speaker(SoundOut *m, simtime t, bool on)
{
    if (on && m->cfg->audio && !m->audio && !m->audio_failed) {
        audio_open(m);
        m->wall_start_ns = wall_ns() - t;
    }
    if (hearing(m))
        capture_until(m, t);
    m->speaker = on;
}

void sound_event(void *ctx, const SimEvent &e)
{
    SoundOut *m = static_cast<SoundOut *>(ctx);
    switch (e.kind) {
    case EV_DAC:
        if (hearing(m))
            capture_until(m, e.t);
        m->dac_value = e.dac.value;
        break;
    case EV_SPEAKER:
        sound_speaker(m, e.t, e.speaker.on);
        break;
    case EV_CLOCK:
    case EV_RUN_END:
        if (hearing(m)) {
            capture_until(m, e.t);
            capture_flush(m);
        }
        break;
    default:
        break;
    }
}

void sound_end(void *ctx)
{
    SoundOut *m = static_cast<SoundOut *>(ctx);
    if (m->audio)
        audio_close(m);
    capture_end(m);
    m->obs->sound = nullptr;
    m->obs->pacing = false;
    delete m;
}

}  // namespace

bool obs_open(Observers *o, const MachineConfig &c, simtime now, const volatile sig_atomic_t *break_pending,
              const std::vector<std::string> &inputs)
{
    std::string paths[OUT_KINDS];
    paths[OUT_TRACE] = c.trace_path;
    paths[OUT_DAC] = c.dac_path;
    paths[OUT_CAPTURE] = c.capture_path;
    paths[OUT_REPORT] = c.report_path;
    paths[OUT_TIMELINE] = c.timeline_path;
    SoundOut *sound = nullptr;
    bool hears = !c.capture_path.empty() || c.audio;
    if (hears || c.realtime) {
        sound = new SoundOut();
        sound->obs = o;
        sound->cfg = &c;
        sound->break_pending = break_pending;
    }
    // Sound asked for by name starts now, or the run is refused before any
    // output file is touched.
    if (sound && c.audio_required && !audio_open(sound)) {
        delete sound;
        return false;
    }
    if (!out_files_open(o->outs, paths, {c.in_fd}, inputs, c.program_path)) {
        if (sound && sound->audio)
            audio_end(sound, false);
        delete sound;
        o->pacing = false;
        return false;
    }
    if (sound) {
        sound->file = o->outs[OUT_CAPTURE].f ? &o->outs[OUT_CAPTURE] : nullptr;
        capture_start(sound);
        sound->wall_start_ns = wall_ns() - now;
        set_pacing(sound);
    }
    if (FILE *f = o->outs[OUT_TRACE].f)
        obs_add(o, trace_observer(f, c.trace_ticks));
    if (o->outs[OUT_TIMELINE].f)
        obs_add(o, timeline_observer(&o->outs[OUT_TIMELINE]));
    if (sound) {
        o->sound = sound;
        obs_add(o, Observer{sound_event, sound, false, false, hears, sound_end});
    }
    if (FILE *f = o->outs[OUT_DAC].f)
        obs_add(o, Observer{dac_event, f, false, false, true, nullptr});
    if (FILE *f = o->outs[OUT_REPORT].f)
        obs_add(o, Observer{report_event, f, false, false, false, nullptr});
    return true;
}

void obs_pace(Observers *o, simtime now)
{
    SoundOut *m = o->sound;
    if (!m)
        return;
    if (m->audio) {
        // The device is the clock: the machine keeps a lead over what it
        // has sounded.
        if (m->audio->sink.queued(m->audio->sink.ctx) > LEAD_SAMPLES + LEAD_SLACK &&
            audio_wait(m->audio, LEAD_SAMPLES, m->break_pending) == WAIT_STUCK)
            audio_stuck(m);
        return;
    }
    if (!m->cfg->realtime)
        return;
    int64_t ahead = now - (wall_ns() - m->wall_start_ns);
    if (ahead > 2000000)
        sleep_ns(ahead);
}

bool obs_playing(const Observers *o)
{
    return o->sound && o->sound->audio;
}
