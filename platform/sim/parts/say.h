// The simulator's own lines ("pcsim: ...") on the host's standard error.
#ifndef SIM_SAY_H
#define SIM_SAY_H

// Where the program's console left a line unfinished: by stream (stdout,
// stderr), the host descriptor its last write left mid-line, or -1. The
// machine's DOS keeps it; the simulator's lines read and clear it.
struct ConsoleLines {
    int open_fd[2] = {-1, -1};
};

// Writes "pcsim: " and the formatted text as one line to standard error.
// When the program's console has left a line unfinished on the same
// terminal, file or pipe, a line break ends it first, so that the line
// starts at the beginning of a line (the program's text goes on below it).
// console: the running program's; null before there is one.
void sim_say(ConsoleLines *console, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Whether two host descriptors write the same file, pipe or terminal.
bool sim_same_file(int a, int b);

#endif
