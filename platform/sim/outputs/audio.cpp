// Live sound through the host's audio device (SDL2), as a sound sink. SDL2's
// library (Debian's libsdl2-2.0-0) is loaded when the device opens: the
// build needs none of SDL's development files, which pull in those of X11,
// Wayland, OpenGL and more, and a machine without the library plays on
// without sound.
#include "audio.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "sdl2_abi.h"

namespace {

// Loads the library and finds its functions; false with why when it or
// one of them is missing. The library stays loaded: the drivers it loaded
// may still run threads of their own.
bool load_sdl(Sdl *s, std::string *why)
{
    void *lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *why = "SDL2's library libSDL2-2.0.so.0 is not installed; Debian's libsdl2-2.0-0 has it";
        return false;
    }
    struct {
        void *at;
        const char *name;
    } fns[] = {{&s->InitSubSystem, "SDL_InitSubSystem"},
               {&s->QuitSubSystem, "SDL_QuitSubSystem"},
               {&s->OpenAudioDevice, "SDL_OpenAudioDevice"},
               {&s->QueueAudio, "SDL_QueueAudio"},
               {&s->GetQueuedAudioSize, "SDL_GetQueuedAudioSize"},
               {&s->PauseAudioDevice, "SDL_PauseAudioDevice"},
               {&s->CloseAudioDevice, "SDL_CloseAudioDevice"},
               {&s->GetError, "SDL_GetError"},
               {&s->Delay, "SDL_Delay"}};
    for (const auto &f : fns) {
        void *p = dlsym(lib, f.name);
        if (!p) {
            *why = std::string("SDL2's library has no ") + f.name;
            return false;
        }
        memcpy(f.at, &p, sizeof p);
    }
    return true;
}

// Samples the device takes at a time; SDL's disk driver writes one such
// buffer every 1024 * 1000 / 44100 ms.
const int DEVICE_SAMPLES = 1024;

struct HostSound {
    Sdl sdl = {};
    bool loaded = false;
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
    std::string missing;
    h->loaded = load_sdl(&h->sdl, &missing);
    if (!h->loaded) {
        *why = "no sound device (" + missing + ")";
        return false;
    }
    // Exactly the capture's format, converted by SDL if the device needs
    // another: the device hears the capture's samples.
    SDL_AudioSpec want = {}, have = {};
    want.freq = SOUND_HZ;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = DEVICE_SAMPLES;
    {
        QuietStderr quiet;
        if (h->sdl.InitSubSystem(SDL_INIT_AUDIO) == 0)
            h->dev = h->sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (h->dev == 0) {
        *why = std::string("no sound device (") + h->sdl.GetError() + ")";
        return false;
    }
    // A tenth of a second of silence first, so that the device does not
    // run dry while the machine makes its first samples.
    static const int16_t lead[SOUND_HZ / 10] = {};
    h->sdl.QueueAudio(h->dev, lead, sizeof lead);
    h->sdl.PauseAudioDevice(h->dev, 0);
    return true;
}

void host_write(void *ctx, const int16_t *samples, size_t n)
{
    HostSound *h = static_cast<HostSound *>(ctx);
    h->sdl.QueueAudio(h->dev, samples, (uint32_t)(n * sizeof(int16_t)));
}

size_t host_queued(void *ctx)
{
    HostSound *h = static_cast<HostSound *>(ctx);
    return h->sdl.GetQueuedAudioSize(h->dev) / sizeof(int16_t);
}

void host_close(void *ctx, bool played)
{
    HostSound *h = static_cast<HostSound *>(ctx);
    if (h->dev != 0) {
        // The last buffer the device took is still being sounded.
        if (played)
            h->sdl.Delay(2 * DEVICE_SAMPLES * 1000 / SOUND_HZ + 1);
        h->sdl.CloseAudioDevice(h->dev);
    }
    if (h->loaded)
        h->sdl.QuitSubSystem(SDL_INIT_AUDIO);
    delete h;
}

}  // namespace

SoundSink host_sound_sink()
{
    return SoundSink{host_open, host_write, host_queued, host_close, new HostSound};
}
