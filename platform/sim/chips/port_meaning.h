// What a port access means. The chip that answers a port decodes each
// access once, in its state at that moment (before a write takes effect,
// after a read has): the device, which of its meanings the access has, and
// the numbers that go with it. Each device lists its meanings beside its
// events with their words: X(name, format, arguments of the PortMeaning pm).
#ifndef SIM_PORT_MEANING_H
#define SIM_PORT_MEANING_H

#include <stdint.h>

enum PortDevice : uint8_t { PORT_NOBODY, PORT_DMA, PORT_PIC, PORT_PIT, PORT_SB, PORT_TEST };

struct PortMeaning {
    PortDevice device;
    uint8_t what;      // the device's meaning: a DmaPort, PicPort, PitPort or SbPort
    uint8_t unit;      // the channel, IRQ level or DSP command it concerns
    uint8_t flags;     // yes/no facts, as the meaning's words say
    uint32_t value;    // the number it carries: a count, address, mask, rate ...
    uint32_t value2;   // a second one
    const char *name;  // a name from the chip's table (a DSP command's)
};

#define PORT_FLAG(pm, bit) ((pm).flags & (bit))
// A meaning's name in its device's enum (DmaPort, PicPort, PitPort, SbPort).
#define PORT_MEANING_ENUM(name, ...) name,

// A number in words, as a meaning's format takes it.
struct PortWordsPart {
    char s[48];
};

#endif
