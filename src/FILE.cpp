#include "FILE.h"

using namespace pc;

// The label handed to perror on a failure.
char s[80];

static void label(const char *text)
{
    uint16_t i = 0;
    do
        s[i] = text[i];
    while (text[i++] != 0);
}

int16_t file(farptr path, int16_t access)
{
    int16_t h = -1;
    uint16_t r = _dos_open(path, access, &h);
    if (r != 0) {
        label("Error opening file");
        perror(s);
        exit(2);
    }
    return h;
}

uint16_t data(int16_t handle, farptr buf, uint16_t len)
{
    uint16_t nread = 0;
    uint16_t r = _dos_read(handle, buf, len, &nread);
    if (r != 0) {
        label("Error reading file");
        perror(s);
        exit(3);
    }
    return nread;
}

void unfile(int16_t handle)
{
    uint16_t r = _dos_close(handle);
    if (r != 0) {
        label("Error closing file");
        perror(s);
    }
}
