#include "SBDSP.h"

using namespace pc;

int16_t DSP_RESET;
int16_t DSP_READ_DATA;
int16_t DSP_WRITE_DATA;
int16_t DSP_WRITE_STATUS;
int16_t DSP_DATA_AVAIL;
int16_t dsp_stopped;

int16_t ResetDSP(int16_t base)
{
    DSP_RESET = (int16_t)(base + 0x06);
    DSP_READ_DATA = (int16_t)(base + 0x0A);
    DSP_WRITE_DATA = (int16_t)(base + 0x0C);
    DSP_WRITE_STATUS = (int16_t)(base + 0x0C);
    DSP_DATA_AVAIL = (int16_t)(base + 0x0E);
    dsp_stopped = 0;

    outportb((uint16_t)DSP_RESET, 1);
    delay(10);
    outportb((uint16_t)DSP_RESET, 0);
    delay(10);
    // One attempt: the answer must be there now.
    if ((inportb((uint16_t)DSP_DATA_AVAIL) & 0x80) == 0)
        return 1;
    if (inportb((uint16_t)DSP_READ_DATA) == 0xAA)
        return 0;
    return 1;
}

// 250000 turns of four reads and the caller's make about a million.
int16_t WaitWriteDSP(uint8_t byte)
{
    uint16_t port = (uint16_t)DSP_WRITE_DATA;
    for (uint32_t turns = 250000; !ready_after_four(port);) {
        if (--turns == 0) {
            dsp_stopped = 1;
            return 1;
        }
    }
    outportb(port, byte);
    return 0;
}

// Starts a block as Playback and PlaybackNext do, in two turns: its line
// in the first turn when line_first, else in the second, and the block in
// the other.
static uint32_t start_block(farptr sound, uint32_t size, uint16_t frequency, bool line_first)
{
    // Physical address of the block: low 16 bits in offset, bits 16-19 in page.
    uint32_t offset = ((uint32_t)FP_SEG(sound) * 16 & 0xFFFF) + FP_OFF(sound);
    uint16_t page = (uint16_t)(FP_SEG(sound) + FP_OFF(sound) / 16) / 4096;
    if (offset >= 0x10000)
        offset -= 0x10000;
    // The 8237's address counter cannot cross a 64 KB page.
    if (offset + size > 0x10000)
        size = 0x10000 - offset;
    size -= 1;  // transfer count: bytes - 1

    for (uint16_t turn = 0; turn < 2; turn++) {
        if (turn != line_first) {
            printf("Playback: ptr=%lp, size=%lx, freq=%u, offset=%lx, page=%x\n", sound, size, frequency, offset,
                   page);
            continue;
        }
        uint16_t flags = save_flags();
        disable();

        outportb(0x0A, 0x05);  // mask channel 1
        outportb(0x0C, 0x00);  // clear the byte pointer flip-flop
        outportb(0x0B, 0x49);  // single transfer, increment, no auto-init, memory to card, channel 1
        outportb(0x02, (uint8_t)(offset & 0xFF));
        outportb(0x02, (uint8_t)((offset >> 8) & 0xFF));
        outportb(0x83, (uint8_t)page);
        outportb(0x03, (uint8_t)(size & 0xFF));
        outportb(0x03, (uint8_t)((size >> 8) & 0xFF));
        outportb(0x0A, 0x01);  // unmask channel 1

        uint16_t time_constant = (uint16_t)(256 - (uint32_t)1000000 / frequency);
        const uint8_t dsp_bytes[5] = {
            0x40, (uint8_t)time_constant,                                 // set time constant
            0x14, (uint8_t)(size & 0xFF), (uint8_t)((size >> 8) & 0xFF),  // 8-bit single-cycle DMA output
        };
        for (uint16_t i = 0; i < 5; i++)
            WriteDSP(dsp_bytes[i]);

        restore_flags(flags);
    }
    return size + 1;
}

uint32_t Playback(farptr sound, uint32_t size, uint16_t frequency)
{
    return start_block(sound, size, frequency, true);
}

uint32_t PlaybackNext(farptr sound, uint32_t size, uint16_t frequency)
{
    return start_block(sound, size, frequency, false);
}
