// The DSP's events and the meanings of its port accesses, each with its
// words in the trace.
#ifndef SIM_SBDSP_EVENTS_H
#define SIM_SBDSP_EVENTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "port_meaning.h"
#include "simtime.h"

// "2.01" (the major number in the high byte).
inline PortWordsPart dsp_version_words(uint16_t version)
{
    PortWordsPart w;
    snprintf(w.s, sizeof w.s, "%u.%02u", version >> 8, version & 0xFFu);
    return w;
}

// The DSP's registers by their offset from the card's base (value), a byte
// at base+0xC by what it is to the DSP in its state.
#define SB_PORT_MEANINGS(X)                                                                                           \
    X(SB_READ_DATA, "DSP read data: %02Xh", pm.value)                                                                 \
    X(SB_WRITE_STATUS, "DSP write status: %s", PORT_FLAG(pm, 1) ? "busy" : "ready")                                   \
    X(SB_DATA_STATUS, "DSP data status and 8-bit IRQ acknowledge: %s",                                                \
      PORT_FLAG(pm, 1) ? "a byte waits" : "nothing waits")                                                            \
    X(SB_NOT_READABLE, "DSP port %Xh: not a register that reads", pm.value)                                           \
    X(SB_RESET, "DSP reset: %s", PORT_FLAG(pm, 1) ? "held" : "released")                                              \
    X(SB_NOT_WRITABLE, "DSP port %Xh: not a register that writes", pm.value)                                          \
    X(SB_LOST, "DSP byte %02Xh while %s: lost", pm.value, PORT_FLAG(pm, 1) ? "held in reset" : "busy")                \
    X(SB_SAMPLE, "DSP 10h operand: sample %02Xh", pm.value)                                                           \
    X(SB_TIME_CONSTANT, "DSP 40h operand: time constant %02Xh, %u Hz", pm.value, pm.value2)                           \
    X(SB_LENGTH_LOW, "DSP 14h operand: length low byte")                                                              \
    X(SB_LENGTH_HIGH, "DSP 14h operand: length high byte, %u bytes", pm.value)                                        \
    X(SB_OPERAND, "DSP %02Xh operand %u", pm.unit, pm.value)                                                          \
    X(SB_NOT_A_COMMAND, "DSP command %02Xh: not a DSP command", pm.value)                                             \
    X(SB_BEYOND_VERSION, "DSP command %02Xh: %s, not in DSP %u.%02u", pm.value, pm.name, pm.value2 >> 8,              \
      pm.value2 & 0xFF)                                                                                               \
    X(SB_COMMAND, "DSP command %02Xh: %s", pm.value, pm.name)
enum SbPort : uint8_t { SB_PORT_MEANINGS(PORT_MEANING_ENUM) };

#define SB_EVENTS(X)                                                                                                  \
    /* the DSP; byte/of: the block's bytes played and its length */                                                   \
    X(DSP_STOPPED, dsp_stopped, (uint8_t unused;), "DSP FAULT stops answering")                                       \
    X(DSP_RESET, dsp_reset, (simtime held;), "DSP RESET held=%lldns", (long long)e.held)                              \
    X(DSP_RESET_STOPS_DMA, dsp_reset_dma, (simtime held; uint32_t byte, of;),                                         \
      "DSP RESET held=%lldns dma-stopped byte=%u/%u", (long long)e.held, e.byte, e.of)                                \
    X(DSP_RESET_SHORT, dsp_reset_short, (simtime held;), "DSP RESET too-short held=%lldns", (long long)e.held)        \
    /* addr: where channel 1 starts, as the machine wires the card */                                                 \
    X(DSP_DMA_START, dsp_start, (uint32_t count, bytes, rate, addr;), "DSP DMA-START count=%04x bytes=%u rate=%uHz",  \
      e.count, e.bytes, e.rate)                                                                                       \
    X(DSP_DMA_RESTART, dsp_restart, (uint32_t count, bytes, rate, addr, byte, of;),                                   \
      "DSP DMA-START count=%04x bytes=%u rate=%uHz replaces-block byte=%u/%u", e.count, e.bytes, e.rate, e.byte,      \
      e.of)                                                                                                           \
    X(DSP_OVER_RATE, dsp_over_rate, (unsigned rate, max_rate; uint8_t major, minor;),                                 \
      "DSP OVER-RATE %uHz above the %uHz of DSP %u.%02u in normal mode", e.rate, e.max_rate, e.major, e.minor)        \
    X(DSP_STALL, dsp_stall, (uint32_t byte, of; simtime since;), "DSP DMA-STALL byte=%u/%u since=%lldns", e.byte,     \
      e.of, (long long)e.since)                                                                                       \
    X(DSP_RESUME, dsp_resume, (uint32_t byte, of;), "DSP DMA-RESUME byte=%u/%u", e.byte, e.of)                        \
    /* terminal_count: the channel reached it in the block; irq: the card's line; irq_masked: at the PIC, */          \
    /* as the machine wires the card */                                                                               \
    X(DSP_BLOCK_END, dsp_end, (uint32_t bytes; bool terminal_count; bool irq_lost; int irq; bool irq_masked;),        \
      "DSP BLOCK-END bytes=%u%s", e.bytes, e.irq_lost ? " FAULT irq-lost" : "")                                       \
    X(DSP_DIRECT, dsp_direct, (uint8_t first;), "DSP DIRECT-OUT first byte=%02x", e.first)                            \
    X(DSP_RATE, dsp_rate, (uint8_t tc; unsigned rate; bool from_next;), "DSP RATE tc=%02x %uHz%s", e.tc, e.rate,      \
      e.from_next ? " from-next-block" : "")                                                                          \
    X(DSP_HALT, dsp_halt, (uint32_t byte, of;), "DSP DMA-HALT byte=%u/%u", e.byte, e.of)                              \
    X(DSP_HALT_IDLE, dsp_halt_idle, (uint8_t unused;), "DSP DMA-HALT idle")                                           \
    X(DSP_CONTINUE, dsp_continue, (uint32_t byte, of;), "DSP DMA-CONTINUE byte=%u/%u", e.byte, e.of)                  \
    X(DSP_CONTINUE_IDLE, dsp_continue_idle, (uint8_t unused;), "DSP DMA-CONTINUE idle")                               \
    X(DSP_SPEAKER, dsp_speaker, (bool on;), "DSP SPEAKER %s", e.on ? "on" : "off")                                    \
    X(DSP_VERSION, dsp_version, (uint8_t major, minor;), "DSP VERSION %u.%02u", e.major, e.minor)                     \
    X(DSP_WRITE_LOST, dsp_lost, (uint8_t value; bool in_reset;), "DSP WRITE-LOST %02x %s", e.value,                   \
      e.in_reset ? "in-reset" : "busy")                                                                               \
    X(DSP_UNKNOWN, dsp_unknown, (uint8_t value;), "DSP UNKNOWN-COMMAND %02x", e.value)                                \
    X(DSP_NOT_MODELLED, dsp_not_modelled, (uint8_t value;), "DSP UNKNOWN-COMMAND %02x not-modelled", e.value)         \
    X(DSP_BEYOND_VERSION, dsp_beyond, (uint8_t value, major, minor;), "DSP UNKNOWN-COMMAND %02x not-in-DSP-%u.%02u",  \
      e.value, e.major, e.minor)                                                                                      \
    /* the card's output: a byte on the DAC at its time, the speaker switched (before the change) */                  \
    X(DAC, dac, (uint8_t value;), "")                                                                                 \
    X(SPEAKER, speaker, (bool on;), "")

#endif
