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

// The DSP is ready to take a byte: bit 7 of its write status clear.
__attribute__((always_inline)) inline bool dsp_ready(uint16_t port)
{
    return (pc::inportb(port) & 0x80) == 0;
}

// Four status reads: whether the last one found the DSP ready. A DSP that
// is ready stays so until it is given a byte, so the reads before the last
// need no test of their own. (DOSBox shows its DSP busy on 8 of every 16
// status reads, a count rather than a time: one read and two such groups
// wait it out with three tests.)
__attribute__((always_inline)) inline bool ready_after_four(uint16_t port)
{
    pc::inportb(port);
    pc::inportb(port);
    pc::inportb(port);
    return dsp_ready(port);
}

// Waits, after status reads that found the DSP busy, for it to take the
// byte, and writes it: 0. When it stays busy for the rest of about a
// million status reads, sets dsp_stopped instead: 1.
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

// SendDSP for the timer tick, which runs at the sample rate: a short busy
// spell (nine status reads, in three tests) is waited out in place, without
// the call of the out-of-line wait.
__attribute__((always_inline)) inline int16_t SendDSPTick(uint8_t byte)
{
    uint16_t port = (uint16_t)DSP_WRITE_DATA;
    if (pc::inportb(port) & 0x80) {
        if (!ready_after_four(port) && !ready_after_four(port))
            return WaitWriteDSP(byte);
    }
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
