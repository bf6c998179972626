// Live sound on the host's sound device.
#ifndef SIM_AUDIO_H
#define SIM_AUDIO_H

#include "sound_sink.h"

// The host's sound device, through SDL2's library loaded at run time.
SoundSink host_sound_sink();

#endif
