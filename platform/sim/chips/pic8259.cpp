#include "pic8259.h"

#include <string.h>

// The request that would be delivered now: the highest-priority unmasked IRR
// bit, provided no ISR bit of equal or higher priority is set. -1 if none.
__attribute__((always_inline)) static inline int pic_pending(const Pic8259 *p)
{
    unsigned req = p->irr & ~p->imr & 0xFFu;
    if (req == 0)  // after most acknowledges and ends of interrupt
        return -1;
    unsigned first = req & -req;  // the highest-priority request's bit
    // Any request in service at this priority or above blocks it.
    return (p->isr & (2 * first - 1)) == 0 ? __builtin_ctz(req) : -1;
}

// INTR, as last set, to its line. The machine's line is empty (its CPU
// reads pic_intr), so a wired one is called out of line.
__attribute__((noinline)) static void call_intr_line(const Pic8259 *p)
{
    p->intr_line.set(p->intr_line.ctx, p->intr_line.line, p->intr);
}

static inline void drive_intr(const Pic8259 *p)
{
    if (__builtin_expect(p->intr_line.set != nullptr, 0))
        call_intr_line(p);
}

// The one place INTR and the request behind it are recomputed; the line is
// driven only on a change.
__attribute__((always_inline)) static inline void pic_update(Pic8259 *p)
{
    p->request = (int8_t)pic_pending(p);
    bool want = p->request >= 0;
    if (want != p->intr) {
        p->intr = want;
        drive_intr(p);
    }
}

// Clears the highest-priority ISR bit (non-specific EOI) or bit n.
static void pic_eoi(Pic8259 *p, int n)
{
    if (n < 0) {
        if (__builtin_expect(!p->isr, 0))
            p->counts.stray_eoi++;
        p->isr &= (uint8_t)(p->isr - 1);  // the lowest set bit
        return;
    }
    if (!(p->isr & (1u << n))) {
        p->counts.stray_eoi++;
        return;
    }
    p->isr &= (uint8_t) ~(1u << n);
}

void pic_init(Pic8259 *p, IrqLine intr, EventSink ev)
{
    memset(p, 0, sizeof *p);
    p->intr_line = intr;
    p->ev = ev;
    p->vector_base = 8;
    p->need_icw4 = true;
    p->single = true;
    p->imr = 0xB8;
    p->request = -1;
}

// pic_acknowledge of the request of that bit, not in auto-EOI mode, but
// for driving the INTR line.
__attribute__((always_inline)) static inline void serve(Pic8259 *p, uint8_t bit)
{
    p->irr &= (uint8_t)~bit;
    p->isr |= bit;
    p->request = -1;
    p->intr = false;
}

// Moves request n from IRR to ISR (unless auto-EOI) and returns it. n was
// the highest-priority request not blocked by ISR, so once in ISR it blocks
// every request left: none is pending and INTR (high for n) falls.
__attribute__((always_inline)) static inline int pic_acknowledge(Pic8259 *p, int n)
{
    uint8_t bit = (uint8_t)(1u << n);
    if (__builtin_expect(p->auto_eoi, 0)) {
        p->irr &= (uint8_t)~bit;
        pic_update(p);
        return n;
    }
    serve(p, bit);
    drive_intr(p);
    return n;
}

uint8_t pic_read(Pic8259 *p, uint16_t port)
{
    switch (port) {
    case 0x20:
        if (p->poll) {
            // Poll: bit 7 = a request was pending, bits 2-0 = its level.
            p->poll = false;
            int n = p->request;
            if (n < 0)
                return 0x00;
            return (uint8_t)(0x80 | pic_acknowledge(p, n));
        }
        return p->read_isr ? p->isr : p->irr;
    case 0x21:
        return p->imr;
    }
    return 0xFF;
}

// Modes the model lacks: counted, the first of each kind noted.
__attribute__((noinline)) static void unsupported(Pic8259 *p, PicUnsupported kind, simtime now)
{
    p->counts.unsupported++;
    emit_once(p->ev, &p->noted, kind, ev(now, EvPIC_UNSUPPORTED{kind}));
}

// ICW1: restart initialisation. Mask, service and requests are cleared and
// the edge detectors stay as they are, so an input already high needs a new
// rising edge.
static void pic_icw1(Pic8259 *p, uint8_t v, simtime now)
{
    if (v & 0x08)
        unsupported(p, PIC_LEVEL_TRIGGERED, now);
    p->need_icw4 = v & 0x01;
    p->single = v & 0x02;
    p->init_step = 2;
    p->imr = 0;
    p->isr = 0;
    p->irr = 0;
    p->read_isr = false;
    p->poll = false;
    p->auto_eoi = false;
    pic_update(p);
}

// OCW2: bits 7-5 select the command, bits 2-0 the level of a specific one.
// (pic_write ends the non-specific EOI itself.)
static void pic_ocw2(Pic8259 *p, uint8_t v, simtime now)
{
    switch (v >> 5) {
    case 1:  // non-specific EOI
        pic_eoi(p, -1);
        break;
    case 3:  // specific EOI
        pic_eoi(p, v & 7);
        break;
    case 5:  // rotate on non-specific EOI: the EOI is done, priority stays fixed
        pic_eoi(p, -1);
        unsupported(p, PIC_ROTATION, now);
        break;
    case 7:  // rotate on specific EOI: likewise
        pic_eoi(p, v & 7);
        unsupported(p, PIC_ROTATION, now);
        break;
    case 2:  // no operation
        break;
    case 6:  // set priority
        unsupported(p, PIC_SET_PRIORITY, now);
        break;
    default:  // rotation in auto-EOI mode
        unsupported(p, PIC_ROTATION, now);
        break;
    }
    pic_update(p);
}

// OCW3: bit 1 enables bit 0 as the IRR/ISR read select, bit 2 polls,
// bits 6-5 would set special mask mode.
static void pic_ocw3(Pic8259 *p, uint8_t v, simtime now)
{
    if (v & 0x02)
        p->read_isr = v & 0x01;
    if (v & 0x04)
        p->poll = true;
    if ((v & 0x60) == 0x60)
        unsupported(p, PIC_SPECIAL_MASK, now);
}

// Every write but the one that ends most interrupt routines.
__attribute__((noinline)) static void write_port(Pic8259 *p, uint16_t port, uint8_t v, simtime now)
{
    if (__builtin_expect(port == 0x20, 1)) {
        if (__builtin_expect(!(v & 0x18), 1))
            pic_ocw2(p, v, now);
        else if (v & 0x10)
            pic_icw1(p, v, now);
        else
            pic_ocw3(p, v, now);
        return;
    }
    if (port != 0x21)
        return;
    switch (p->init_step) {
    case 2:  // ICW2: vector base
        p->vector_base = v & 0xF8;
        p->init_step = !p->single ? 3 : p->need_icw4 ? 4 : 0;
        break;
    case 3:  // ICW3: cascade wiring, no effect on a lone master
        p->init_step = p->need_icw4 ? 4 : 0;
        break;
    case 4:  // ICW4: bit 0 8086 mode, bit 1 auto-EOI
        if (!(v & 0x01))
            unsupported(p, PIC_MCS80, now);
        p->auto_eoi = v & 0x02;
        p->init_step = 0;
        break;
    default:  // OCW1: interrupt mask
        p->imr = v;
        pic_update(p);
        break;
    }
}

void pic_write(Pic8259 *p, uint16_t port, uint8_t v, simtime now)
{
    // OCW2 at 0x20 with bits 7-3 00100: a non-specific EOI, without the
    // dispatch's frame.
    if (__builtin_expect(port == 0x20 && (v & 0xF8) == 0x20, 1)) {
        pic_eoi(p, -1);
        pic_update(p);
        return;
    }
    write_port(p, port, v, now);
}

// A rising edge on input irq (its bit): the input held high, its request
// latched (lost when the one before still waits).
static inline void latch_edge(Pic8259 *p, int irq, uint8_t bit)
{
    p->levels |= bit;
    if (__builtin_expect(p->irr & bit, 0))
        p->counts.lost_edges[irq]++;
    p->irr |= bit;
    pic_update(p);
}

void pic_set_irq(Pic8259 *p, int irq, bool level)
{
    if (irq < 0 || irq > 7)
        return;
    uint8_t bit = (uint8_t)(1u << irq);
    if (!level) {  // only rearms the edge detector: IRR and INTR stay
        p->levels &= (uint8_t)~bit;
        return;
    }
    if (p->levels & bit)  // held high: no edge
        return;
    latch_edge(p, irq, bit);
}

static void input_pin(void *ctx, int irq, bool level)
{
    pic_set_irq(static_cast<Pic8259 *>(ctx), irq, level);
}

// A pulse: whatever the level before, it ends high after a low.
static void input_rise(void *ctx, int irq)
{
    latch_edge(static_cast<Pic8259 *>(ctx), irq, (uint8_t)(1u << irq));
}

IrqLine pic_input_line(Pic8259 *p, int irq)
{
    return IrqLine{input_pin, p, irq, input_rise};
}

// An acknowledge in auto-EOI mode or with a wired INTR line, out of line
// so that the machine's every other one makes no call.
__attribute__((noinline)) static int inta_driven(Pic8259 *p, int n)
{
    return p->vector_base + pic_acknowledge(p, n);
}

int pic_inta(Pic8259 *p)
{
    int n = p->request;
    if (n < 0) {
        p->counts.spurious++;
        return p->vector_base + 7;
    }
    if (__builtin_expect(p->auto_eoi || p->intr_line.set != nullptr, 0))
        return inta_driven(p, n);
    serve(p, (uint8_t)(1u << n));
    return p->vector_base + n;
}

// What a port access is to the PIC in its state: the initialisation word
// expected, the mask in force, the request in service.
PortMeaning pic_decode(const Pic8259 *p, bool out, uint16_t port, uint8_t v)
{
    PortMeaning pm = {PORT_PIC, 0, 0, 0, v, 0, nullptr};
    if (!out) {
        if (port == 0x21)
            pm.what = PIC_READ_MASK;
        else
            pm.what = p->read_isr ? PIC_READ_IN_SERVICE : PIC_READ_REQUESTS;
        return pm;
    }
    if (port == 0x21) {
        switch (p->init_step) {
        case 2:
            pm.what = PIC_ICW2, pm.value = v & 0xF8;
            return pm;
        case 3:
            pm.what = PIC_ICW3;
            return pm;
        case 4:
            pm.what = PIC_ICW4, pm.flags = (uint8_t)((v & 1 ? 1 : 0) | (v & 2 ? 2 : 0));
            return pm;
        }
        // The mask written over the one in force: what it enables and masks.
        uint8_t old = p->imr;
        pm.value = (uint8_t)(old & ~v);
        pm.value2 = (uint8_t)(v & ~old);
        if (old == v)
            pm.what = PIC_MASK_UNCHANGED;
        else if (!(v & ~old))
            pm.what = PIC_MASK_ENABLES;
        else if (!(old & ~v))
            pm.what = PIC_MASK_MASKS;
        else
            pm.what = PIC_MASK_BOTH;
        return pm;
    }
    if (v & 0x10) {
        pm.what = PIC_ICW1, pm.flags = (uint8_t)((v & 0x08 ? 1 : 0) | (v & 0x02 ? 2 : 0));
        return pm;
    }
    if (v & 0x08) {
        pm.what = PIC_OCW3, pm.value = v & 0x02 ? (v & 1 ? 2 : 1) : 0, pm.flags = v & 0x04 ? 1 : 0;
        return pm;
    }
    pm.unit = v & 7;
    switch (v >> 5) {
    case 1:
        if (p->isr)
            pm.what = PIC_EOI, pm.unit = (uint8_t)__builtin_ctz(p->isr);
        else
            pm.what = PIC_EOI_NOTHING;
        break;
    case 3:
        pm.what = PIC_EOI_SPECIFIC;
        break;
    case 5:
        pm.what = PIC_EOI_ROTATE;
        break;
    case 7:
        pm.what = PIC_EOI_ROTATE_SPECIFIC;
        break;
    case 2:
        pm.what = PIC_OCW2_NOP;
        break;
    case 6:
        pm.what = PIC_LOWEST_PRIORITY;
        break;
    default:
        pm.what = PIC_AUTO_ROTATION, pm.flags = v >> 5 == 4 ? 1 : 0;
        break;
    }
    return pm;
}

// ---- Ports ----

static uint8_t port_read(void *ctx, uint16_t port, simtime)
{
    return pic_read(static_cast<Pic8259 *>(ctx), port);
}

static bool port_write(void *ctx, uint16_t port, uint8_t v, simtime now)
{
    pic_write(static_cast<Pic8259 *>(ctx), port, v, now);
    return false;
}

static PortMeaning port_decode(const void *ctx, bool out, uint16_t port, uint8_t v, simtime)
{
    return pic_decode(static_cast<const Pic8259 *>(ctx), out, port, v);
}

const PortIo PIC_PORTS[] = {
    {0x0, 0x2, port_read, port_write, port_decode, nullptr},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};
