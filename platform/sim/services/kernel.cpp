// The simulated DOS: the program's PSP, environment and arguments; file
// handles over host files (read only); the far heap in conventional memory;
// the console over the host's streams; program exit.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kernel.h"

#include "cpu.h"
#include "observe.h"

namespace {

const size_t MAX_HANDLES = 20;

inline Machine *M()
{
    return sim_current();
}

// DOS is not reentrant: no service may be called from an interrupt routine.
void outside_interrupts(Machine *m, const char *service)
{
    if (__builtin_expect(m->cpu.isr_depth > 0, 0))
        sim_fault(m, "DOS %s called from an interrupt routine", service);
}

}  // namespace

// A DOS service: checked, and its time.
Machine *sim_dos_call(const char *service, simtime cost)
{
    Machine *m = M();
    outside_interrupts(m, service);
    sim_service(m, cost);
    return m;
}

namespace {

// A file or memory service, at the machine's figure for those.
Machine *dos_call(const char *service)
{
    return sim_dos_call(service, M()->dos.call_ns);
}

// Whether this is the N-th call of the kind of the injected fault.
bool fault_now(Machine *m, FaultKind kind, uint64_t count)
{
    return m->cfg.fault.kind == kind && m->cfg.fault.at == count;
}

uint16_t fail(Machine *m, uint16_t code)
{
    m->dos.last_error = code;
    return code;
}

std::string far_string(Machine *m, farptr p)
{
    std::string s;
    for (uint16_t i = 0; i < 0xFFFF; i++) {
        uint8_t c = sim_peek(&m->mem, MK_FP(p.seg, (uint16_t)(p.off + i)));
        if (c == 0)
            break;
        s += (char)c;
    }
    return s;
}

// Whether the folder a path names its file in exists (DOS tells "file not
// found" from "path not found").
bool folder_exists(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true;
    struct stat st;
    return stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Waits until fd has bytes (or its end), or a Ctrl-C (or SIGTERM, SIGHUP)
// comes: that is passed to the machine as a break at this point, which ends
// the program unless it catches breaks. The break flag is tested with the
// signals blocked and the wait unblocks them, so a signal between the test
// and the wait ends the wait.
void wait_readable(Machine *m, int fd)
{
    sigset_t ending, old;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &old);
    pollfd pf = {fd, POLLIN, 0};
    if (!sim_host.break_pending)
        ppoll(&pf, 1, nullptr, &old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    sim_poll_host_break(m);
}

// A read of a host file that may have to wait (a FIFO, a terminal), with
// Ctrl-C heard while it waits. The program's files are non-blocking (a
// FIFO no writer ever opened reads as empty, where a wait would never end),
// so it waits only when there is nothing yet; the console's input is
// waited for first.
ssize_t host_read(Machine *m, int fd, void *p, size_t n, bool wait_first)
{
    if (wait_first)
        wait_readable(m, fd);
    for (;;) {
        ssize_t k = read(fd, p, n);
        if (k >= 0 || (errno != EAGAIN && errno != EINTR))
            return k;
        wait_readable(m, fd);
    }
}

void put_text(Machine *m, farptr at, const std::string &s)
{
    sim_write_bytes(&m->mem, at, (const uint8_t *)s.data(), (uint32_t)s.size());
}

// A console write that fails (a full disk, a closed stream) is lost, and the
// program goes on, as on DOS.
void write_host(int fd, std::string *text, const char *p, uint16_t n)
{
    if (fd < 0) {
        text->append(p, n);
        return;
    }
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        p += k;
        n = (uint16_t)(n - k);
    }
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
        sim_fault(m, "the DOS environment holds more than %u KB", ENV_BYTES / 1024);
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

// ---- program start ----------------------------------------------------------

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
    if (sim_signal_status() >= 0) {
        sim_say_signal_end(m);
        status = sim_signal_status();
    }
    close_files(m);
    m->exit_status = status;
    sim_emit(m, ev(m->sched.now, EvEXIT{status}));
    return out_close(m, status);
}

namespace {

int run_entry(Machine *, int argc, farptr *argv, void *ctx)
{
    return reinterpret_cast<program_entry>(ctx)(argc, argv);
}

}  // namespace

int sim_run(Machine *m, program_entry entry, const std::string &argv0, const std::vector<std::string> &args)
{
    return sim_run_program(m, argv0, args, run_entry, reinterpret_cast<void *>(entry));
}

// ---- console hooks ----------------------------------------------------------

con_state *con_get(void)
{
    return &M()->dos.con;
}

void con_raw_write(int16_t handle, const char *p, uint16_t n)
{
    Machine *m = M();
    outside_interrupts(m, "console write");
    if (sim_observed(m))
        sim_emit(m, ev(m->sched.now, EvCONSOLE{handle, p, n}));
    if (handle == 2)
        write_host(m->cfg.err_fd, &m->dos.err_text, p, n);
    else
        write_host(m->cfg.out_fd, &m->dos.out_text, p, n);
    sim_service(m, m->dos.console_ns);
}

bool con_raw_is_device(int16_t handle)
{
    Machine *m = M();
    int fd = handle == 2 ? m->cfg.err_fd : m->cfg.out_fd;
    return fd >= 0 ? isatty(fd) != 0 : m->cfg.out_is_device;
}

uint16_t con_raw_read(char *p, uint16_t n)
{
    Machine *m = dos_call("console read");
    if (m->cfg.in_fd < 0) {
        size_t k = std::min((size_t)n, m->cfg.in_text.size() - m->dos.in_pos);
        memcpy(p, m->cfg.in_text.data() + m->dos.in_pos, k);
        m->dos.in_pos += k;
        return (uint16_t)k;
    }
    // Ctrl-C at a prompt ends the program, as on DOS.
    ssize_t k = host_read(m, m->cfg.in_fd, p, n, true);
    return k > 0 ? (uint16_t)k : 0;
}

bool con_in_interrupt(void)
{
    return M()->cpu.isr_depth > 0;
}
uint16_t con_last_error(void)
{
    return M()->dos.last_error;
}

namespace pc {

// ---- files ------------------------------------------------------------------

uint16_t _dos_open(farptr path, int16_t access, int16_t *handle)
{
    Machine *m = dos_call("open");
    std::string name = far_string(m, path);
    sim_emit(m, ev(m->sched.now, EvDOS_OPEN{name.data(), name.size(), (uint16_t)access}));
    // The access bits of the low byte: 1 read, 2 write, 4 read and write.
    // Files are served for reading only.
    if ((access & 0x07) != 1)
        return fail(m, ERR_INVALID_ACCESS);
    // Without O_NONBLOCK a FIFO with no writer would hold the open forever;
    // it stays for the reads (host_read).
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
            return fail(m, folder_exists(name) ? ERR_FILE_NOT_FOUND : ERR_PATH_NOT_FOUND);
        case ENOTDIR:
        case ENAMETOOLONG:
            return fail(m, ERR_PATH_NOT_FOUND);
        case EMFILE:
        case ENFILE:
            return fail(m, ERR_TOO_MANY_FILES);
        default:
            return fail(m, ERR_ACCESS_DENIED);
        }
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(m, ERR_ACCESS_DENIED);
    }
    size_t h = 5;
    while (h < m->dos.files.size() && m->dos.files[h].fd >= 0)
        h++;
    if (h >= MAX_HANDLES) {
        close(fd);
        return fail(m, ERR_TOO_MANY_FILES);
    }
    if (h == m->dos.files.size())
        m->dos.files.push_back(HostFile{-1});
    m->dos.files[h].fd = fd;
    *handle = (int16_t)h;
    sim_emit(m, ev(m->sched.now, EvDOS_OPENED{*handle}));
    return 0;
}

uint16_t _dos_read(int16_t handle, farptr buf, uint16_t count, uint16_t *nread)
{
    Machine *m = dos_call("read");
    if (!sim_dos_file_open(m, handle))
        return fail(m, ERR_INVALID_HANDLE);
    m->dos.reads++;
    if (fault_now(m, FAULT_READ, m->dos.reads)) {
        sim_emit(m, ev(m->sched.now, EvDOS_READ_FAULT{handle, count}));
        return fail(m, ERR_ACCESS_DENIED);
    }
    bool cut = fault_now(m, FAULT_SHORT, m->dos.reads);
    if (cut)
        count = (uint16_t)(count / 2);  // half, and then the end, as of a file cut short here
    std::vector<uint8_t> tmp(count);
    size_t got = 0;
    while (got < count) {
        ssize_t k = host_read(m, m->dos.files[handle].fd, tmp.data() + got, count - got, false);
        if (k < 0)
            return fail(m, ERR_ACCESS_DENIED);
        if (k == 0)
            break;
        got += (size_t)k;
    }
    if (cut)
        lseek(m->dos.files[handle].fd, 0, SEEK_END);
    // Consecutive linear addresses from the pointer's, across segment ends.
    sim_write_bytes(&m->mem, buf, tmp.data(), (uint32_t)got);
    *nread = (uint16_t)got;
    sim_emit(m, ev(m->sched.now, EvDOS_READ{handle, buf.seg, buf.off, count, (unsigned)got, tmp.data()}));
    return 0;
}

uint16_t _dos_close(int16_t handle)
{
    Machine *m = dos_call("close");
    if (!sim_dos_file_open(m, handle))
        return fail(m, ERR_INVALID_HANDLE);
    close(m->dos.files[handle].fd);
    m->dos.files[handle].fd = -1;
    return 0;
}

// ---- far heap -----------------------------------------------------------------

farptr farmalloc(uint32_t size)
{
    Machine *m = dos_call("allocate");
    if (size == 0)
        return MK_FP(0, 0);
    uint16_t seg = sim_dos_alloc(m, ((uint64_t)size + 4 + 15) / 16, size, false, nullptr);
    return seg == 0 ? MK_FP(0, 0) : MK_FP(seg, 4);
}

void farfree(farptr block)
{
    Machine *m = dos_call("free");
    if (!sim_dos_free(m, block))
        sim_fault(m, "farfree of %04X:%04X, which farmalloc did not give", block.seg, block.off);
}

// ---- environment, break, exit -------------------------------------------------

farptr getenv(const char *name)
{
    Machine *m = M();
    size_t n = ::strlen(name);
    uint32_t at = (uint32_t)ENV_SEG * 16;
    uint32_t end = at + ENV_BYTES;
    while (at < end && m->mem.bytes[at] != 0) {
        uint32_t s = at;
        while (at < end && m->mem.bytes[at] != 0)
            at++;
        if (at - s > n && memcmp(&m->mem.bytes[s], name, n) == 0 && m->mem.bytes[s + n] == '=')
            return MK_FP(ENV_SEG, (uint16_t)(s + n + 1 - (uint32_t)ENV_SEG * 16));
        at++;
    }
    return MK_FP(0, 0);
}

void catch_break(int16_t on)
{
    Machine *m = M();
    m->dos.break_caught = on != 0;
    if (on)
        m->dos.break_seen = false;
    sim_emit(m, ev(m->sched.now, EvBREAK_HANDLER{on != 0}));
}

int16_t break_pressed(void)
{
    Machine *m = M();
    sim_free_op(m, Doing{DOING_BREAK, 0});
    return m->dos.break_seen ? 1 : 0;
}

void exit(int16_t status)
{
    con_flush();
    throw SimExit{status & 0xFF};
}

}  // namespace pc

// ---- breaks ------------------------------------------------------------------

namespace {

bool break_caught(Machine *m)
{
    return m->dos.break_caught;
}

void break_raised(Machine *m)
{
    m->dos.break_seen = true;
}

}  // namespace

const BreakLine DOS_BREAKS = {break_caught, break_raised};

// ---- memory blocks ------------------------------------------------------------

uint16_t sim_dos_alloc(Machine *m, uint64_t paras, uint32_t asked, bool in_paragraphs, uint16_t *largest)
{
    if (fault_now(m, FAULT_ALLOC, ++m->dos.allocs)) {
        sim_emit(m, ev(m->sched.now, EvDOS_ALLOC_REFUSED{asked, in_paragraphs}));
        if (largest)
            *largest = 0;
        return 0;
    }
    // First fit above the heap start; blocks keep one paragraph apart, where
    // DOS keeps its arena header. The largest free run is what a refusal
    // reports.
    uint64_t seg = m->cfg.heap_seg, best = 0;
    for (const auto &b : m->dos.blocks) {
        if (seg + paras < b.first)
            break;
        if (b.first > seg)
            best = std::max<uint64_t>(best, b.first - 1 - seg);
        seg = std::max<uint64_t>(seg, (uint64_t)b.first + b.second + 1);
    }
    if (seg + paras > m->cfg.memtop) {
        if (largest) {
            best = std::max<uint64_t>(best, seg < m->cfg.memtop ? m->cfg.memtop - seg : 0);
            *largest = (uint16_t)std::min<uint64_t>(best, 0xFFFF);
        }
        sim_emit(m, ev(m->sched.now, EvDOS_ALLOC_FAILED{asked, in_paragraphs}));
        return 0;
    }
    m->dos.blocks.push_back({(uint16_t)seg, (uint16_t)paras});
    std::sort(m->dos.blocks.begin(), m->dos.blocks.end());
    sim_emit(m, ev(m->sched.now, EvDOS_ALLOC{asked, in_paragraphs, (uint16_t)seg}));
    return (uint16_t)seg;
}

bool sim_dos_resize(Machine *m, uint16_t seg, uint16_t paras, uint16_t *largest)
{
    for (size_t i = 0; i < m->dos.blocks.size(); i++) {
        if (m->dos.blocks[i].first != seg)
            continue;
        uint32_t end = i + 1 < m->dos.blocks.size() ? m->dos.blocks[i + 1].first - 1u : m->cfg.memtop;
        if ((uint32_t)seg + paras > end) {
            *largest = (uint16_t)(end - seg);
            return false;
        }
        m->dos.blocks[i].second = paras;
        sim_emit(m, ev(m->sched.now, EvDOS_RESIZE{seg, paras}));
        return true;
    }
    *largest = 0;
    return false;
}

bool sim_dos_free(Machine *m, farptr block)
{
    for (size_t i = 0; i < m->dos.blocks.size(); i++) {
        if (m->dos.blocks[i].first == block.seg) {
            m->dos.blocks.erase(m->dos.blocks.begin() + (long)i);
            sim_emit(m, ev(m->sched.now, EvDOS_FREE{block.seg, block.off}));
            return true;
        }
    }
    return false;
}
