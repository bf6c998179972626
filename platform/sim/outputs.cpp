// What the simulated machine lets a user see and hear: the trace, the DAC
// bytes, a capture of the card's output, live audio and the closing report.
#include <string.h>
#include <time.h>

#include <algorithm>

#include "cpu_core.h"
#include "bios.h"
#include "board.h"
#include "machine.h"
#include "timeline.h"

// Live sound: the device.
struct AudioOut {
    SoundSink sink;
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

bool hearing(const Machine *m)
{
    return !m->cfg.capture_path.empty() || m->audio;
}

// Starts the device; false, after a line why, when there is none: the run
// goes on without sound, unless sound was asked for by name.
bool audio_open(Machine *m)
{
    SoundSink sink = m->cfg.sound.open ? m->cfg.sound : host_sound_sink();
    std::string why;
    if (!sink.open(sink.ctx, &why)) {
        sink.close(sink.ctx, false);
        m->audio_failed = true;
        if (m->cfg.audio_required)
            fprintf(stderr, "pcsim: PCSIM_AUDIO=sdl: %s\n", why.c_str());
        else
            fprintf(stderr, "pcsim: %s; playing without sound\n", why.c_str());
        return false;
    }
    m->audio = new AudioOut{sink};
    return true;
}

enum WaitEnd { WAIT_DONE, WAIT_BREAK, WAIT_STUCK };

// Waits while the device holds more than `most` samples, or until Ctrl-C
// or the device has stopped playing.
WaitEnd audio_wait(AudioOut *a, size_t most)
{
    size_t last = a->sink.queued(a->sink.ctx);
    int64_t moved = wall_ns();
    for (size_t q = last; q > most; q = a->sink.queued(a->sink.ctx)) {
        if (sim_host.break_pending)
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

void audio_end(Machine *m, bool played)
{
    m->audio->sink.close(m->audio->sink.ctx, played);
    delete m->audio;
    m->audio = nullptr;
}

void audio_stuck(Machine *m)
{
    fprintf(stderr, "pcsim: the sound device stopped playing; playing on without sound\n");
    audio_end(m, false);
    m->audio_failed = true;
}

void audio_close(Machine *m)
{
    // Played out to the last sample, however long, unless Ctrl-C stops it.
    audio_end(m, audio_wait(m->audio, 0) == WAIT_DONE);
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
void capture_flush(Machine *m)
{
    std::vector<int16_t> &w = m->capture_window;
    if (w.empty())
        return;
    OutFile *o = &m->outs[OUT_CAPTURE];
    if (o->f && !o->failed) {
        uint8_t bytes[CAPTURE_WINDOW * 2];
        for (size_t i = 0; i < w.size(); i++)
            put16(bytes + 2 * i, (uint16_t)w[i]);
        if (fwrite(bytes, 2, w.size(), o->f) != w.size())
            out_file_failed(o);
    }
    if (AudioOut *a = m->audio) {
        a->sink.write(a->sink.ctx, w.data(), w.size());
        if (m->cfg.max_speed && a->sink.queued(a->sink.ctx) > PLAY_AHEAD &&
            audio_wait(a, PLAY_AHEAD) == WAIT_STUCK)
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
void capture_until(Machine *m, simtime t)
{
    if (t <= 0)
        return;
    uint64_t n = (uint64_t)(((__int128)t * CAPTURE_HZ + 999999999) / 1000000000);
    const SbDsp *sb = m->sb.get();
    int16_t level = sb && sb->speaker ? (int16_t)((sb->dac_value - 128) * 256) : 0;
    while (m->captured < n) {
        size_t k = (size_t)std::min<uint64_t>(CAPTURE_WINDOW - m->capture_window.size(), n - m->captured);
        m->capture_window.insert(m->capture_window.end(), k, level);
        m->captured += k;
        if (m->capture_window.size() == CAPTURE_WINDOW)
            capture_flush(m);
    }
}

// The card brought to now, then the samples up to now.
void capture_to_now(Machine *m)
{
    sim_run_card(m);
    capture_until(m, m->sched.now);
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

void capture_start(Machine *m)
{
    OutFile *o = &m->outs[OUT_CAPTURE];
    if (!o->f)
        return;
    uint8_t b[WAV_HEADER_BYTES];
    capture_header(b, o->seekable ? 0 : UINT64_MAX);
    if (fwrite(b, 1, sizeof b, o->f) != sizeof b)
        out_file_failed(o);
}

// The header's sizes, now that the samples are all written.
void capture_end(Machine *m)
{
    OutFile *o = &m->outs[OUT_CAPTURE];
    if (!o->f || !o->seekable || o->failed)
        return;
    uint8_t b[WAV_HEADER_BYTES];
    capture_header(b, m->captured * 2);
    if (fflush(o->f) != 0 || fseeko(o->f, 0, SEEK_SET) != 0 || fwrite(b, 1, sizeof b, o->f) != sizeof b)
        out_file_failed(o);
}

void write_report(Machine *m)
{
    FILE *f = m->outs[OUT_REPORT].f;
    if (!f)
        return;
    fprintf(f, "{\n");
    fprintf(f, "  \"exit_status\": %d,\n", m->exit_status);
    fprintf(f, "  \"elapsed_us\": %lld,\n", (long long)(m->sched.now / 1000));
    fprintf(f, "  \"vectors_changed\": [");
    bool first = true;
    for (int v = 0; v < 256; v++) {
        if (memcmp(&m->mem.bytes[v * 4], &m->ivt_at_start[v * 4], 4) != 0) {
            fprintf(f, "%s\"%02X\"", first ? "" : ", ", v);
            first = false;
        }
    }
    fprintf(f, "],\n");
    fprintf(f, "  \"pic_mask\": %u,\n", pic_read(&m->pic, 0x21));
    fprintf(f, "  \"pic_mask_at_start\": %u,\n", m->pic_mask_at_start);
    fprintf(f, "  \"pit_divisor\": %u,\n", pit_divisor(m->pit.ch[0]));
    fprintf(f, "  \"dma_channel1_masked\": %s,\n", m->dma.ch[1].masked ? "true" : "false");
    fprintf(f, "  \"bios_ticks\": %u,\n", bios_ticks(m) - m->bios_ticks_at_start);
    // Without a card, its figures are those of one that never played.
    const SbDsp *sb = m->sb.get();
    fprintf(f, "  \"speaker_on\": %s,\n", sb && sb->speaker ? "true" : "false");
    fprintf(f, "  \"dma_blocks\": %u,\n", sb ? sb->blocks_started : 0);
    fprintf(f, "  \"dac_bytes\": %llu,\n", (unsigned long long)(sb ? sb->dac_bytes : 0));
    fprintf(f, "  \"interrupts\": {");
    first = true;
    for (int v = 0; v < 256; v++) {
        if (m->interrupts[v]) {
            fprintf(f, "%s\"%02X\": %llu", first ? "" : ", ", v, (unsigned long long)m->interrupts[v]);
            first = false;
        }
    }
    fprintf(f, "},\n");
    fprintf(f, "  \"max_block_gap_us\": %lld,\n", (long long)(sb ? sb->max_block_gap / 1000 : 0));
    fprintf(f, "  \"dma_page_wraps\": %u,\n", m->dma.page_wraps);
    fprintf(f, "  \"dma_refused\": %u,\n", m->dma.refused);
    // Writes that asked the PIC or the timer for what the model lacks.
    fprintf(f, "  \"unsupported_modes\": %u,\n", m->pic.unsupported + m->pit.unsupported);
    fprintf(f, "  \"dsp_stalls\": %u,\n", sb ? sb->stalls : 0);
    fprintf(f, "  \"dsp_unknown_commands\": %u,\n", sb ? sb->unknown_commands : 0);
    fprintf(f, "  \"dsp_lost_writes\": %u,\n", sb ? sb->lost_writes : 0);
    fprintf(f, "  \"dsp_commands_beyond_version\": %u,\n", sb ? sb->beyond_version : 0);
    fprintf(f, "  \"dsp_over_rate_blocks\": %u,\n", sb ? sb->over_rate : 0);
    // What the card really did: the line it raised, the channel it took its
    // bytes from and the rate it played them at (null: it did none).
    static const char *const types[7] = {"null", "", "", "\"T3\"", "\"T4\"", "", "\"T6\""};
    fprintf(f, "  \"card_type\": %s,\n", sb ? types[m->cfg.sb_type] : "null");
    if (sb)
        fprintf(f, "  \"dsp_version\": \"%s\",\n", sb_version_text(sb).s);
    else
        fprintf(f, "  \"dsp_version\": null,\n");
    if (sb && sb->irq_raised)
        fprintf(f, "  \"card_irq\": %d,\n", m->cfg.sb_irq);
    else
        fprintf(f, "  \"card_irq\": null,\n");
    fprintf(f, "  \"card_irqs_raised\": %u,\n", sb ? sb->irq_raised : 0);
    if (sb && sb->blocks_started)
        fprintf(f, "  \"card_dma_channel\": 1,\n");
    else
        fprintf(f, "  \"card_dma_channel\": null,\n");
    if (m->cpu.core) {
        fprintf(f, "  \"cpu\": \"%s\",\n", cpu_model_of(m).name);
        fprintf(f, "  \"instructions\": %llu,\n", (unsigned long long)cpu_instructions(m));
    }
    fprintf(f, "  \"card_rate_hz\": ");
    if (sb && sb->blocks_started)
        fprintf(f, "%lld\n", (long long)(1000000000 / sb->block_period));  // as the DSP notes say it
    else if (sb && sb->direct_last > sb->direct_first) {
        // Direct output: the bytes after the first since reset over their time.
        uint64_t bytes = sb->direct_bytes - sb->direct_first_count;
        uint64_t ns = (uint64_t)(sb->direct_last - sb->direct_first);
        fprintf(f, "%llu\n", (unsigned long long)((bytes * 1000000000 + ns / 2) / ns));
    }
    else
        fprintf(f, "null\n");
    fprintf(f, "}\n");
}

}  // namespace

bool out_open(Machine *m, const std::vector<std::string> &inputs)
{
    // Sound asked for by name starts now, or the run is refused before any
    // output file is touched.
    if (m->cfg.audio_required && !audio_open(m))
        return false;
    if (!out_files_open(m->outs, m->cfg, {m->cfg.in_fd}, inputs)) {
        if (m->audio)
            audio_end(m, false);
        return false;
    }
    capture_start(m);
    rec_open(m);
    // The card hands over its bytes one by one only when something keeps them.
    bool drawing = m->rec && m->rec->timeline;
    if (m->sb && !m->outs[OUT_DAC].f && !m->cfg.keep_dac && m->cfg.capture_path.empty() && !m->cfg.audio &&
        !drawing)
        m->sb->hooks.dac = nullptr;
    m->wall_start_ns = wall_ns() - m->sched.now;
    return true;
}

void out_dac(Machine *m, simtime t, uint8_t v)
{
    if (m->rec && m->rec->timeline)
        timeline_dac(m->rec->timeline, t, v);
    if (m->cfg.keep_dac)
        m->dac_log.push_back(v);
    if (FILE *f = m->outs[OUT_DAC].f)
        fputc(v, f);
    if (hearing(m))
        capture_until(m, t);
}

void out_speaker(Machine *m, simtime t, bool on)
{
    // The sound device opens when there is first something to hear.
    if (on && m->cfg.audio && !m->audio && !m->audio_failed) {
        audio_open(m);
        m->wall_start_ns = wall_ns() - m->sched.now;
    }
    if (hearing(m))
        capture_until(m, t);
    if (m->rec && m->rec->timeline)
        timeline_speaker(m->rec->timeline, t, on);
}

void out_dos_open(Machine *m, const std::string &name, int16_t handle)
{
    if (m->rec && m->rec->timeline)
        timeline_dos_open(m->rec->timeline, name, handle);
}

void out_dos_read(Machine *m, int16_t handle, const uint8_t *p, size_t n)
{
    if (m->rec && m->rec->timeline)
        timeline_dos_read(m->rec->timeline, handle, p, n);
}

void out_keep_pace(Machine *m)
{
    if (m->audio) {
        // The device is the clock: the machine keeps a lead over what it
        // has sounded.
        capture_to_now(m);
        capture_flush(m);
        if (m->audio && m->audio->sink.queued(m->audio->sink.ctx) > LEAD_SAMPLES + LEAD_SLACK &&
            audio_wait(m->audio, LEAD_SAMPLES) == WAIT_STUCK)
            audio_stuck(m);
        return;
    }
    int64_t ahead = m->sched.now - (wall_ns() - m->wall_start_ns);
    if (ahead > 2000000)
        sleep_ns(ahead);
}

int out_close(Machine *m, int status)
{
    if (hearing(m)) {
        capture_to_now(m);
        capture_flush(m);
    }
    if (m->audio)
        audio_close(m);
    capture_end(m);
    write_report(m);
    rec_close(m);
    for (OutFile &o : m->outs)
        out_file_close(&o);
    return out_files_status(m->outs, status);
}
