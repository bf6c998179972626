// The timer's events and the meanings of its port accesses, each with its
// words in the trace.
#ifndef SIM_PIT8254_EVENTS_H
#define SIM_PIT8254_EVENTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "port_meaning.h"
#include "simtime.h"

// "108, 11048 Hz": a count and the rate it divides the input clock to.
inline PortWordsPart port_count_words(uint32_t count)
{
    PortWordsPart w;
    // A count of 0 stands for 65536, as when the timer loads it. pit_decode passes on the bytes as
    // written, so 0 does arrive here, and this also keeps the division below from dividing by
    // zero.
    uint32_t c = count ? count : 65536;
    // The rate in hundredths of a hertz; adding half the divisor rounds to nearest. A count of
    // 65536 gives 1821, printed as 18.21 Hz.
    uint64_t centi_hz = ((uint64_t)PIT_HZ * 100 + c / 2) / c;
    // From 1000 Hz up the rate is rounded to whole hertz; below that two decimals are kept,
    // zero-padded so that 5 hundredths print as .05.
    if (centi_hz >= 100000)
        snprintf(w.s, sizeof w.s, "%u, %llu Hz", c, (unsigned long long)((centi_hz + 50) / 100));
    else
        snprintf(w.s, sizeof w.s, "%u, %llu.%02llu Hz", c, (unsigned long long)(centi_hz / 100),
                 (unsigned long long)(centi_hz % 100));
    return w;
}
// Indexed by control word bits 5-4. pit_decode reports access 0 as PIT_LATCH, so its PIT_MODE rows
// use entries 1 to 3.
inline const char *const PIT_ACCESS_WORDS[4] = {"latch", "low byte only", "high byte only", "low then high byte"};

// The values arrive ready to print from pit_decode: modes 6 and 7 are already 2 and 3, and a
// count's bytes are already in place. The low byte of a pair shows no count, since the rate is
// known only once the high byte joins it.
#define PIT_PORT_MEANINGS(X)                                                                                          \
    X(PIT_CONTROL_READ, "PIT control: does not read")                                                                 \
    X(PIT_READ_BACK, "PIT read-back:%s%s", PORT_FLAG(pm, 1) ? " counts" : "", PORT_FLAG(pm, 2) ? " status" : "")      \
    X(PIT_LATCH, "PIT channel %u: counter latch", pm.unit)                                                            \
    X(PIT_MODE, "PIT channel %u: mode %u, %s%s", pm.unit, pm.value, PIT_ACCESS_WORDS[pm.value2 & 3],                  \
      PORT_FLAG(pm, 1) ? ", BCD" : "")                                                                                \
    X(PIT_COUNT_READ, "PIT channel %u count read", pm.unit)                                                           \
    X(PIT_COUNT, "PIT channel %u count: %s", pm.unit, port_count_words(pm.value).s)                                   \
    X(PIT_COUNT_LOW, "PIT channel %u count, low byte", pm.unit)                                                       \
    X(PIT_COUNT_HIGH, "PIT channel %u count, high byte: %s", pm.unit, port_count_words(pm.value).s)
enum PitPort : uint8_t { PIT_PORT_MEANINGS(PORT_MEANING_ENUM) };

// What the timer is asked for that the model lacks.
enum PitUnsupported : uint8_t { PIT_BCD, PIT_GATE_MODES };
// Same order as PitUnsupported, whose value is the index.
inline const char *const PIT_UNSUPPORTED_WORDS[2] = {
    "BCD counting (counts are taken as binary)",
    "gate-triggered modes 1 and 5 (the gate never rises: no count)",
};

// Sent through emit_once with the timer's noted bits, while counts.unsupported goes up at each
// request.
#define PIT_EVENTS(X)                                                                                                 \
    /* modes the timer lacks (the first of each kind) */                                                              \
    X(PIT_UNSUPPORTED, pit_unsupported, (PitUnsupported kind;), "PIT UNSUPPORTED %s", PIT_UNSUPPORTED_WORDS[e.kind])

#endif
