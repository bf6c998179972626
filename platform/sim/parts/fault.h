// How a run ends early: the exception that carries its status to the
// runner, and the line by which a part of the machine reports a fault that
// stops the run.
#ifndef SIM_FAULT_H
#define SIM_FAULT_H

#include <stdarg.h>

#include <string>

// Ends the program: thrown by exit(), a break, a machine fault; caught by
// the runner.
struct SimExit {
    int status;
};

// The machine's fault handler, handed to a part that can find the program
// at fault: it tells of the text and throws SimExit; it does not return.
struct FaultLine {
    void (*fault)(void *ctx, const char *text);
    void *ctx;
};

// Formats the text and hands it to the line.
[[noreturn]] void line_fault(const FaultLine &l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The text of a format, whole whatever its length (a file's name in a
// message can be long).
std::string sim_formatted(const char *fmt, va_list ap);

#endif
