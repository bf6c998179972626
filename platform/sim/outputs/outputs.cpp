// The outputs (see outputs.h): the capture of the card's output with live
// sound and the DAC file are made here, opened with the trace, the
// timeline and the report as the configuration asks.
#include "outputs.h"

#include <string.h>
#include <time.h>

#include <algorithm>

#include "audio.h"
#include "report.h"
#include "say.h"
#include "timeline.h"
#include "trace.h"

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
    ConsoleLines *console;                       // whose unfinished lines the device's lines keep clear of
    OutFile *file;                               // the capture file, or null
    const MachineConfig *cfg;                    // what is asked for: live sound, its device, the pace
    const volatile sig_atomic_t *break_pending;  // a Ctrl-C ends a wait
    uint8_t dac_value = 0x80;                    // the level in force: the DAC's byte (0x80 at power-on)
    bool speaker = false;                        // and the speaker
    uint64_t captured = 0;                       // samples made since power-on
    std::vector<int16_t> window;
    AudioOut *audio = nullptr;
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

bool hearing(const SoundOut *sound)
{
    return sound->file || sound->audio;
}

void set_pacing(SoundOut *sound)
{
    sound->obs->pacing = (sound->audio != nullptr || sound->cfg->realtime) && !sound->cfg->max_speed;
}

// Starts the device; false, after a line why, when there is none: the run
// goes on without sound, unless sound was asked for by name.
bool audio_open(SoundOut *sound)
{
    SoundSink sink = sound->cfg->sound.open ? sound->cfg->sound : host_sound_sink();
    std::string why;
    if (!sink.open(sink.ctx, &why)) {
        sink.close(sink.ctx, false);
        if (sound->cfg->audio_required)
            sim_say(sound->console, "PCSIM_AUDIO=sdl: %s", why.c_str());
        else
            sim_say(sound->console, "%s; playing without sound", why.c_str());
        return false;
    }
    sound->audio = new AudioOut{sink};
    set_pacing(sound);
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

void audio_end(SoundOut *sound, bool played)
{
    sound->audio->sink.close(sound->audio->sink.ctx, played);
    delete sound->audio;
    sound->audio = nullptr;
    set_pacing(sound);
}

void audio_stuck(SoundOut *sound)
{
    sim_say(sound->console, "the sound device stopped playing; playing on without sound");
    audio_end(sound, false);
}

void audio_close(SoundOut *sound)
{
    // Played out to the last sample, however long, unless Ctrl-C stops it.
    audio_end(sound, audio_wait(sound->audio, 0, sound->break_pending) == WAIT_DONE);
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
void capture_flush(SoundOut *sound)
{
    std::vector<int16_t> &w = sound->window;
    if (w.empty())
        return;
    OutFile *o = sound->file;
    if (o && !o->failed) {
        uint8_t bytes[CAPTURE_WINDOW * 2];
        for (size_t i = 0; i < w.size(); i++)
            put16(bytes + 2 * i, (uint16_t)w[i]);
        if (fwrite(bytes, 2, w.size(), o->f) != w.size())
            out_file_failed(o);
    }
    if (AudioOut *a = sound->audio) {
        a->sink.write(a->sink.ctx, w.data(), w.size());
        if (sound->cfg->max_speed && a->sink.queued(a->sink.ctx) > PLAY_AHEAD &&
            audio_wait(a, PLAY_AHEAD, sound->break_pending) == WAIT_STUCK)
            audio_stuck(sound);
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
void capture_until(SoundOut *sound, simtime t)
{
    if (t <= 0)
        return;
    uint64_t n = (uint64_t)(((__int128)t * CAPTURE_HZ + 999999999) / 1000000000);
    int16_t level = sound->speaker ? (int16_t)((sound->dac_value - 128) * 256) : 0;
    while (sound->captured < n) {
        size_t k = (size_t)std::min<uint64_t>(CAPTURE_WINDOW - sound->window.size(), n - sound->captured);
        sound->window.insert(sound->window.end(), k, level);
        sound->captured += k;
        if (sound->window.size() == CAPTURE_WINDOW)
            capture_flush(sound);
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

void capture_start(SoundOut *sound)
{
    OutFile *o = sound->file;
    if (!o)
        return;
    uint8_t b[WAV_HEADER_BYTES];
    capture_header(b, o->seekable ? 0 : UINT64_MAX);
    if (fwrite(b, 1, sizeof b, o->f) != sizeof b)
        out_file_failed(o);
}

// The header's sizes, now that the samples are all written.
void capture_end(SoundOut *sound)
{
    OutFile *o = sound->file;
    if (!o || !o->seekable || o->failed)
        return;
    uint8_t b[WAV_HEADER_BYTES];
    capture_header(b, sound->captured * 2);
    if (fflush(o->f) != 0 || fseeko(o->f, 0, SEEK_SET) != 0 || fwrite(b, 1, sizeof b, o->f) != sizeof b)
        out_file_failed(o);
}

// ---- The observers ----

void dac_event(void *ctx, const SimEvent &e)
{
    if (e.kind == EV_DAC)
        fputc(e.dac.value, static_cast<FILE *>(ctx));
}

void sound_speaker(SoundOut *sound, simtime t, bool on)
{
    if (hearing(sound))
        capture_until(sound, t);
    sound->speaker = on;
}

void sound_event(void *ctx, const SimEvent &e)
{
    SoundOut *sound = static_cast<SoundOut *>(ctx);
    switch (e.kind) {
    case EV_DAC:
        if (hearing(sound))
            capture_until(sound, e.t);
        sound->dac_value = e.dac.value;
        break;
    case EV_SPEAKER:
        sound_speaker(sound, e.t, e.speaker.on);
        break;
    case EV_CLOCK:
    case EV_RUN_END:
        if (hearing(sound)) {
            capture_until(sound, e.t);
            capture_flush(sound);
        }
        break;
    default:
        break;
    }
}

void sound_end(void *ctx)
{
    SoundOut *sound = static_cast<SoundOut *>(ctx);
    if (sound->audio)
        audio_close(sound);
    capture_end(sound);
    sound->obs->sound = nullptr;
    sound->obs->pacing = false;
    delete sound;
}

}  // namespace

bool obs_open(Observers *o, const MachineConfig &c, simtime now, const volatile sig_atomic_t *break_pending,
              const std::vector<std::string> &inputs, ConsoleLines *console)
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
        sound->console = console;
        sound->cfg = &c;
        sound->break_pending = break_pending;
    }
    // The device starts before the program runs, so that a missing one is
    // told before the program's first line; sound asked for by name, or the
    // run is refused before any output file is touched.
    if (sound && c.audio && !audio_open(sound) && c.audio_required) {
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
        obs_add(o, report_observer(f));
    return true;
}

void obs_pace(Observers *o, simtime now)
{
    SoundOut *sound = o->sound;
    if (!sound)
        return;
    if (sound->audio) {
        // The device is the clock: the machine keeps a lead over what it
        // has sounded.
        if (sound->audio->sink.queued(sound->audio->sink.ctx) > LEAD_SAMPLES + LEAD_SLACK &&
            audio_wait(sound->audio, LEAD_SAMPLES, sound->break_pending) == WAIT_STUCK)
            audio_stuck(sound);
        return;
    }
    if (!sound->cfg->realtime)
        return;
    int64_t ahead = now - (wall_ns() - sound->wall_start_ns);
    if (ahead > 2000000)
        sleep_ns(ahead);
}

bool obs_playing(const Observers *o)
{
    return o->sound && o->sound->audio;
}
