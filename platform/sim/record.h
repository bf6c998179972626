// The machine's one recording point: every event worth showing goes through
// sim_record, which writes it to the trace (with the words for a port
// access) and hands it to the timeline. Nothing is recorded, and nothing
// costs, unless a trace or a timeline was asked for (Machine::rec set).
#ifndef SIM_RECORD_H
#define SIM_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "../pc.h"
#include "simtime.h"

struct Machine;
struct Timeline;

enum SimEventKind : uint8_t {
    EV_IN,       // port read: port, value
    EV_OUT,      // port write: port, value (recorded before the write takes effect)
    EV_INT,      // interrupt entered: value = vector, from_pic, addr
    EV_IRET,     // interrupt routine left (recorded once back at the depth it came from): value = vector
    EV_CALL,     // saved interrupt routine called: addr
    EV_CLI,      // interrupt flag cleared
    EV_STI,      // interrupt flag set
    EV_VECTOR,   // vector set: value = vector, addr
    EV_NOTE,     // a line of a chip, DOS or the BIOS, keyword first: text
    EV_CONSOLE,  // bytes the program wrote to DOS's console: text, len, handle
};

struct SimEvent {
    SimEventKind kind;
    uint8_t value;
    uint16_t port;
    bool from_pic;
    farptr addr;
    const char *text;
    size_t len;
    int16_t handle;
};

struct Recorder {
    FILE *trace;
    Timeline *timeline;
    // Timer playback ticks (INT 08 taken from the PIC while the vector is
    // not the BIOS's) past the first tick_limit are left out of the trace
    // with what they do; tick_limit < 0 keeps all.
    int64_t tick_limit;
    uint64_t ticks;
    bool skipping;       // inside a tick that is left out
    int skip_depth;      // the interrupt depth that tick was entered from
    uint64_t left_out;   // ticks left out since the last line written
    simtime left_from, left_to;
    // Console text of stdout and stderr not yet ended by a line break.
    std::string console[2];
};

// Opens the trace and the timeline the configuration asks for; sets
// m->rec when there is either.
void rec_open(Machine *m);
// Ends the trace and writes the timeline (out_close closes their files).
void rec_close(Machine *m);
void sim_record(Machine *m, simtime t, const SimEvent &e);

// Text as the trace quotes it: in double quotes, with C-style escapes for
// the quote, the backslash, CR, LF and every byte outside printable ASCII.
std::string rec_quoted(const char *p, size_t n);
inline std::string rec_quoted(const std::string &s) { return rec_quoted(s.data(), s.size()); }
// The text of a quoted form rec_quoted wrote at p; false if p has none.
bool rec_unquoted(const char *p, std::string *text);

// The words for a port access, from the chip that answers the port.
void describe_port(const Machine *m, bool out, uint16_t port, uint8_t v, char *buf, size_t n);

#endif
