/*
 * Formats a message into a string, in a second pass when it outgrows the stack buffer, and ends
 * the run by passing it to the fault handler.
 */
#include "fault.h"

#include <stdio.h>
#include <stdlib.h>

std::string sim_formatted(const char *fmt, va_list ap)
{
    char text[256];
    // The first vsnprintf uses up ap, so a second pass needs its own copy.
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    std::string s;
    if (n < (int)sizeof text) {
        s = text;
    } else {
        s.resize((size_t)n + 1);
        vsnprintf(&s[0], s.size(), fmt, again);
        s.resize((size_t)n);
    }
    va_end(again);
    return s;
}

void line_fault(const FaultLine &l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = sim_formatted(fmt, ap);
    va_end(ap);
    l.fault(l.ctx, text.c_str());
    abort();  // a fault handler throws
}
