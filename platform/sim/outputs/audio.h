// Live sound on the host's sound device.
#ifndef SIM_AUDIO_H
#define SIM_AUDIO_H

#include "sound_sink.h"

// The host's sound device (SDL2), or none when built without SDL2.
SoundSink host_sound_sink();

#endif
