// Writes the seeds of fuzz_ports: the port traffic of the player's two
// engines and of what a driver does around them (a block cut short by its
// channel, halt and continue, auto-init DMA, the version, the PIC set up
// anew and polled, the timer read back), each on every card type.
//   fuzz_port_seeds OUT_DIR
#include <stdio.h>

#include "../common/run_process.h"
#include "port_ops.h"

using namespace port_ops;

namespace {

const int64_t US = 1000, MS = 1000000;

void reset_dsp(PortScript &s)
{
    s.out(0x226, 1).wait(10 * US).out(0x226, 0).wait(200 * US).in(0x22E).in(0x22A);
}

// DMA channel 1 from page 2, offset 0, for count + 1 bytes in mode mode.
void program_dma(PortScript &s, uint8_t mode, uint16_t count)
{
    s.out(0x0A, 0x05).out(0x0C, 0).out(0x0B, mode).out(0x02, 0).out(0x02, 0).out(0x83, 0x02);
    s.out(0x03, (uint8_t)count).out(0x03, (uint8_t)(count >> 8)).out(0x0A, 0x01);
}

void start_block(PortScript &s, uint8_t tc, uint16_t count)
{
    s.write_dsp(0x40).write_dsp(tc).write_dsp(0x14).write_dsp((uint8_t)count).write_dsp((uint8_t)(count >> 8));
}

// The DMA engine: two blocks, each acknowledged, then halt, speaker off and
// a second reset.
PortScript dma_playback(uint8_t mode)
{
    PortScript s(mode);
    reset_dsp(s);
    s.write_dsp(0xD1).out(0x21, 0x98).cli().write_dsp(0xD4);
    program_dma(s, 0x49, 99);
    start_block(s, 0xD3, 99);
    s.sti().idle().in(0x22E).out(0x20, 0x20);
    program_dma(s, 0x49, 49);
    start_block(s, 0xD3, 49);
    s.wait(3 * MS).in(0x22E).out(0x20, 0x20).write_dsp(0xD0).write_dsp(0xD3).out(0x21, 0xB8);
    reset_dsp(s);
    return s;
}

// The timer engine: channel 0 at 8000 Hz, a sample each tick.
PortScript timer_playback(uint8_t mode)
{
    PortScript s(mode);
    reset_dsp(s);
    s.write_dsp(0xD1).cli().out(0x43, 0x36).out(0x40, 0x95).out(0x40, 0x00).sti();
    for (int i = 0; i < 16; i++)
        s.wait(125 * US).write_dsp(0x10).write_dsp((uint8_t)(i * 16));
    s.cli().out(0x43, 0x36).out(0x40, 0).out(0x40, 0).sti();
    return s;
}

// A block longer than its channel's count stalls, goes on when the channel
// is given more, and is halted and continued on the way.
PortScript stalled_block(uint8_t mode)
{
    PortScript s(mode);
    reset_dsp(s);
    program_dma(s, 0x49, 9);
    start_block(s, 0x9C, 29);
    s.wait(2 * MS).write_dsp(0xD0).wait(1 * MS).write_dsp(0xD4);
    program_dma(s, 0x49, 19);
    s.wait(3 * MS).in(0x08).in(0x22E).in(0x03).in(0x03);
    return s;
}

// Auto-init DMA under a block that outlasts its count; the version asked.
PortScript auto_init(uint8_t mode)
{
    PortScript s(mode);
    reset_dsp(s);
    s.write_dsp(0xE1).in(0x22E).in(0x22A).in(0x22A);
    program_dma(s, 0x59, 15);
    start_block(s, 0xEA, 99);
    s.wait(3 * MS).in(0x22E).in(0x08);
    return s;
}

// The PIC set up anew and polled, the timer latched and read back, the
// DMA controller cleared.
PortScript chips(uint8_t mode)
{
    PortScript s(mode);
    s.out(0x20, 0x11).out(0x21, 0x08).out(0x21, 0x01).out(0x21, 0x98);
    s.out(0x43, 0x00).in(0x40).in(0x40).out(0x43, 0xE2).in(0x40).in(0x40).in(0x40);
    s.out(0x43, 0x34).out(0x40, 0x00).out(0x40, 0x10).sti().wait(5 * MS);
    s.out(0x20, 0x0C).in(0x20).out(0x20, 0x0B).in(0x20).out(0x20, 0x0A).in(0x20);
    s.out(0x0D, 0).out(0x0E, 0).in(0x08).out(0x0F, 0x0F);
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_port_seeds OUT_DIR\n");
        return 2;
    }
    std::string out = argv[1];
    struct Seed {
        const char *name;
        PortScript (*make)(uint8_t mode);
    } seeds[] = {{"dma", dma_playback},
                 {"timer", timer_playback},
                 {"stall", stalled_block},
                 {"auto-init", auto_init},
                 {"chips", chips}};
    int n = 0;
    for (const Seed &seed : seeds) {
        for (uint8_t type = 0; type < 4; type++) {
            // Each with its words traced and its bytes kept; every other one
            // drawn, with polls stepped and at another IRQ.
            uint8_t mode = (uint8_t)(type | MODE_TRACE | MODE_KEEP_DAC);
            if (type & 1)
                mode |= MODE_TIMELINE | MODE_STEPPED | (1 << 2);
            write_file(out + "/" + seed.name + "-" + std::to_string(type), seed.make(mode).bytes);
            n++;
        }
    }
    printf("fuzz_port_seeds: %d inputs in %s\n", n, out.c_str());
    return 0;
}
