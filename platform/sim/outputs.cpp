// What the simulated machine lets a user see and hear: the trace, the DAC
// bytes, a capture of the card's output, live audio and the closing report.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "machine.h"

namespace {

const int64_t CAPTURE_HZ = 44100;

int64_t wall_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

FILE *open_output(Machine *m, const std::string &path, const char *what)
{
    if (path.empty())
        return nullptr;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        fprintf(stderr, "pcsim: cannot write the %s file %s: %s\n", what, path.c_str(), strerror(errno));
    (void)m;
    return f;
}

bool hearing(const Machine *m)
{
    return !m->cfg.capture_path.empty() || m->audio;
}

// Samples of the card's output up to time t, at the level held since the
// last change: the DAC's byte, or silence while the speaker is off.
void capture_until(Machine *m, simtime t)
{
    int16_t level = m->speaker_on ? (int16_t)((m->dac_value - 128) * 256) : 0;
    for (;;) {
        int64_t k = (int64_t)m->capture.size();
        simtime at = (simtime)((__int128)k * 1000000000 / CAPTURE_HZ);
        if (at >= t)
            break;
        m->capture.push_back(level);
    }
}

void put16(FILE *f, uint32_t v)
{
    fputc((int)(v & 0xFF), f);
    fputc((int)((v >> 8) & 0xFF), f);
}

void put32(FILE *f, uint32_t v)
{
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

void write_capture(Machine *m)
{
    FILE *f = open_output(m, m->cfg.capture_path, "capture");
    if (!f)
        return;
    uint32_t bytes = (uint32_t)(m->capture.size() * 2);
    fwrite("RIFF", 1, 4, f);
    put32(f, 36 + bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, 1);
    put32(f, (uint32_t)CAPTURE_HZ);
    put32(f, (uint32_t)CAPTURE_HZ * 2);
    put16(f, 2);
    put16(f, 16);
    fwrite("data", 1, 4, f);
    put32(f, bytes);
    for (int16_t s : m->capture)
        put16(f, (uint16_t)s);
    if (fclose(f) != 0)
        fprintf(stderr, "pcsim: cannot write the capture file %s\n", m->cfg.capture_path.c_str());
}

void write_report(Machine *m)
{
    FILE *f = open_output(m, m->cfg.report_path, "report");
    if (!f)
        return;
    fprintf(f, "{\n");
    fprintf(f, "  \"exit_status\": %d,\n", m->exit_status);
    fprintf(f, "  \"elapsed_us\": %lld,\n", (long long)(m->now / 1000));
    fprintf(f, "  \"vectors_changed\": [");
    bool first = true;
    for (int v = 0; v < 256; v++) {
        if (memcmp(&m->mem[v * 4], &m->ivt_at_start[v * 4], 4) != 0) {
            fprintf(f, "%s\"%02X\"", first ? "" : ", ", v);
            first = false;
        }
    }
    fprintf(f, "],\n");
    fprintf(f, "  \"pic_mask\": %u,\n", pic_read(&m->pic, 0x21));
    fprintf(f, "  \"pic_mask_at_start\": %u,\n", m->pic_mask_at_start);
    const PitChannel &c0 = m->pit.ch[0];
    fprintf(f, "  \"pit_divisor\": %u,\n", c0.pending ? c0.pend_reload : c0.reload);
    fprintf(f, "  \"bios_ticks\": %u,\n", bios_ticks(m) - m->bios_ticks_at_start);
    fprintf(f, "  \"speaker_on\": %s,\n", m->speaker_on ? "true" : "false");
    fprintf(f, "  \"dma_blocks\": %llu,\n", (unsigned long long)m->dma_blocks);
    fprintf(f, "  \"dac_bytes\": %llu,\n", (unsigned long long)(m->cfg.card ? m->sb.dac_bytes : 0));
    fprintf(f, "  \"interrupts\": {");
    first = true;
    for (int v = 0; v < 256; v++) {
        if (m->interrupts[v]) {
            fprintf(f, "%s\"%02X\": %llu", first ? "" : ", ", v, (unsigned long long)m->interrupts[v]);
            first = false;
        }
    }
    fprintf(f, "},\n");
    fprintf(f, "  \"max_block_gap_us\": %lld,\n", (long long)(m->max_block_gap / 1000));
    fprintf(f, "  \"dma_page_wraps\": %u,\n", m->dma.page_wraps);
    fprintf(f, "  \"dma_refused\": %u,\n", m->dma.refused);
    const bool card = m->cfg.card;  // without one, the DSP's counters are not kept
    fprintf(f, "  \"dsp_stalls\": %u,\n", card ? m->sb.stalls : 0);
    fprintf(f, "  \"dsp_unknown_commands\": %u,\n", card ? m->sb.unknown_commands : 0);
    fprintf(f, "  \"dsp_lost_writes\": %u\n", card ? m->sb.lost_writes : 0);
    fprintf(f, "}\n");
    if (fclose(f) != 0)
        fprintf(stderr, "pcsim: cannot write the report file %s\n", m->cfg.report_path.c_str());
}

}  // namespace

void out_open(Machine *m)
{
    m->trace = open_output(m, m->cfg.trace_path, "trace");
    m->dac = open_output(m, m->cfg.dac_path, "DAC");
    // The card hands over its bytes one by one only when something keeps them.
    if (!m->dac && !m->cfg.keep_dac && m->cfg.capture_path.empty() && !m->cfg.audio)
        m->sb.hooks.dac = nullptr;
    m->wall_start_ns = wall_ns() - m->now;
}

void out_dac(Machine *m, simtime t, uint8_t v)
{
    if (m->cfg.keep_dac)
        m->dac_log.push_back(v);
    if (m->dac)
        fputc(v, m->dac);
    if (hearing(m))
        capture_until(m, t);
    m->dac_value = v;
}

void out_speaker(Machine *m, simtime t, bool on)
{
    // The sound device opens when there is first something to hear.
    if (on && m->cfg.audio && !m->audio && !m->audio_failed) {
        m->audio = audio_open(m);
        m->audio_failed = !m->audio;
        m->wall_start_ns = wall_ns() - m->now;
    }
    if (hearing(m))
        capture_until(m, t);
    m->speaker_on = on;
}

void out_pace(Machine *m)
{
    if (m->cfg.max_speed || !(m->cfg.realtime || m->audio))
        return;
    if (m->audio) {
        capture_until(m, m->now);
        audio_push(m->audio);
    }
    int64_t ahead = m->now - (wall_ns() - m->wall_start_ns);
    if (ahead > 2000000) {
        timespec ts = {(time_t)(ahead / 1000000000), (long)(ahead % 1000000000)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

void out_close(Machine *m)
{
    if (hearing(m))
        capture_until(m, m->now);
    if (m->audio) {
        audio_push(m->audio);
        audio_close(m->audio);
        m->audio = nullptr;
    }
    write_capture(m);
    write_report(m);
    if (m->trace) {
        fclose(m->trace);
        m->trace = nullptr;
    }
    if (m->dac) {
        if (fclose(m->dac) != 0)
            fprintf(stderr, "pcsim: cannot write the DAC file %s\n", m->cfg.dac_path.c_str());
        m->dac = nullptr;
    }
}
