#include "dma8237.h"

#include <stdio.h>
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
            d->request &= (uint8_t)~(1u << (v & 3));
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

// Why channel ch cannot serve a read transfer now, or null if it can.
static const char *refusal(const Dma8237 *d, const DmaChannel &c)
{
    if (d->command & COMMAND_DISABLE)
        return "controller-disabled";
    if (c.masked)
        return "masked";
    if ((c.mode & MODE_CASCADE) == MODE_CASCADE)
        return "cascade-mode";
    if ((c.mode & MODE_TYPE_MASK) != MODE_TYPE_READ)
        return "not-read-mode";
    return nullptr;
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
    if (const char *why = refusal(d, c)) {
        if (!c.refusing) {
            c.refusing = true;
            d->refused++;
            char text[80];
            snprintf(text, sizeof text, "DMA REFUSED ch=%d %s mode=%02x", ch, why, c.mode);
            note(d->ev, now, text);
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
            d->page_wraps++;
            char text[80];
            snprintf(text, sizeof text, "DMA PAGE-WRAP ch=%d page=%02x addr=%04x", ch,
                     d->page[PAGE_PORT[ch]], c.cur_addr);
            note(d->ev, now, text);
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
    d->bytes[ch] += done;
    if (beyond) {
        d->beyond_memory++;
        char text[80];
        snprintf(text, sizeof text, "DMA BEYOND-MEMORY ch=%d page=%02x", ch, d->page[PAGE_PORT[ch]]);
        note(d->ev, now, text);
    }

    if (done == left) {  // the count went past 0: terminal count
        *tc = true;
        d->terminal_counts++;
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

uint32_t dma_start_address(const Dma8237 *d, int ch)
{
    return (uint32_t)d->page[PAGE_PORT[ch & 3]] << 16 | d->ch[ch & 3].base_addr;
}

static void describe_mode(uint8_t v, char *buf, size_t n)
{
    static const char *const kind[4] = {"demand", "single", "block", "cascade"};
    static const char *const type[4] = {"verify", "write (device to memory)", "read (memory to device)",
                                        "invalid transfer"};
    snprintf(buf, n, "DMA mode: channel %d %s, %s, %s%s", v & 3, kind[v >> 6], type[(v >> 2) & 3],
             v & MODE_DECREMENT ? "decrement" : "increment", v & MODE_AUTO_INIT ? ", auto-init" : "");
}

void dma_describe(const Dma8237 *d, bool out, uint16_t port, uint8_t v, char *buf, size_t n)
{
    if (port <= 0x07) {
        int ch = port >> 1;
        const DmaChannel &c = d->ch[ch];
        const char *reg = port & 1 ? "count" : "address";
        // A write goes by the flip-flop before it; a read has toggled it.
        bool high = out ? d->flip_flop : !d->flip_flop;
        if (!out)
            snprintf(buf, n, "DMA channel %d current %s, %s byte", ch, reg, high ? "high" : "low");
        else if (!high)
            snprintf(buf, n, "DMA channel %d %s, low byte", ch, reg);
        else if (port & 1)
            snprintf(buf, n, "DMA channel %d count, high byte: %u bytes", ch, ((c.base_count & 0xFF) | v << 8) + 1u);
        else
            snprintf(buf, n, "DMA channel %d address, high byte: %04Xh", ch, (c.base_addr & 0xFF) | v << 8);
        return;
    }
    if (port >= 0x80 && port <= 0x8F) {
        int ch = -1;
        for (int i = 0; i < 4; i++)
            if (PAGE_PORT[i] == (port & 0xF))
                ch = i;
        if (ch < 0)
            snprintf(buf, n, "DMA page register %02Xh, no channel's", port);
        else
            snprintf(buf, n, "DMA page: channel %d page %02Xh", ch, v);
        return;
    }
    if (!out) {
        if (port == 0x08)
            snprintf(buf, n, "DMA status: terminal count %X, requests %X", v & 0xF, v >> 4);
        else if (port == 0x0D)
            snprintf(buf, n, "DMA temporary register");
        else
            snprintf(buf, n, "DMA port %02Xh: not a register that reads", port);
        return;
    }
    switch (port) {
    case 0x08:
        snprintf(buf, n, "DMA command: controller %s", v & COMMAND_DISABLE ? "disabled" : "enabled");
        return;
    case 0x09:
        snprintf(buf, n, "DMA request: channel %d %s", v & 3, v & 4 ? "set" : "cleared");
        return;
    case 0x0A:
        snprintf(buf, n, "DMA mask: channel %d %s", v & 3, v & 4 ? "masked" : "unmasked");
        return;
    case 0x0B:
        describe_mode(v, buf, n);
        return;
    case 0x0C:
        snprintf(buf, n, "DMA flip-flop cleared: low byte next");
        return;
    case 0x0D:
        snprintf(buf, n, "DMA master clear: all channels masked");
        return;
    case 0x0E:
        snprintf(buf, n, "DMA mask: all channels unmasked");
        return;
    case 0x0F:
        snprintf(buf, n, "DMA mask: channels 0-3 %s%s%s%s (1 masked)", v & 1 ? "1" : "0", v & 2 ? "1" : "0",
                 v & 4 ? "1" : "0", v & 8 ? "1" : "0");
        return;
    }
    snprintf(buf, n, "DMA port %02Xh: not a register", port);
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

static void port_describe(const void *ctx, bool out, uint16_t port, uint8_t v, simtime, char *buf, size_t n)
{
    dma_describe(static_cast<const Dma8237 *>(ctx), out, port, v, buf, n);
}

const PortIo DMA_PORTS[] = {
    {0x00, 0x10, port_read, port_write, port_describe, nullptr},
    {0x81, 0x0F, port_read, port_write, port_describe, nullptr},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};
