// Sound Blaster DSP of the 2.x / Pro generation at a base port: reset
// (base+0x6), read data (base+0xA), command/status (base+0xC), data
// available and 8-bit interrupt acknowledge (base+0xE). 8-bit single-cycle
// DMA output runs through a fetch callback; the byte timing is a pure
// function of (block start, rate, pauses, stalls, now).
#ifndef SIM_SBDSP_H
#define SIM_SBDSP_H

#include <stddef.h>
#include <stdint.h>
#include "device.h"
#include "events.h"
#include "simtime.h"

// Time the DSP stays busy (base+0xC bit 7) after taking a byte. Creative's
// programming guides give no figure (they ask for a status read before every
// write); the emulators that time it take 1 us: 86Box's DSP arms a 1 us
// write-buffer timer on every write to base+0xC (snd_sb_dsp.c, wb_timer),
// DOSBox-X's "dsp write busy delay" defaults to 1000 ns (sblaster.cpp).
// DOSBox 0.74 counts status reads instead (busy on 8 of every 16), QEMU and
// MAME show the DSP always ready. As one ISA bus cycle lasts as long, a
// status read after a write sees the DSP ready.
const simtime SB_BUSY_NS = 1000;
// Shortest reset pulse (1 then 0 at base+0x6) that resets the DSP.
const simtime SB_RESET_MIN_HOLD_NS = 3000;
// From the end of a reset to its 0xAA answer at base+0xA.
const simtime SB_RESET_ANSWER_NS = 100000;
// Command 0xE1 answers this version (3.02: a Pro) unless a card type is set.
const uint8_t SB_VERSION_MAJOR = 3;
const uint8_t SB_VERSION_MINOR = 2;
// Time constant in force at power-on (0x83: 8000 Hz); a reset keeps the rate.
const uint8_t SB_POWER_ON_TIME_CONSTANT = 0x83;
// DMA bytes are fetched in runs of at most this many.
const uint32_t SB_FETCH_CHUNK = 4096;

// The card generation, as the BLASTER T field names it. SB_TYPE_NONE is the
// model without a generation's limits (it answers version 3.02).
enum SbType { SB_TYPE_NONE = 0, SB_TYPE_20 = 3, SB_TYPE_PRO = 4, SB_TYPE_16 = 6 };

// The card's 8-bit DMA channel (BLASTER D1).
const int SB_DMA_CHANNEL = 1;

struct SbHooks {
    IrqLine irq;  // high at block end, low when base+0xE is read
    // The card's DMA channel: up to n bytes into dst; returns how many came.
    uint32_t (*dma_fetch)(void *ctx, uint8_t *dst, uint32_t n, bool *tc);
    void *dma_ctx;
    // Each byte for the DAC at its time, and the speaker switched (either may
    // be null); called before the change, while dac_value and speaker still
    // hold what was in force until then.
    void (*dac)(void *ctx, simtime t, uint8_t value);
    void (*speaker)(void *ctx, simtime t, bool on);
    void *out_ctx;
    EventSink ev;
};

// Faults a test can give the card (0: none).
struct SbFaults {
    uint64_t stop_at;   // the DSP takes no byte from this one on (1 = the first after power-on):
                        // its status stays busy, a reset answers but does not bring it back
    uint32_t lose_irq;  // this block end (1 = the first) raises no interrupt
};

// What the DSP has done (the report shows some of it).
struct SbCounters {
    uint32_t blocks_started, blocks_ended;
    simtime max_block_gap;  // longest time from a block's end to the next start
    uint32_t irq_raised, irq_acks;
    uint32_t stalls;
    uint32_t resets, short_resets;
    uint32_t unknown_commands;
    uint32_t beyond_version;      // of those, commands the type's DSP version lacks
    uint32_t over_rate;           // blocks started faster than the type's normal mode
    uint32_t lost_writes;         // bytes written while busy or held in reset (dropped)
    uint64_t dac_bytes;           // bytes put on the DAC, direct and by DMA
    uint64_t direct_bytes;        // of those, by command 0x10
    simtime direct_last;          // when the last of them came
    simtime direct_first;         // when the first since the last reset came
    uint64_t direct_first_count;  // direct_bytes with that one
    uint64_t bytes_taken;         // at base+0xC since power-on
};

struct SbDsp {
    uint16_t base;
    SbHooks hooks;
    // Generation: the version 0xE1 answers, and with a type the fastest time
    // constant its 8-bit single-cycle DMA output takes in normal mode and the
    // version whose commands it knows (major * 100 + minor; without a type,
    // every command).
    SbType type;
    uint8_t version_major, version_minor;
    uint8_t max_time_constant;
    uint16_t knows_up_to;
    // Reset
    bool reset_high;       // 1 written to base+0x6, 0 not yet
    simtime reset_raised;  // when it was written
    simtime answer_at;     // when the reset's 0xAA appears, or SIM_NEVER
    // Bytes offered at base+0xA
    uint8_t answer[4];
    uint8_t answer_len;
    uint8_t last_read;  // base+0xA repeats it when nothing waits
    // Command input at base+0xC
    simtime busy_until;
    uint8_t cmd;         // command whose operands are being collected
    uint8_t need, have;  // operand bytes it takes / has
    uint8_t args[3];     // as many as a command takes
    // Rate of the next block: one byte every 256 - time_constant us
    uint8_t time_constant;
    // 8-bit single-cycle DMA block
    bool dma_active;
    bool dma_paused;       // halted by 0xD0: its time stands still
    bool stalled;          // the channel gave fewer bytes than due
    simtime stall_tried;   // byte-grid time of the last attempt that got nothing
    uint32_t block_len;    // bytes in the block (count + 1)
    uint32_t block_done;   // bytes fetched and put on the DAC
    bool terminal_count;   // the channel has reached its terminal count in this block
    simtime block_period;  // the rate the block was started with
    simtime origin;        // due time of byte 0; moved on by pauses and stalls
    simtime paused_at;
    // Outputs
    bool speaker;
    bool irq_level;
    uint8_t dac_value;       // the byte on the DAC (0x80 at power-on)
    bool direct_noted;       // the first 0x10 since reset has been noted
    simtime last_block_end;  // when the last block ended (-1: none has)
    SbCounters counts;
    SbFaults faults;
    uint8_t scratch[SB_FETCH_CHUNK];
};

inline SbCounters sb_counters(const SbDsp *s)
{
    return s->counts;
}
// The speaker's switch, and the rate of the block last started (one byte
// every so many ns).
inline bool sb_speaker(const SbDsp *s)
{
    return s->speaker;
}
inline simtime sb_block_period(const SbDsp *s)
{
    return s->block_period;
}

// Power-on: speaker off, no reset answer pending, ready for commands.
void sb_init(SbDsp *s, uint16_t base, SbHooks hooks);
// Gives the card its faults (after sb_init).
void sb_inject(SbDsp *s, SbFaults f);
// The generation's version and limits (after sb_init; SB_TYPE_NONE keeps the
// model's own).
void sb_set_type(SbDsp *s, SbType type);
// The version 0xE1 answers: major, minor (3, 2 for 3.02).
inline uint16_t sb_version(const SbDsp *s)
{
    return (uint16_t)(s->version_major << 8 | s->version_minor);
}
// What a port access means: the register and what the byte is to the DSP
// in its state, e.g. command 40h, time constant. Called before a write takes
// effect and after a read has.
PortMeaning sb_decode(const SbDsp *s, bool out, uint16_t port, uint8_t v, simtime now);
// base+0x6/0xA/0xC/0xE (full port numbers); other ports read 0xFF.
// base+0xC reads 0xFF while busy, 0x7F when ready; base+0xE reads 0xFF when
// a byte waits at base+0xA, else 0x7F, and lowers the IRQ line.
uint8_t sb_read(SbDsp *s, uint16_t port, simtime now);
// base+0x6: reset (1 then 0); base+0xC: command and operand bytes.
// Commands: 0x10 direct output, 0x14 8-bit single-cycle DMA output, 0x40 time
// constant (used from the next 0x14), 0xD0 halt DMA, 0xD1 / 0xD3 speaker
// on / off, 0xD4 continue DMA, 0xE1 version. Other commands of the card's
// version are noted and ignored with their operands; a byte that is no
// command, or one the version lacks, is noted and ignored alone.
void sb_write(SbDsp *s, uint16_t port, uint8_t v, simtime now);
// The next time the DSP acts on its own: the block end (or, while stalled,
// the next byte time, to retry the channel), or SIM_NEVER. After sb_run(now)
// it is > now.
simtime sb_next_event(const SbDsp *s, simtime now);
// Whether a DMA block runs (started, not halted). While none does, sb_run
// does nothing and sb_next_event is SIM_NEVER; only a write starts one.
inline bool sb_running(const SbDsp *s)
{
    return s->dma_active && !s->dma_paused;
}
// Whether the DSP takes a byte at base+0xC now: not held in reset, and no
// longer busy with the last one.
inline bool sb_takes_byte(const SbDsp *s, simtime now)
{
    return !s->reset_high && now >= s->busy_until;
}
// base+0xC: bit 7 set while busy (or held in reset).
inline uint8_t sb_write_status(const SbDsp *s, simtime now)
{
    return sb_takes_byte(s, now) ? 0x7F : 0xFF;
}
// Fetches the DMA bytes due up to now (the DAC gets each at its time) and
// raises the IRQ at block end. Every port access runs it first.
void sb_run(SbDsp *s, simtime now);

// The card's ports from its base: base+0x0-0xF through sb_read, sb_write
// and sb_decode, but for writes at base+0xC, which the data port's own
// writer takes (as sb_write would); the status poll at base+0xC with no
// block running is a quiet read (its answer is sb_write_status).
// SB_TIMING is sb_next_event and sb_run.
extern const PortIo SB_PORTS[];
extern const DeviceTiming SB_TIMING;

#endif
