// The inputs of fuzz_ports: the ports it reaches, its operation bytes and a
// writer of inputs, for the fuzzer and the maker of its seeds.
#ifndef TESTS_FUZZ_PORT_OPS_H
#define TESTS_FUZZ_PORT_OPS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace port_ops {

const uint16_t PORTS[] = {
    0x20,  0x21,  0xA0,  0xA1,                                            // PICs (no slave fitted)
    0x00,  0x01,  0x02,  0x03,  0x04,  0x05,  0x06,  0x07,  0x08,  0x09,  // DMA
    0x0A,  0x0B,  0x0C,  0x0D,  0x0E,  0x0F,  0x81,  0x82,  0x83,  0x84,  0x85, 0x86, 0x87,
    0x88,  0x89,  0x8A,  0x8B,  0x8C,  0x8D,  0x8E,  0x8F,  0x40,  0x41,  0x42, 0x43,  // PIT
    0x220, 0x221, 0x222, 0x223, 0x224, 0x225, 0x226, 0x227, 0x228, 0x229,              // card
    0x22A, 0x22B, 0x22C, 0x22D, 0x22E, 0x22F,
};
const size_t NPORTS = sizeof PORTS / sizeof PORTS[0];

// The first byte: the machine.
const uint8_t MODE_TYPE = 0x03;      // the card's type: none, T3, T4, T6
const uint8_t MODE_IRQ = 0x0C;       // the card's IRQ: 5, 7, 2, 3
const uint8_t MODE_TRACE = 0x10;     // a trace, to /dev/null
const uint8_t MODE_TIMELINE = 0x20;  // a timeline, to /dev/null
const uint8_t MODE_KEEP_DAC = 0x40;  // the DAC's bytes kept
const uint8_t MODE_STEPPED = 0x80;   // run again with every DSP status poll through the full step,
                                     // the DAC's bytes kept: both runs must come to the same

// Then operations: the byte's range, its low bits and the bytes after it.
const uint8_t OP_IN = 0x00;         // IN from PORTS[op % NPORTS]
const uint8_t OP_OUT = 0x40;        // OUT to PORTS[(op - OP_OUT) % NPORTS], the next byte
const uint8_t OP_WAIT = 0x80;       // (next byte + 1) << ((op & 1F) % 24) ns pass
const uint8_t OP_WRITE_DSP = 0xA0;  // status polls at base+0xC until ready, then the next byte to it
const uint8_t OP_FLAG = 0xC0;       // bit 0: CLI or STI; with STI, bit 1: wait for the next chip event
const uint8_t IDLE = 0x02;

// An input, operation by operation.
struct PortScript {
    std::string bytes;

    explicit PortScript(uint8_t mode) : bytes(1, (char)mode) {}
    static uint8_t index_of(uint16_t port)
    {
        for (size_t i = 0; i < NPORTS; i++)
            if (PORTS[i] == port)
                return (uint8_t)i;
        return 0;
    }
    PortScript &in(uint16_t port) { return op(OP_IN + index_of(port)); }
    PortScript &out(uint16_t port, uint8_t v) { return op(OP_OUT + index_of(port)).op(v); }
    // At least ns: the least step of 256 that covers it.
    PortScript &wait(int64_t ns)
    {
        int shift = 0;
        while (shift < 23 && ((int64_t)256 << shift) < ns)
            shift++;
        int64_t units = (ns + ((int64_t)1 << shift) - 1) >> shift;
        units = units < 1 ? 1 : units > 256 ? 256 : units;
        return op((uint8_t)(OP_WAIT + shift)).op((uint8_t)(units - 1));
    }
    PortScript &write_dsp(uint8_t v) { return op(OP_WRITE_DSP).op(v); }
    PortScript &cli() { return op(OP_FLAG); }
    PortScript &sti() { return op(OP_FLAG + 1); }
    PortScript &idle() { return op(OP_FLAG + 1 + IDLE); }
    PortScript &op(uint8_t b)
    {
        bytes += (char)b;
        return *this;
    }
};

}  // namespace port_ops

#endif
