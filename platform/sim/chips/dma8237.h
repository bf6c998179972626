// 8237A DMA controller of the simulated PC: channels 0-3, 8-bit, with the
// page registers at 0x81-0x8F (channel 0: 0x87, 1: 0x83, 2: 0x81, 3: 0x82).
// The 16-bit address counter wraps within its 64 KB page: the page register
// does not count.
#ifndef SIM_DMA8237_H
#define SIM_DMA8237_H

#include <stddef.h>
#include <stdint.h>
#include "device.h"
#include "events.h"
#include "simtime.h"

const uint32_t DMA_MEMORY_SIZE = 1u << 20;

struct DmaChannel {
    uint16_t base_addr, cur_addr;    // address registers
    uint16_t base_count, cur_count;  // count registers: bytes - 1
    uint8_t mode;                    // mode register (bits 1-0 are the channel)
    bool masked;
    bool wrapped;   // the address counter has wrapped; the next byte is a page wrap
    bool refusing;  // a refusal has been noted and nothing transferred since
};

// The request line of a channel's device (a device that fetches through
// dma_fetch when its own timing says so): sync brings it to now before an
// access changes the controller's registers, so that it takes what it was
// due under the old ones; changed tells it after the access. Either may be
// null.
struct DmaRequester {
    void (*sync)(void *ctx, simtime now);
    void (*changed)(void *ctx, simtime now);
    void *ctx;
};

// What the controller has done (the report shows the page wraps and the
// refusals).
struct DmaCounters {
    uint32_t bytes[4];       // bytes delivered per channel
    uint32_t page_wraps;     // transfers that ran past xxFFFF into xx0000
    uint32_t refused;        // fetches refused (masked, wrong mode, disabled), once per run
    uint32_t beyond_memory;  // fetches that reached past 1 MiB (read as 0xFF)
};

struct Dma8237 {
    DmaChannel ch[4];
    uint8_t page[16];  // 0x80-0x8F; the channels use 0x87, 0x83, 0x81, 0x82
    bool flip_flop;    // byte pointer: next address/count byte is the high one
    uint8_t command;   // bit 2: controller disabled
    uint8_t status;    // bits 3-0 terminal count reached, bits 7-4 requests
    uint8_t request;   // software request bits (low nibble)
    uint8_t temp;      // temporary register (memory-to-memory only; reads back 0)
    uint8_t *mem;      // the machine's 1 MiB
    EventSink ev;
    DmaRequester requester[4];  // by channel; none after dma_init
    DmaCounters counts;
};

// All channels masked, registers zero, flip-flop clear, no requesters.
// mem is 1 MiB.
void dma_init(Dma8237 *d, uint8_t *mem, EventSink ev);
// The device on channel ch (after dma_init).
void dma_connect(Dma8237 *d, int ch, DmaRequester r);
// The controller's ports from base 0: 0x00-0x0F and the page registers
// 0x81-0x8F, through dma_read, dma_write and dma_decode.
extern const PortIo DMA_PORTS[];
// 0x00-0x07: current address / count, low then high byte per the flip-flop;
// 0x08: status (the read clears the TC bits); 0x0D: temporary register;
// 0x80-0x8F: page registers. Others read 0xFF. Every access runs the
// channels' requesters first and tells them after (DmaRequester).
uint8_t dma_read(Dma8237 *d, uint16_t port, simtime now);
// 0x00-0x07: base and current address / count via the flip-flop; 0x08 command;
// 0x09 request; 0x0A single mask; 0x0B mode; 0x0C clear flip-flop; 0x0D master
// clear; 0x0E clear all masks; 0x0F write all masks; 0x80-0x8F page registers.
void dma_write(Dma8237 *d, uint16_t port, uint8_t v, simtime now);
// The device on channel ch takes up to n bytes, memory to device. Returns the
// bytes copied into dst: 0 when the channel is masked, not in a read
// transfer or the controller is disabled (noted once per run of refusals).
// Stops at terminal count: *tc = true, TC status bit set, and the channel
// masks itself unless auto-initialising (then it reloads its base values).
uint32_t dma_fetch(Dma8237 *d, int ch, uint8_t *dst, uint32_t n, bool *tc, simtime now);
// What a port access means: the register and what the byte does, e.g.
// the mask of channel 1 set. Called before a write takes effect and after a
// read has.
PortMeaning dma_decode(const Dma8237 *d, bool out, uint16_t port, uint8_t v);
DmaCounters dma_counters(const Dma8237 *d);
inline bool dma_masked(const Dma8237 *d, int ch)
{
    return d->ch[ch & 3].masked;
}
// The physical address channel ch starts from: page register and base address.
uint32_t dma_start_address(const Dma8237 *d, int ch);

#endif
