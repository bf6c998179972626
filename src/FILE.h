// File helpers: open, read and close by DOS handle; failures reported
// through perror under a fixed label.
#ifndef FILE_H
#define FILE_H

#include "../platform/pc.h"

// Opens path with the given access; on failure reports and exits with 2.
int16_t file(farptr path, int16_t access);
// Reads up to len bytes to buf; on failure reports and exits with 3.
// Returns the number of bytes delivered (fewer, or none, at the end of the file).
uint16_t data(int16_t handle, farptr buf, uint16_t len);
// Closes the handle; a failure is reported and the program goes on.
void unfile(int16_t handle);

#endif
