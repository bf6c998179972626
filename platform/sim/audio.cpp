// Live output of the card's sound through the host's audio device (SDL2).
#include "machine.h"

#ifdef PCSIM_HAVE_SDL2
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>
#endif

struct AudioOut {
    Machine *m;
    size_t pushed;
#ifdef PCSIM_HAVE_SDL2
    SDL_AudioDeviceID dev;
#endif
};

#ifdef PCSIM_HAVE_SDL2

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

AudioOut *audio_open(Machine *m)
{
    SDL_AudioSpec want = {}, have = {};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    SDL_AudioDeviceID dev = 0;
    {
        QuietStderr quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
            dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (dev == 0) {
        fprintf(stderr, "pcsim: no sound device (%s); playing without sound\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    // A tenth of a second of lead, so the device never runs dry.
    static const int16_t lead[4410] = {};
    SDL_QueueAudio(dev, lead, sizeof lead);
    SDL_PauseAudioDevice(dev, 0);
    return new AudioOut{m, m->capture.size(), dev};
}

void audio_push(AudioOut *a)
{
    const std::vector<int16_t> &c = a->m->capture;
    if (c.size() > a->pushed) {
        SDL_QueueAudio(a->dev, c.data() + a->pushed, (Uint32)((c.size() - a->pushed) * sizeof(int16_t)));
        a->pushed = c.size();
    }
}

void audio_close(AudioOut *a)
{
    // Let what is queued play out, for at most a few seconds.
    for (int i = 0; i < 300 && SDL_GetQueuedAudioSize(a->dev) > 0; i++)
        SDL_Delay(10);
    SDL_CloseAudioDevice(a->dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete a;
}

#else

AudioOut *audio_open(Machine *)
{
    fprintf(stderr, "pcsim: built without SDL2; playing without sound\n");
    return nullptr;
}

void audio_push(AudioOut *) {}
void audio_close(AudioOut *a) { delete a; }

#endif
