// Live sound through the host's audio device (SDL2), as a sound sink.
#include "audio.h"

#include <stdio.h>

#ifdef PCSIM_HAVE_SDL2
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Samples the device takes at a time; SDL's disk driver writes one such
// buffer every 1024 * 1000 / 44100 ms.
const int DEVICE_SAMPLES = 1024;

struct HostSound {
    SDL_AudioDeviceID dev = 0;
};

// Sound libraries print their own complaints on standard error when they
// find no device; the machine says it in one line of its own instead.
struct QuietStderr {
    int saved;
    QuietStderr() : saved(dup(2))
    {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~QuietStderr()
    {
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
    }
};

bool host_open(void *ctx, std::string *why)
{
    HostSound *h = static_cast<HostSound *>(ctx);
    // Exactly the capture's format, converted by SDL if the device needs
    // another: the device hears the capture's samples.
    SDL_AudioSpec want = {}, have = {};
    want.freq = SOUND_HZ;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = DEVICE_SAMPLES;
    {
        QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
            h->dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (h->dev == 0) {
        *why = std::string("no sound device (") + SDL_GetError() + ")";
        return false;
    }
    // A tenth of a second of silence first, so that the device does not
    // run dry while the machine makes its first samples.
    static const int16_t lead[SOUND_HZ / 10] = {};
    SDL_QueueAudio(h->dev, lead, sizeof lead);
    SDL_PauseAudioDevice(h->dev, 0);
    return true;
}

void host_write(void *ctx, const int16_t *samples, size_t n)
{
    SDL_QueueAudio(static_cast<HostSound *>(ctx)->dev, samples, (Uint32)(n * sizeof(int16_t)));
}

size_t host_queued(void *ctx)
{
    return SDL_GetQueuedAudioSize(static_cast<HostSound *>(ctx)->dev) / sizeof(int16_t);
}

void host_close(void *ctx, bool played)
{
    HostSound *h = static_cast<HostSound *>(ctx);
    if (h->dev != 0) {
        // The last buffer the device took is still being sounded.
        if (played)
            SDL_Delay(2 * DEVICE_SAMPLES * 1000 / SOUND_HZ + 1);
        SDL_CloseAudioDevice(h->dev);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete h;
}

}  // namespace

SoundSink host_sound_sink()
{
    return SoundSink{host_open, host_write, host_queued, host_close, new HostSound};
}

#else

namespace {

bool no_open(void *, std::string *why)
{
    *why = "built without SDL2";
    return false;
}
void no_write(void *, const int16_t *, size_t) {}
size_t no_queued(void *)
{
    return 0;
}
void no_close(void *, bool) {}

}  // namespace

SoundSink host_sound_sink()
{
    return SoundSink{no_open, no_write, no_queued, no_close, nullptr};
}

#endif
