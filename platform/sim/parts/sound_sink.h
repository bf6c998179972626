// Where the machine's live sound goes: the card's output as 44100 Hz 16-bit
// mono samples, the same samples as the capture, in order. The host's sound
// device is one sink; a test can hand the machine another.
#ifndef SIM_SOUND_SINK_H
#define SIM_SOUND_SINK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

const int SOUND_HZ = 44100;

struct SoundSink {
    // Starts the device; false when there is none, with why ("no sound
    // device (...)"). close is called after a failed open too.
    bool (*open)(void *ctx, std::string *why);
    void (*write)(void *ctx, const int16_t *samples, size_t n);
    // Samples written and not yet played: the device is the clock that
    // paces the machine while it plays.
    size_t (*queued)(void *ctx);
    // Ends the device and frees ctx; played: everything written has been
    // taken (let the device sound it), else what it holds is dropped.
    void (*close)(void *ctx, bool played);
    void *ctx;
};

#endif
