#include "say.h"

#include <errno.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fault.h"

bool sim_same_file(int a, int b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void sim_say(ConsoleLines *console, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string line = "pcsim: " + sim_formatted(fmt, ap) + "\n";
    va_end(ap);
    const int to = 2;
    bool open_line = false;
    for (int i = 0; console && i < 2; i++) {
        int fd = console->open_fd[i];
        if (fd >= 0 && sim_same_file(fd, to)) {
            open_line = true;
            console->open_fd[i] = -1;
        }
    }
    if (open_line)
        line.insert(0, "\n");
    for (size_t at = 0; at < line.size();) {
        ssize_t k = write(to, line.data() + at, line.size() - at);
        if (k > 0)
            at += (size_t)k;
        else if (k < 0 && errno != EINTR)
            break;
    }
}
