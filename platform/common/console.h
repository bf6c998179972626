// Console streams shared by both platforms: text-mode output with CR LF,
// stdout buffered only when redirected, stderr unbuffered, a queue for
// output made in interrupt context, and buffered standard input.
// Each platform supplies the raw handle operations declared at the end.
#ifndef PC_CONSOLE_H
#define PC_CONSOLE_H

#include <stdint.h>
#include "../pc.h"

struct con_state {
    char out[256];  // stdout bytes not yet written (redirected stdout)
    uint16_t out_len;
    int8_t out_is_dev;  // stdout: -1 not yet asked, 0 file, 1 device
    // Output made in interrupt context, oldest first. The foreground writes
    // it out at its next output or wait; DMA playback queues two lines per
    // block, and a block lasts far longer than a wait.
    char isr[512];
    uint16_t isr_len;
    char in[128];  // stdin bytes read but not yet scanned
    uint16_t in_pos, in_len;
    bool in_eof;
};

// Writes what interrupt context queued and the stdout buffer.
void con_flush(void);
// Writes what interrupt context queued (foreground only).
void con_drain_isr(void);

// Supplied by the platform.
con_state *con_get(void);
void con_raw_write(int16_t handle, const char *p, uint16_t n);
bool con_raw_is_device(int16_t handle);
uint16_t con_raw_read(char *p, uint16_t n);  // 0 at the end of input
bool con_in_interrupt(void);
uint16_t con_last_error(void);  // DOS error code of the last failed file operation

#endif
