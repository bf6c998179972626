// Sound Blaster DSP driver: port numbers, reset, command writes and the
// start of one DMA block on channel 1.
#ifndef SBDSP_H
#define SBDSP_H

#include "../platform/pc.h"

// DSP ports, set from the base port by every ResetDSP.
extern int16_t DSP_RESET;         // base + 6: 1 starts a reset, 0 ends it
extern int16_t DSP_READ_DATA;     // base + A: the byte the DSP offers
extern int16_t DSP_WRITE_DATA;    // base + C: command or operand byte
extern int16_t DSP_WRITE_STATUS;  // base + C: bit 7 set while busy
extern int16_t DSP_DATA_AVAIL;    // base + E: bit 7 set when a byte waits; acknowledges the DMA interrupt

// Resets the DSP at base: 0 when it answered, 1 when it did not.
int16_t ResetDSP(int16_t base);

// Set when a write found the DSP busy past its bound: the byte was dropped,
// and every later write fails at once. ResetDSP clears it. Plain memory to
// the writes (an interrupt routine runs with interrupts off); the foreground,
// while a routine may set it, reads it with dsp_stopped_now.
extern int16_t dsp_stopped;

// dsp_stopped loaded anew, as a loop that waits on an interrupt routine needs.
inline int16_t dsp_stopped_now()
{
    return *(volatile int16_t *)&dsp_stopped;
}

// Waits, after a status read that found the DSP busy, for it to take the
// byte, and writes it: 0. When it stays busy for the rest of the million
// status reads, sets dsp_stopped instead: 1.
int16_t WaitWriteDSP(uint8_t byte);

// The write of WriteDSP without its stop test, for a caller that knows the
// DSP has not stopped (dsp_stopped is 0): 0 when the byte went to the DSP,
// 1 when the DSP stopped on it. The first status read usually finds it
// ready, and the wait is out of line. The status is read at the port the
// byte goes to (DSP_WRITE_STATUS is DSP_WRITE_DATA, base + C), so writes in
// a row keep it in a register.
__attribute__((always_inline)) inline int16_t SendDSP(uint8_t byte)
{
    uint16_t port = (uint16_t)DSP_WRITE_DATA;
    if (pc::inportb(port) & 0x80)
        return WaitWriteDSP(byte);
    pc::outportb(port, byte);
    return 0;
}

// Hands one byte to the DSP as soon as it can take one: 0 when it went to
// the DSP, 1 when the DSP has stopped (now or before; the byte is dropped).
// A DSP takes a byte within microseconds; one still busy after a million
// status reads (about a second of ISA bus cycles) has stopped answering.
// Expanded in place.
__attribute__((always_inline)) inline int16_t WriteDSP(uint8_t byte)
{
    if (dsp_stopped)
        return 1;
    return SendDSP(byte);
}

// Starts a single-cycle DMA block of at most size bytes at sound, cut at the
// end of its 64 KB page; returns the block's length (1 to 65536). Its line
// ("Playback: ptr=...") is written before the block starts.
uint32_t Playback(farptr sound, uint32_t size, uint16_t frequency);

// Playback for the completion routine: the same block and line, the line
// written once the block has started, so that the card does not wait for
// its formatting.
uint32_t PlaybackNext(farptr sound, uint32_t size, uint16_t frequency);

#endif
