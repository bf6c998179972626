#include "dma8237.h"

#include <string.h>

// Page register port (low nibble) of each channel.
static const uint8_t PAGE_PORT[4] = {0x7, 0x3, 0x1, 0x2};

static const uint8_t MODE_TYPE_MASK = 0x0C;
static const uint8_t MODE_TYPE_READ = 0x08;  // memory to device
static const uint8_t MODE_DECREMENT = 0x20;
static const uint8_t MODE_AUTO_INIT = 0x10;
static const uint8_t MODE_CASCADE = 0xC0;
static const uint8_t COMMAND_DISABLE = 0x04;

void dma_init(Dma8237 *d, uint8_t *mem, EventSink ev)
{
    memset(d, 0, sizeof *d);
    d->mem = mem;
    d->ev = ev;
    for (DmaChannel &c : d->ch)
        c.masked = true;
}

static void set_mask(Dma8237 *d, int ch, bool masked)
{
    d->ch[ch].masked = masked;
    d->ch[ch].refusing = false;
}

// The byte of a 16-bit register that the flip-flop selects; toggles it.
static uint8_t read_half(Dma8237 *d, uint16_t reg)
{
    bool high = d->flip_flop;
    d->flip_flop = !d->flip_flop;
    return high ? (uint8_t)(reg >> 8) : (uint8_t)reg;
}

static void write_half(Dma8237 *d, uint16_t *base, uint16_t *cur, uint8_t v)
{
    if (d->flip_flop)
        *base = (uint16_t)((*base & 0x00FF) | v << 8);
    else
        *base = (uint16_t)((*base & 0xFF00) | v);
    *cur = *base;
    d->flip_flop = !d->flip_flop;
}

static uint8_t read_register(Dma8237 *d, uint16_t port)
{
    if (port <= 0x07) {
        DmaChannel &c = d->ch[port >> 1];
        return read_half(d, (port & 1) ? c.cur_count : c.cur_addr);
    }
    if (port >= 0x80 && port <= 0x8F)
        return d->page[port & 0xF];
    switch (port) {
    case 0x08: {  // status: reading clears the terminal count bits
        uint8_t v = (uint8_t)(d->status | d->request << 4);
        d->status &= 0xF0;
        return v;
    }
    case 0x0D:  // temporary register
        return d->temp;
    }
    return 0xFF;
}

static void write_register(Dma8237 *d, uint16_t port, uint8_t v)
{
    if (port <= 0x07) {
        DmaChannel &c = d->ch[port >> 1];
        if (port & 1) {
            write_half(d, &c.base_count, &c.cur_count, v);
        } else {
            write_half(d, &c.base_addr, &c.cur_addr, v);
            c.wrapped = false;
        }
        return;
    }
    if (port >= 0x80 && port <= 0x8F) {
        d->page[port & 0xF] = v;
        return;
    }
    switch (port) {
    case 0x08:  // command register
        d->command = v;
        break;
    case 0x09:  // request register: bit 2 set/clear, bits 1-0 channel
        if (v & 4)
            d->request |= (uint8_t)(1u << (v & 3));
        else
            d->request &= (uint8_t) ~(1u << (v & 3));
        break;
    case 0x0A:  // single mask: bit 2 set/clear, bits 1-0 channel
        set_mask(d, v & 3, v & 4);
        break;
    case 0x0B:  // mode register of channel bits 1-0
        d->ch[v & 3].mode = v;
        d->ch[v & 3].refusing = false;
        break;
    case 0x0C:  // clear byte pointer flip-flop
        d->flip_flop = false;
        break;
    case 0x0D:  // master clear: as after reset, all channels masked
        d->command = d->status = d->request = d->temp = 0;
        d->flip_flop = false;
        for (int i = 0; i < 4; i++)
            set_mask(d, i, true);
        break;
    case 0x0E:  // clear all masks
        for (int i = 0; i < 4; i++)
            set_mask(d, i, false);
        break;
    case 0x0F:  // write all mask bits
        for (int i = 0; i < 4; i++)
            set_mask(d, i, v & (1u << i));
        break;
    }
}

void dma_connect(Dma8237 *d, int ch, DmaRequester r)
{
    d->requester[ch] = r;
}

// Any access may change what a channel serves (a mask, an address, the
// flip-flop, the status a read clears): each requester first takes what it
// was due under the registers as they were, and is told after they changed.
static void requesters_before(Dma8237 *d, simtime now)
{
    for (const DmaRequester &r : d->requester)
        if (r.sync)
            r.sync(r.ctx, now);
}

static void requesters_after(Dma8237 *d, simtime now)
{
    for (const DmaRequester &r : d->requester)
        if (r.changed)
            r.changed(r.ctx, now);
}

uint8_t dma_read(Dma8237 *d, uint16_t port, simtime now)
{
    requesters_before(d, now);
    uint8_t v = read_register(d, port);
    requesters_after(d, now);
    return v;
}

void dma_write(Dma8237 *d, uint16_t port, uint8_t v, simtime now)
{
    requesters_before(d, now);
    write_register(d, port, v);
    requesters_after(d, now);
}

// Whether channel ch cannot serve a read transfer now, and if so why.
static bool refusal(const Dma8237 *d, const DmaChannel &c, DmaRefusal *why)
{
    if (d->command & COMMAND_DISABLE)
        *why = REFUSED_DISABLED;
    else if (c.masked)
        *why = REFUSED_MASKED;
    else if ((c.mode & MODE_CASCADE) == MODE_CASCADE)
        *why = REFUSED_CASCADE;
    else if ((c.mode & MODE_TYPE_MASK) != MODE_TYPE_READ)
        *why = REFUSED_NOT_READ;
    else
        return false;
    return true;
}

// Copies len bytes from physical address phys; bytes past 1 MiB read 0xFF
// (no memory answers there). Returns whether any did.
static bool copy_out(const Dma8237 *d, uint8_t *dst, uint32_t phys, uint32_t len)
{
    uint32_t inside = phys >= DMA_MEMORY_SIZE ? 0 : DMA_MEMORY_SIZE - phys;
    if (inside > len)
        inside = len;
    if (inside)
        memcpy(dst, d->mem + phys, inside);
    memset(dst + inside, 0xFF, len - inside);
    return inside < len;
}

uint32_t dma_fetch(Dma8237 *d, int ch, uint8_t *dst, uint32_t n, bool *tc, simtime now)
{
    *tc = false;
    if (ch < 0 || ch > 3 || n == 0)
        return 0;
    DmaChannel &c = d->ch[ch];
    DmaRefusal why;
    if (refusal(d, c, &why)) {
        if (!c.refusing) {
            c.refusing = true;
            d->counts.refused++;
            emit(d->ev, ev(now, EvDMA_REFUSED{(uint8_t)ch, c.mode, why}));
        }
        return 0;
    }
    c.refusing = false;

    uint32_t left = (uint32_t)c.cur_count + 1;  // bytes up to terminal count
    uint32_t want = n < left ? n : left;
    uint32_t page_base = (uint32_t)d->page[PAGE_PORT[ch]] << 16;
    bool down = c.mode & MODE_DECREMENT;
    bool beyond = false;
    uint32_t done = 0;
    while (done < want) {
        if (c.wrapped) {
            c.wrapped = false;
            d->counts.page_wraps++;
            emit(d->ev, ev(now, EvDMA_PAGE_WRAP{(uint8_t)ch, d->page[PAGE_PORT[ch]], c.cur_addr}));
        }
        // A run: the bytes up to the end of the page in the counting direction.
        uint32_t room = down ? (uint32_t)c.cur_addr + 1 : 0x10000u - c.cur_addr;
        uint32_t run = want - done < room ? want - done : room;
        if (down) {
            // Decrementing transfers are rare; byte by byte keeps the order plain.
            for (uint32_t i = 0; i < run; i++)
                beyond |= copy_out(d, dst + done + i, page_base | (uint32_t)(c.cur_addr - i), 1);
            c.cur_addr = (uint16_t)(c.cur_addr - run);
        } else {
            beyond |= copy_out(d, dst + done, page_base | c.cur_addr, run);
            c.cur_addr = (uint16_t)(c.cur_addr + run);
        }
        if (run == room)
            c.wrapped = true;
        done += run;
    }
    c.cur_count = (uint16_t)(c.cur_count - done);
    d->counts.bytes[ch] += done;
    if (beyond) {
        d->counts.beyond_memory++;
        emit(d->ev, ev(now, EvDMA_BEYOND_MEMORY{(uint8_t)ch, d->page[PAGE_PORT[ch]]}));
    }

    if (done == left) {  // the count went past 0: terminal count
        *tc = true;
        d->status |= (uint8_t)(1u << ch);
        if (c.mode & MODE_AUTO_INIT) {
            c.cur_addr = c.base_addr;
            c.cur_count = c.base_count;
            c.wrapped = false;
        } else {
            c.masked = true;
        }
    }
    return done;
}

DmaCounters dma_counters(const Dma8237 *d)
{
    return d->counts;
}

uint32_t dma_start_address(const Dma8237 *d, int ch)
{
    return (uint32_t)d->page[PAGE_PORT[ch & 3]] << 16 | d->ch[ch & 3].base_addr;
}

// What a port access is to the controller in its state: a write by the
// flip-flop before it, a read by the one it has toggled.
PortMeaning dma_decode(const Dma8237 *d, bool out, uint16_t port, uint8_t v)
{
    PortMeaning pm = {PORT_DMA, 0, 0, 0, 0, 0, nullptr};
    if (port <= 0x07) {
        const DmaChannel &c = d->ch[port >> 1];
        bool high = out ? d->flip_flop : !d->flip_flop;
        pm.unit = (uint8_t)(port >> 1);
        pm.flags = (uint8_t)((port & 1) | (high ? 2 : 0));
        if (!out)
            pm.what = DMA_CURRENT;
        else if (!high)
            pm.what = DMA_LOW_BYTE;
        else if (port & 1)
            pm.what = DMA_COUNT_HIGH, pm.value = ((c.base_count & 0xFF) | v << 8) + 1u;
        else
            pm.what = DMA_ADDRESS_HIGH, pm.value = (c.base_addr & 0xFF) | v << 8;
        return pm;
    }
    if (port >= 0x80 && port <= 0x8F) {
        pm.what = DMA_PAGE_UNUSED;
        pm.value = port;
        for (int i = 0; i < 4; i++)
            if (PAGE_PORT[i] == (port & 0xF))
                pm.what = DMA_PAGE, pm.unit = (uint8_t)i, pm.value = v;
        return pm;
    }
    pm.value = port;
    if (!out) {
        if (port == 0x08)
            pm.what = DMA_STATUS, pm.value = v & 0xF, pm.value2 = v >> 4;
        else if (port == 0x0D)
            pm.what = DMA_TEMPORARY;
        else
            pm.what = DMA_NOT_READABLE;
        return pm;
    }
    pm.unit = v & 3;
    switch (port) {
    case 0x08:
        pm.what = DMA_COMMAND, pm.flags = v & COMMAND_DISABLE ? 1 : 0;
        break;
    case 0x09:
        pm.what = DMA_REQUEST, pm.flags = v & 4 ? 1 : 0;
        break;
    case 0x0A:
        pm.what = DMA_MASK_ONE, pm.flags = v & 4 ? 1 : 0;
        break;
    case 0x0B:
        pm.what = DMA_MODE, pm.value = v >> 6, pm.value2 = (v >> 2) & 3;
        pm.flags = (uint8_t)((v & MODE_DECREMENT ? 1 : 0) | (v & MODE_AUTO_INIT ? 2 : 0));
        break;
    case 0x0C:
        pm.what = DMA_CLEAR_FLIP_FLOP;
        break;
    case 0x0D:
        pm.what = DMA_MASTER_CLEAR;
        break;
    case 0x0E:
        pm.what = DMA_UNMASK_ALL;
        break;
    case 0x0F:
        pm.what = DMA_MASK_ALL, pm.value = v & 0xF;
        break;
    default:
        pm.what = DMA_NOT_REGISTER;
        break;
    }
    return pm;
}

// ---- Ports ----

static uint8_t port_read(void *ctx, uint16_t port, simtime now)
{
    return dma_read(static_cast<Dma8237 *>(ctx), port, now);
}

static bool port_write(void *ctx, uint16_t port, uint8_t v, simtime now)
{
    dma_write(static_cast<Dma8237 *>(ctx), port, v, now);
    return false;
}

static PortMeaning port_decode(const void *ctx, bool out, uint16_t port, uint8_t v, simtime)
{
    return dma_decode(static_cast<const Dma8237 *>(ctx), out, port, v);
}

const PortIo DMA_PORTS[] = {
    {0x00, 0x10, port_read, port_write, port_decode, nullptr},
    {0x81, 0x0F, port_read, port_write, port_decode, nullptr},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};
