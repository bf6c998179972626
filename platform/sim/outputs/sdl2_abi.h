// The few declarations of SDL2 that live sound uses (audio.cpp), written
// here so that the build needs none of SDL's development files. They match
// SDL2's stable ABI (2.0.x: SDL.h, SDL_audio.h, SDL_timer.h), which every
// SDL2 library keeps; the functions are looked up in the library by name.
#ifndef SIM_SDL2_ABI_H
#define SIM_SDL2_ABI_H

#include <stdint.h>

const uint32_t SDL_INIT_AUDIO = 0x10;
const uint16_t AUDIO_S16SYS = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0x8010 : 0x9010;
typedef uint32_t SDL_AudioDeviceID;
struct SDL_AudioSpec {
    int freq;
    uint16_t format;
    uint8_t channels;
    uint8_t silence;
    uint16_t samples;
    uint16_t padding;
    uint32_t size;
    void (*callback)(void *userdata, uint8_t *stream, int len);
    void *userdata;
};

// The functions, as pointers filled from the library.
struct Sdl {
    int (*InitSubSystem)(uint32_t flags);
    void (*QuitSubSystem)(uint32_t flags);
    SDL_AudioDeviceID (*OpenAudioDevice)(const char *device, int iscapture, const SDL_AudioSpec *desired,
                                         SDL_AudioSpec *obtained, int allowed_changes);
    int (*QueueAudio)(SDL_AudioDeviceID dev, const void *data, uint32_t len);
    uint32_t (*GetQueuedAudioSize)(SDL_AudioDeviceID dev);
    void (*PauseAudioDevice)(SDL_AudioDeviceID dev, int pause_on);
    void (*CloseAudioDevice)(SDL_AudioDeviceID dev);
    const char *(*GetError)(void);
    void (*Delay)(uint32_t ms);
};

#endif
