/*
 * Writes the machine's own "pcsim: " lines straight to descriptor 2. A line the program left open
 * on the same file or terminal is ended first, so the two texts do not run together.
 */
#include "say.h"

#include <errno.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fault.h"
#include "simulated_pc.h"

// Two numbers can name one file, so device and inode decide; a failed fstat counts as different.
bool sim_same_file(int a, int b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void sim_say(Machine *m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string line = "pcsim: " + sim_formatted(fmt, ap) + "\n";
    va_end(ap);
    const int to = 2;
    if (m) {
        int fds[] = {m->cfg.out_fd, m->cfg.err_fd};
        bool open_line = false;
        for (int i = 0; i < 2; i++) {
            if (fds[i] >= 0 && m->dos.open_line[i] && sim_same_file(fds[i], to)) {
                open_line = true;
                m->dos.open_line[i] = false;
            }
        }
        if (open_line)
            line.insert(0, "\n");
    }
    // A short write goes on from where it stopped and an interrupted one is tried again; other
    // errors drop the rest.
    for (size_t at = 0; at < line.size();) {
        ssize_t k = write(to, line.data() + at, line.size() - at);
        if (k > 0)
            at += (size_t)k;
        else if (k < 0 && errno != EINTR)
            break;
    }
}
