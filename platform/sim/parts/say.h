// The simulator's own lines ("pcsim: ...") on the host's standard error.
#ifndef SIM_SAY_H
#define SIM_SAY_H

struct Machine;

// Writes "pcsim: " and the formatted text as one line to standard error.
// When the program's console has left a line unfinished on the same
// terminal, file or pipe, a line break ends it first, so that the line
// starts at the beginning of a line (the program's text goes on below it).
// m: the machine whose program writes the console; null before there is one.
void sim_say(Machine *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Whether two host descriptors write the same file, pipe or terminal.
bool sim_same_file(int a, int b);

#endif
