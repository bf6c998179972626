// The program's start and end under the simulated DOS: the environment,
// the PSP and argv laid out, the program run, the files it left open
// closed, the outputs opened before and closed after; and a .COM's file
// read as DOS's loader takes it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program.h"

#include "observer_wiring.h"
#include "say.h"

namespace {

void put_text(Machine *m, farptr at, const std::string &s)
{
    sim_write_bytes(&m->mem, at, (const uint8_t *)s.data(), (uint32_t)s.size());
}

// The command tail DOS puts in the PSP: the words after the program's
// name, each after a blank, at most 126 characters (the rest is cut, in
// the middle of a word if need be), then a CR.
std::string command_tail(const std::vector<std::string> &args)
{
    std::string tail;
    for (const std::string &a : args)
        tail += " " + a;
    if (tail.size() > 126)
        tail.resize(126);
    return tail;
}

// Says in one line when DOS cannot hand the program its words as written:
// a blank splits a word, an empty one is lost, the tail cuts the rest.
void say_lost_words(Machine *m, const std::vector<std::string> &args, const std::vector<std::string> &got)
{
    if (got == args)
        return;
    std::string why, words;
    size_t length = 0;
    for (const std::string &a : args) {
        length += 1 + a.size();
        if (a.empty() || a.find_first_of(" \t") != std::string::npos)
            why += (why.empty() ? "\"" : ", \"") + a + (a.empty() ? "\" is empty" : "\" holds a blank");
    }
    if (length > 126)
        why += (why.empty() ? "" : ", ") + std::string("the command line is ") + std::to_string(length) +
               " characters and DOS holds 126";
    for (const std::string &w : got)
        words += " \"" + w + "\"";
    sim_say(&m->dos.lines, "%s: the program gets %s%s", why.c_str(), got.empty() ? "no words" : "the words",
            words.c_str());
}

// The environment, the PSP and argv, as DOS lays them out for the program.
// argv[0] is the program's path after the environment block, where DOS
// puts it; the other words come from the command tail as DOS has it,
// split at blanks and tabs, as the DOS runtime splits it.
std::vector<farptr> load_program(Machine *m, const std::string &argv0, const std::vector<std::string> &args)
{
    // Environment block: NAME=value strings, an empty one, a count, the path.
    std::string env;
    for (const std::string &e : m->cfg.env)
        env += e + '\0';
    env += '\0';
    env += std::string("\x01\x00", 2) + argv0 + '\0';
    if (env.size() > ENV_BYTES)
        sim_fault(m, "the DOS environment holds more than %u bytes", ENV_BYTES);
    put_text(m, MK_FP(ENV_SEG, 0), env);

    // PSP: INT 20h at its start, the top of the program's memory, the
    // environment segment and the command tail.
    uint32_t psp = (uint32_t)PSP_SEG * 16;
    m->mem.bytes[psp + 0x00] = 0xCD;
    m->mem.bytes[psp + 0x01] = 0x20;
    m->mem.bytes[psp + 0x02] = (uint8_t)m->cfg.memtop;
    m->mem.bytes[psp + 0x03] = (uint8_t)(m->cfg.memtop >> 8);
    m->mem.bytes[psp + 0x2C] = (uint8_t)ENV_SEG;
    m->mem.bytes[psp + 0x2D] = (uint8_t)(ENV_SEG >> 8);
    std::string tail = command_tail(args);
    m->mem.bytes[psp + 0x80] = (uint8_t)tail.size();
    put_text(m, MK_FP(PSP_SEG, 0x81), tail + "\r");

    std::vector<std::string> words = {argv0};
    for (size_t i = 0; i < tail.size();) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t'))
            i++;
        size_t start = i;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t')
            i++;
        if (i > start)
            words.push_back(tail.substr(start, i - start));
    }
    say_lost_words(m, args, std::vector<std::string>(words.begin() + 1, words.end()));
    std::vector<farptr> argv;
    uint32_t at = (uint32_t)env.size() - (uint32_t)argv0.size() - 1;
    for (const std::string &w : words) {
        if (at + w.size() + 1 > ENV_BYTES)
            sim_fault(m, "the command line is too long");
        argv.push_back(MK_FP(ENV_SEG, (uint16_t)at));
        put_text(m, argv.back(), w + '\0');
        at += (uint32_t)w.size() + 1;
    }
    argv.push_back(MK_FP(0, 0));
    return argv;
}

// DOS closes the handles a program leaves open when it ends.
void close_files(Machine *m)
{
    for (size_t h = 5; h < m->dos.files.size(); h++) {
        if (m->dos.files[h].fd >= 0) {
            sim_emit(m, ev(m->sched.now, EvDOS_CLOSE_AT_EXIT{(unsigned)h}));
            close(m->dos.files[h].fd);
            m->dos.files[h].fd = -1;
        }
    }
}

}  // namespace

int sim_run_program(Machine *m, const std::string &argv0, const std::vector<std::string> &args, program_runner run,
                    void *ctx)
{
    sim_bind(m);
    int status;
    // Any word of the command line may be the file the program reads.
    if (!out_open(m, args))
        return 255;
    try {
        // A machine that cannot take the program's words fails before it runs.
        std::vector<farptr> argv = load_program(m, argv0, args);
        status = run(m, (int)argv.size() - 1, argv.data(), ctx);
        con_flush();
        status &= 0xFF;
    } catch (const SimExit &e) {
        status = e.status;
    }
    // A run the signal ended exits with its status; one that ended with
    // its own line meanwhile (a fault in the program's grace) keeps it.
    if (sim_signal_status(m) >= 0 && !m->dos.end_said) {
        sim_say_signal_end(m);
        status = sim_signal_status(m);
    }
    close_files(m);
    m->exit_status = status;
    sim_emit(m, ev(m->sched.now, EvEXIT{status}));
    return out_close(m, status);
}

bool sim_read_com(const std::string &path, std::vector<uint8_t> *image, std::string *why)
{
    // Not blocking: a FIFO with no writer is refused, not waited for.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *why = S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file (a FIFO or a device), not a program";
        return false;
    }
    image->assign(COM_MAX_BYTES + 1, 0);
    size_t got = 0;
    while (got < image->size()) {
        ssize_t k = read(fd, image->data() + got, image->size() - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
            *why = strerror(errno);
            close(fd);
            return false;
        }
        if (k == 0)
            break;
        got += (size_t)k;
    }
    close(fd);
    image->resize(got);
    char text[160];
    if (got == 0) {
        *why = "an empty file, not a program";
        return false;
    }
    if (got > COM_MAX_BYTES) {
        snprintf(text, sizeof text,
                 "larger than %u bytes, the largest .COM DOS loads (64 KB less the PSP's 256 bytes and the stack's "
                 "word)",
                 COM_MAX_BYTES);
        *why = text;
        return false;
    }
    return true;
}
