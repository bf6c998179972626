// The words of every event and port access (see events.h), for the trace
// and the timeline alike.
//
// Each port line keeps its raw form ("OUT 000A 05") and gains the words for
// it after two spaces, made from what the chip that answers the port has
// decoded it to mean.
#include "events.h"

#include <stdio.h>

// Expands the event and port-meaning lists into switch cases, one snprintf to a row, so a row's
// format and arguments are used just as its list gives them. event_line chooses by the event's
// kind; for a port access its arguments call port_words, and for console text and DOS names
// quoted_text. Both return their text by value, and that temporary lives until the snprintf
// reading it is done.
PortWords port_words(const PortMeaning &pm)
{
    PortWords w;
    char *buf = w.s;
    size_t n = sizeof w.s;
    // w starts uninitialised, so this makes the text empty when no case below matches.
    buf[0] = 0;
#define PORT_WORDS_CASE(name, ...)                                                                                    \
    case name:                                                                                                        \
        snprintf(buf, n, __VA_ARGS__);                                                                                \
        break;
    // The device comes first because each one numbers its meanings in an enum of its own.
    switch (pm.device) {
    case PORT_DMA:
        switch (pm.what) {
            DMA_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_PIC:
        switch (pm.what) {
            PIC_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_PIT:
        switch (pm.what) {
            PIT_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_SB:
        switch (pm.what) {
            SB_PORT_MEANINGS(PORT_WORDS_CASE)
        }
        break;
    case PORT_TEST:
        snprintf(buf, n, "test device");
        break;
    case PORT_NOBODY:
        snprintf(buf, n, "no device");
        break;
    }
#undef PORT_WORDS_CASE
    return w;
}

QuotedText quoted_text(const char *p, size_t n)
{
    QuotedText q{"\""};
    for (size_t i = 0; i < n; i++) {
        // Unsigned, so that a byte such as 80h passes the >= 0x7F test and prints as \x80 instead
        // of as a negative number.
        unsigned char c = (unsigned char)p[i];
        char esc[8];
        if (c == '\r')
            q.s += "\\r";
        else if (c == '\n')
            q.s += "\\n";
        else if (c == '"' || c == '\\')
            q.s += {'\\', (char)c};
        else if (c < 0x20 || c >= 0x7F)
            snprintf(esc, sizeof esc, "\\x%02x", c), q.s += esc;
        else
            q.s += (char)c;
    }
    q.s += "\"";
    return q;
}

int event_line(const SimEvent &ev, char *buf, size_t n)
{
#define EVENT_LINE_CASE(K, member, fields, ...)                                                                       \
    case EV_##K: {                                                                                                    \
        const Ev##K &e = ev.member;                                                                                   \
        (void)e;                                                                                                      \
        return snprintf(buf, n, __VA_ARGS__);                                                                         \
    }
    // Covers the path that reaches no snprintf; with n of 0 there is no byte to write.
    if (n)
        buf[0] = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    switch (ev.kind) {
        SIM_EVENTS(EVENT_LINE_CASE)
    case EV_KINDS:
        break;
    }
#pragma GCC diagnostic pop
#undef EVENT_LINE_CASE
    return 0;
}
