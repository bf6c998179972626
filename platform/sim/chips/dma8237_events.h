// The DMA controller's events and the meanings of its port accesses, each
// with its words in the trace.
#ifndef SIM_DMA8237_EVENTS_H
#define SIM_DMA8237_EVENTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "port_meaning.h"
#include "simtime.h"

// Two lists pair each name with a printf format and the arguments it takes, and whoever expands a
// list decides what becomes of its rows. The port meanings turn into the DmaPort enumerators here
// and into the cases of port_words in events.cpp; the events join SIM_EVENTS in events.h, which
// makes their kinds, structs and trace lines. The arguments are expressions on a variable named pm
// or e, so the code around an expansion must have one of that name.
inline const char *const DMA_TRANSFER_KINDS[4] = {"demand", "single", "block", "cascade"};
// In the order of the 8237's two-bit transfer field, with the direction seen from memory: mode
// byte 49h has 01 in bits 7-6 and 10 in bits 3-2, so it is "single" and "read (memory to device)".
inline const char *const DMA_TRANSFER_TYPES[4] = {"verify", "write (device to memory)", "read (memory to device)",
                                                  "invalid transfer"};

// What pm.value holds depends on the row: a byte count, an address, a port or a set of bits. The &
// 3 in DMA_MODE keeps both table indexes in range. DMA_MASK_ALL prints channel 0 first, so a value
// of 0Eh reads 0111: channel 0 open, 1 to 3 masked.
#define DMA_PORT_MEANINGS(X)                                                                                          \
    X(DMA_CURRENT, "DMA channel %u current %s, %s byte", pm.unit, PORT_FLAG(pm, 1) ? "count" : "address",             \
      PORT_FLAG(pm, 2) ? "high" : "low")                                                                              \
    X(DMA_LOW_BYTE, "DMA channel %u %s, low byte", pm.unit, PORT_FLAG(pm, 1) ? "count" : "address")                   \
    X(DMA_COUNT_HIGH, "DMA channel %u count, high byte: %u bytes", pm.unit, pm.value)                                 \
    X(DMA_ADDRESS_HIGH, "DMA channel %u address, high byte: %04Xh", pm.unit, pm.value)                                \
    X(DMA_PAGE_UNUSED, "DMA page register %02Xh, no channel's", pm.value)                                             \
    X(DMA_PAGE, "DMA page: channel %u page %02Xh", pm.unit, pm.value)                                                 \
    X(DMA_STATUS, "DMA status: terminal count %X, requests %X", pm.value, pm.value2)                                  \
    X(DMA_TEMPORARY, "DMA temporary register")                                                                        \
    X(DMA_NOT_READABLE, "DMA port %02Xh: not a register that reads", pm.value)                                        \
    X(DMA_COMMAND, "DMA command: controller %s", PORT_FLAG(pm, 1) ? "disabled" : "enabled")                           \
    X(DMA_REQUEST, "DMA request: channel %u %s", pm.unit, PORT_FLAG(pm, 1) ? "set" : "cleared")                       \
    X(DMA_MASK_ONE, "DMA mask: channel %u %s", pm.unit, PORT_FLAG(pm, 1) ? "masked" : "unmasked")                     \
    X(DMA_MODE, "DMA mode: channel %u %s, %s, %s%s", pm.unit, DMA_TRANSFER_KINDS[pm.value & 3],                       \
      DMA_TRANSFER_TYPES[pm.value2 & 3], PORT_FLAG(pm, 1) ? "decrement" : "increment",                                \
      PORT_FLAG(pm, 2) ? ", auto-init" : "")                                                                          \
    X(DMA_CLEAR_FLIP_FLOP, "DMA flip-flop cleared: low byte next")                                                    \
    X(DMA_MASTER_CLEAR, "DMA master clear: all channels masked")                                                      \
    X(DMA_UNMASK_ALL, "DMA mask: all channels unmasked")                                                              \
    X(DMA_MASK_ALL, "DMA mask: channels 0-3 %u%u%u%u (1 masked)", pm.value & 1, pm.value >> 1 & 1, pm.value >> 2 & 1, \
      pm.value >> 3 & 1)                                                                                              \
    X(DMA_NOT_REGISTER, "DMA port %02Xh: not a register", pm.value)
enum DmaPort : uint8_t { DMA_PORT_MEANINGS(PORT_MEANING_ENUM) };

// Why the controller refuses a channel's transfer.
enum DmaRefusal : uint8_t { REFUSED_DISABLED, REFUSED_MASKED, REFUSED_CASCADE, REFUSED_NOT_READ };
// Indexed by DmaRefusal, so the words must stay in the order of its enumerators: REFUSED_MASKED is
// 1 and gives "masked".
inline const char *const DMA_REFUSAL_WORDS[4] = {"controller-disabled", "masked", "cascade-mode", "not-read-mode"};

#define DMA_EVENTS(X)                                                                                                 \
    X(DMA_REFUSED, dma_refused, (uint8_t ch, mode; DmaRefusal why;), "DMA REFUSED ch=%d %s mode=%02x", e.ch,          \
      DMA_REFUSAL_WORDS[e.why], e.mode)                                                                               \
    X(DMA_PAGE_WRAP, dma_wrap, (uint8_t ch, page; uint16_t addr;), "DMA PAGE-WRAP ch=%d page=%02x addr=%04x", e.ch,   \
      e.page, e.addr)                                                                                                 \
    X(DMA_BEYOND_MEMORY, dma_beyond, (uint8_t ch, page;), "DMA BEYOND-MEMORY ch=%d page=%02x", e.ch, e.page)

#endif
