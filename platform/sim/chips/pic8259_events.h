// The PIC's events and the meanings of its port accesses, each with its
// words in the trace.
#ifndef SIM_PIC8259_EVENTS_H
#define SIM_PIC8259_EVENTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "port_meaning.h"
#include "simtime.h"

// "IRQ 3, 4" or "none".
inline PortWordsPart port_irq_list(uint32_t mask)
{
    // Filled here and returned by value, so each call has its own buffer. That lets PIC_MASK_BOTH
    // put two lists in one format call: each temporary lives until the end of the full expression
    // that uses its text.
    PortWordsPart w;
    size_t n = sizeof w.s;
    // k is the length so far: 3 after "IRQ", 4 after "none". A zero mask has no bit to add, so
    // "none" stays as it is.
    size_t k = (size_t)snprintf(w.s, n, mask ? "IRQ" : "none");
    // snprintf returns the length it wanted, not what it stored, so k can pass n when text is cut
    // off. Testing k < n first keeps n - k from wrapping to a huge size. The comma depends on k >
    // 3, which is false just for the first number: mask 0x18 gives "IRQ", then " 3", then ", 4".
    for (int i = 0; i < 8 && k < n; i++)
        if (mask & (1u << i))
            k += (size_t)snprintf(w.s + k, n - k, "%s %d", k > 3 ? "," : "", i);
    return w;
}
// Indexed directly by pm.value in the PIC_OCW3 row, so that value must be 0, 1 or 2. The words
// carry their own leading space because the format has none after the colon; value 0 then adds
// nothing.
inline const char *const PIC_OCW3_READS[3] = {"", " read requests", " read in service"};

// Each row ties a meaning to its format and arguments. The arguments are expressions on a
// PortMeaning that must be called pm where the list is expanded for its words. The mask rows keep
// newly enabled inputs in value and newly masked ones in value2, even when only one of the two
// sets is printed.
#define PIC_PORT_MEANINGS(X)                                                                                          \
    X(PIC_READ_MASK, "PIC mask: %s masked", port_irq_list(pm.value).s)                                                \
    X(PIC_READ_REQUESTS, "PIC requests: %s", port_irq_list(pm.value).s)                                               \
    X(PIC_READ_IN_SERVICE, "PIC in service: %s", port_irq_list(pm.value).s)                                           \
    X(PIC_ICW2, "PIC ICW2: IRQ 0 at vector %02Xh", pm.value)                                                          \
    X(PIC_ICW3, "PIC ICW3: cascade wiring")                                                                           \
    X(PIC_ICW4, "PIC ICW4: %s, %s", PORT_FLAG(pm, 1) ? "8086 mode" : "8080 mode",                                     \
      PORT_FLAG(pm, 2) ? "auto EOI" : "normal EOI")                                                                   \
    X(PIC_MASK_UNCHANGED, "PIC mask: unchanged")                                                                      \
    X(PIC_MASK_ENABLES, "PIC mask: %s enabled", port_irq_list(pm.value).s)                                            \
    X(PIC_MASK_MASKS, "PIC mask: %s masked", port_irq_list(pm.value2).s)                                              \
    X(PIC_MASK_BOTH, "PIC mask: %s enabled, %s masked", port_irq_list(pm.value).s, port_irq_list(pm.value2).s)        \
    X(PIC_ICW1, "PIC ICW1: initialise, %s, %s", PORT_FLAG(pm, 1) ? "level" : "edge",                                  \
      PORT_FLAG(pm, 2) ? "single" : "cascade")                                                                        \
    X(PIC_OCW3, "PIC OCW3:%s%s", PIC_OCW3_READS[pm.value], PORT_FLAG(pm, 1) ? " poll" : "")                           \
    X(PIC_EOI, "PIC EOI: IRQ %u ends", pm.unit)                                                                       \
    X(PIC_EOI_NOTHING, "PIC EOI: nothing in service")                                                                 \
    X(PIC_EOI_SPECIFIC, "PIC EOI: IRQ %u ends (specific)", pm.unit)                                                   \
    X(PIC_EOI_ROTATE, "PIC EOI with rotation")                                                                        \
    X(PIC_EOI_ROTATE_SPECIFIC, "PIC EOI with rotation: IRQ %u", pm.unit)                                              \
    X(PIC_OCW2_NOP, "PIC OCW2: no operation")                                                                         \
    X(PIC_LOWEST_PRIORITY, "PIC OCW2: IRQ %u lowest priority", pm.unit)                                               \
    X(PIC_AUTO_ROTATION, "PIC OCW2: rotation in auto-EOI %s", PORT_FLAG(pm, 1) ? "on" : "off")
// Built from the same rows as the words, so a meaning cannot be added to one without the other.
enum PicPort : uint8_t { PIC_PORT_MEANINGS(PORT_MEANING_ENUM) };

// What the PIC is asked for that the model lacks.
enum PicUnsupported : uint8_t { PIC_LEVEL_TRIGGERED, PIC_ROTATION, PIC_SET_PRIORITY, PIC_SPECIAL_MASK, PIC_MCS80 };
// Indexed by PicUnsupported, so the strings must keep the enum's order. With fewer strings than
// the bound, the last entries would be null pointers handed to %s.
inline const char *const PIC_UNSUPPORTED_WORDS[5] = {
    "level-triggered inputs (they stay edge-triggered)",
    "rotating priority (it stays fixed)",
    "set priority (it stays fixed)",
    "special mask mode (ignored)",
    "MCS-80 mode (vectors stay those of 8086 mode)",
};

// The event's fields stand in parentheses so that the macro takes them as one argument. The words
// read them through e, which must name the event where the row is expanded.
#define PIC_EVENTS(X)                                                                                                 \
    /* modes the PIC lacks (the first of each kind) */                                                                \
    X(PIC_UNSUPPORTED, pic_unsupported, (PicUnsupported kind;), "PIC UNSUPPORTED %s", PIC_UNSUPPORTED_WORDS[e.kind])

#endif
