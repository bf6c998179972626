// Master 8259A programmable interrupt controller of the simulated PC.
// Edge-triggered inputs, fixed priority (IRQ 0 highest), 8086 vectors.
#ifndef SIM_PIC8259_H
#define SIM_PIC8259_H

#include <stddef.h>
#include <stdint.h>
#include "device.h"
#include "events.h"
#include "simtime.h"

// What the PIC has done.
struct PicCounters {
    uint32_t spurious;   // INTA with nothing to serve (answered with vector base+7)
    uint32_t stray_eoi;  // EOI with no request in service
    // For the machine's report: writes asking for modes this model lacks
    // (level-triggered inputs, rotating or set priority, special mask,
    // MCS-80 mode), which it ignores; the first of each kind is noted.
    uint32_t unsupported;
};

struct Pic8259 {
    uint8_t irr;          // requests latched by a rising edge, not yet acknowledged
    uint8_t isr;          // requests being served (set by INTA, cleared by EOI)
    uint8_t imr;          // mask: bit n set blocks IRQ n
    uint8_t levels;       // last level seen on each input, for edge detection
    uint8_t vector_base;  // ICW2: vector of IRQ 0 (low 3 bits zero)
    uint8_t init_step;    // 0: initialised; 2, 3, 4: port 0x21 takes that ICW next
    bool need_icw4;       // ICW1 bit 0
    bool single;          // ICW1 bit 1: no ICW3
    bool auto_eoi;        // ICW4 bit 1: INTA does not set ISR
    bool read_isr;        // OCW3: port 0x20 reads ISR instead of IRR
    bool poll;            // OCW3 poll: the next read of port 0x20 acknowledges
    bool intr;            // INTR output as last driven
    int8_t request;       // the input INTA would acknowledge now, or -1
    IrqLine intr_line;
    EventSink ev;
    uint8_t noted;  // the kinds of unsupported mode noted so far (one bit each)
    PicCounters counts;
};

// As the BIOS leaves it: initialised (single, edge, 8086 mode), vector base 8,
// IMR 0xB8, nothing pending. INTR starts low and is not driven.
void pic_init(Pic8259 *p, IrqLine intr, EventSink ev = EventSink{});
// 0x20: IRR, or ISR after OCW3 0x0B, or the poll answer after a poll command;
// 0x21: IMR. Other ports read 0xFF.
uint8_t pic_read(Pic8259 *p, uint16_t port);
// 0x20: ICW1 (bit 4 set), OCW2 (EOI commands), OCW3 (bit 3 set);
// 0x21: ICW2..ICW4 during initialisation, else IMR.
// now is the time of its events.
void pic_write(Pic8259 *p, uint16_t port, uint8_t v, simtime now = 0);
// Input pin irq (0..7). A rising edge latches the request in IRR; a falling
// edge only rearms the edge detector (the request stays latched).
void pic_set_irq(Pic8259 *p, int irq, bool level);
// The line a device's output drives input pin irq through.
IrqLine pic_input_line(Pic8259 *p, int irq);
// The INTR output now.
inline bool pic_intr(const Pic8259 *p)
{
    return p->intr;
}
// CPU acknowledge: the highest-priority unmasked request above everything in
// service moves from IRR to ISR and its vector is returned; with none, the
// spurious vector base+7 is returned and ISR is left alone.
int pic_inta(Pic8259 *p);
// The mask in force (what port 0x21 reads).
inline uint8_t pic_mask(const Pic8259 *p)
{
    return p->imr;
}
inline PicCounters pic_counters(const Pic8259 *p)
{
    return p->counts;
}
// What a port access means: the register and what the byte does, e.g.
// IRQ 5 enabled. Called before a write takes effect and after a read has.
PortMeaning pic_decode(const Pic8259 *p, bool out, uint16_t port, uint8_t v);
// The controller's ports from base 0x20: 0x20-0x21.
extern const PortIo PIC_PORTS[];

#endif
