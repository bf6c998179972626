// The machine's observers: the trace, the timeline, the capture with live
// sound, the DAC file and the report, and any a test adds. The machine hands
// every event to each of them in turn; they read the chips through the
// chips' const interfaces and change nothing of the machine.
//
// The outputs themselves, their opening and pace are outputs/'s.
#ifndef SIM_OBSERVER_LIST_H
#define SIM_OBSERVER_LIST_H

#include <stdint.h>

#include <string>
#include <vector>

#include "events.h"
#include "outfile.h"

struct Pic8259;
struct Pit8254;
struct Dma8237;
struct SbDsp;

// One observer: its handler, what it wants made (every event of the
// machine, the DAC's bytes; the rest it is always handed), and its end
// (may be null), after the run's last event.
struct Observer {
    void (*event)(void *ctx, const SimEvent &e);
    void *ctx;
    bool events;  // port writes, interrupts, flags, vectors, console: made only for such an observer
    bool reads;   // and the port reads
    bool dac;     // the DAC's bytes: handed over one by one only for such an observer
    void (*end)(void *ctx);
};

// The machine as the run leaves it, for the observers that sum it up.
struct RunFacts {
    int exit_status;
    simtime end;
    const uint8_t *ivt, *ivt_at_start;  // the vector table now and at power-on (1024 bytes)
    const uint64_t *interrupts;         // interrupts taken, by vector
    uint8_t pic_mask_at_start;
    uint32_t bios_ticks;  // since power-on
    const Pic8259 *pic;
    const Pit8254 *pit;
    const Dma8237 *dma;
    const SbDsp *sb;  // null: no card
    uint16_t card_base;
    int card_irq, card_type;
    const char *cpu;  // the CPU core's model, null for the built-in program
    uint64_t instructions;
};

struct SoundOut;

struct Observers {
    OutFile outs[OUT_KINDS] = {};  // the output files, by kind
    std::vector<Observer> list;
    bool events = false;  // some observer wants every event
    bool reads = false;   // the port reads among them
    bool dac = false;     // some observer wants the DAC's bytes
    bool pacing = false;  // live sound plays, or the run keeps to the wall clock
    // Console text of stdout and stderr not yet ended by a line break.
    std::string console[2];
    SoundOut *sound = nullptr;  // the capture and live sound, when asked for
};

void obs_add(Observers *o, const Observer &ob);
// Hands e to every observer. Console pieces are joined into whole lines.
void obs_emit(Observers *o, const SimEvent &e);
// The run's end: the facts to the observers that sum it up, the rest of
// the console as a last line, every observer ended and its file closed.
// Returns the run's status: the program's, or 255 when an output failed
// (told in lines that keep clear of the program's console).
int obs_close(Observers *o, const RunFacts &facts, ConsoleLines *console);

#endif
