// The simulated DOS's services (see kernel.h): files over host files, DOS
// memory blocks, the environment, the console over the host's streams,
// exit.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "kernel.h"

#include "cpu.h"
#include "say.h"

namespace {

const size_t MAX_HANDLES = 20;

// DOS is not reentrant: no service may be called from an interrupt routine.
void outside_interrupts(Machine *m, const char *service)
{
    if (__builtin_expect(m->cpu.isr_depth > 0, 0))
        sim_fault(m, "DOS %s called from an interrupt routine", service);
}

// A file or memory service, at the machine's figure for those.
void dos_call(Machine *m, const char *service)
{
    sim_dos_call(m, service, m->dos.call_ns);
}

// Whether this is the N-th call of the kind of the injected fault.
bool fault_now(Machine *m, FaultKind kind, uint64_t count)
{
    return m->cfg.fault.kind == kind && m->cfg.fault.at == count;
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

}  // namespace

void sim_dos_call(Machine *m, const char *service, simtime cost)
{
    outside_interrupts(m, service);
    sim_service(m, cost);
}

uint16_t sim_dos_error(Machine *m, uint16_t code)
{
    m->dos.last_error = code;
    return code;
}

// ---- files ------------------------------------------------------------------

uint16_t sim_dos_open(Machine *m, farptr path, int16_t access, int16_t *handle)
{
    dos_call(m, "open");
    std::string name = far_string(m, path);
    sim_emit(m, ev(m->sched.now, EvDOS_OPEN{name.data(), name.size(), (uint16_t)access}));
    // The access bits of the low byte: 1 read, 2 write, 4 read and write.
    // Files are served for reading only.
    if ((access & 0x07) != 1)
        return sim_dos_error(m, ERR_INVALID_ACCESS);
    // Without O_NONBLOCK a FIFO with no writer would hold the open forever;
    // it stays for the reads (host_read).
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
            return sim_dos_error(m, folder_exists(name) ? ERR_FILE_NOT_FOUND : ERR_PATH_NOT_FOUND);
        case ENOTDIR:
        case ENAMETOOLONG:
            return sim_dos_error(m, ERR_PATH_NOT_FOUND);
        case EMFILE:
        case ENFILE:
            return sim_dos_error(m, ERR_TOO_MANY_FILES);
        default:
            return sim_dos_error(m, ERR_ACCESS_DENIED);
        }
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return sim_dos_error(m, ERR_ACCESS_DENIED);
    }
    size_t h = 5;
    while (h < m->dos.files.size() && m->dos.files[h].fd >= 0)
        h++;
    if (h >= MAX_HANDLES) {
        close(fd);
        return sim_dos_error(m, ERR_TOO_MANY_FILES);
    }
    if (h == m->dos.files.size())
        m->dos.files.push_back(HostFile{-1});
    m->dos.files[h].fd = fd;
    *handle = (int16_t)h;
    sim_emit(m, ev(m->sched.now, EvDOS_OPENED{*handle}));
    return 0;
}

uint16_t sim_dos_read(Machine *m, int16_t handle, farptr buf, uint16_t count, uint16_t *nread)
{
    dos_call(m, "read");
    if (!sim_dos_file_open(m, handle))
        return sim_dos_error(m, ERR_INVALID_HANDLE);
    m->dos.reads++;
    if (fault_now(m, FAULT_READ, m->dos.reads)) {
        sim_emit(m, ev(m->sched.now, EvDOS_READ_FAULT{handle, count}));
        return sim_dos_error(m, ERR_ACCESS_DENIED);
    }
    bool cut = fault_now(m, FAULT_SHORT, m->dos.reads);
    if (cut)
        count = (uint16_t)(count / 2);  // half, and then the end, as of a file cut short here
    std::vector<uint8_t> tmp(count);
    size_t got = 0;
    while (got < count) {
        ssize_t k = host_read(m, m->dos.files[handle].fd, tmp.data() + got, count - got, false);
        if (k < 0)
            return sim_dos_error(m, ERR_ACCESS_DENIED);
        if (k == 0)
            break;
        got += (size_t)k;
    }
    if (cut)
        lseek(m->dos.files[handle].fd, 0, SEEK_END);
    sim_dos_store(m, "read", buf, tmp.data(), (uint32_t)got);
    *nread = (uint16_t)got;
    sim_emit(m, ev(m->sched.now, EvDOS_READ{handle, buf.seg, buf.off, count, (unsigned)got, tmp.data()}));
    return 0;
}

uint16_t sim_dos_close(Machine *m, int16_t handle)
{
    dos_call(m, "close");
    if (!sim_dos_file_open(m, handle))
        return sim_dos_error(m, ERR_INVALID_HANDLE);
    close(m->dos.files[handle].fd);
    m->dos.files[handle].fd = -1;
    return 0;
}

// ---- memory blocks ------------------------------------------------------------

uint16_t sim_dos_alloc(Machine *m, uint64_t paras, uint32_t asked, bool in_paragraphs, uint16_t *largest)
{
    dos_call(m, "allocate");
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
    dos_call(m, "resize");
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
    dos_call(m, "free");
    for (size_t i = 0; i < m->dos.blocks.size(); i++) {
        if (m->dos.blocks[i].first == block.seg) {
            m->dos.blocks.erase(m->dos.blocks.begin() + (long)i);
            sim_emit(m, ev(m->sched.now, EvDOS_FREE{block.seg, block.off}));
            return true;
        }
    }
    return false;
}

// ---- the program's memory ----------------------------------------------------------

MemoryRuns sim_dos_program_memory(const Machine *m)
{
    MemoryRuns runs = {{0, BIOS_DATA_END}, {(uint32_t)ENV_SEG * 16, (uint32_t)ENV_SEG * 16 + ENV_BYTES}};
    for (const auto &b : m->dos.blocks)
        runs.push_back({(uint32_t)b.first * 16, ((uint32_t)b.first + b.second) * 16});
    std::sort(runs.begin(), runs.end());
    MemoryRuns joined;
    for (const auto &r : runs) {
        if (!joined.empty() && r.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, r.second);
        else
            joined.push_back(r);
    }
    return joined;
}

void sim_dos_store(Machine *m, const char *service, farptr dst, const uint8_t *src, uint32_t n)
{
    uint32_t at = (uint32_t)dst.seg * 16 + dst.off, end = at + n;
    if (n == 0)
        return;
    if (end > MEGABYTE)
        sim_fault(m,
                  "DOS %s of %u bytes to %04X:%04X would write memory above 1 MB (%05Xh), which this PC does not have",
                  service, n, dst.seg, dst.off, std::max(at, MEGABYTE));
    uint32_t kept = std::min(end, ROM_BASE);  // the ROM's part is lost
    for (uint32_t a = at; a < kept;) {
        uint32_t run_end = 0;
        for (const auto &r : sim_dos_program_memory(m))
            if (a >= r.first && a < r.second)
                run_end = r.second;
        if (run_end == 0)
            sim_fault(m,
                      "DOS %s of %u bytes to %04X:%04X would write memory at %05Xh (linear), outside what DOS gave "
                      "the program",
                      service, n, dst.seg, dst.off, a);
        a = std::min(run_end, kept);
    }
    if (kept > at) {
        sim_write_bytes(&m->mem, MK_FP((uint16_t)(at >> 4), (uint16_t)(at & 15)), src, kept - at);
        if (m->cpu.stored)
            m->cpu.stored(m, at, kept - at);
    }
}

// ---- environment ----------------------------------------------------------------

farptr sim_dos_getenv(Machine *m, const char *name)
{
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

// ---- console -------------------------------------------------------------------

void sim_dos_write_console(Machine *m, int16_t handle, const char *p, uint16_t n)
{
    outside_interrupts(m, "console write");
    if (sim_observed(m))
        sim_emit(m, ev(m->sched.now, EvCONSOLE{handle, p, n}));
    if (handle == 2)
        write_host(m->cfg.err_fd, &m->dos.err_text, p, n);
    else
        write_host(m->cfg.out_fd, &m->dos.out_text, p, n);
    if (n > 0) {
        int k = handle == 2;
        int fd[2] = {m->cfg.out_fd, m->cfg.err_fd};
        bool open = p[n - 1] != '\n';
        m->dos.lines.open_fd[k] = open ? fd[k] : -1;
        if (fd[k] >= 0 && fd[!k] >= 0 && sim_same_file(fd[k], fd[!k]))
            m->dos.lines.open_fd[!k] = open ? fd[!k] : -1;
    }
    sim_service(m, m->dos.console_ns);
}

bool sim_dos_is_device(const Machine *m, int16_t handle)
{
    int fd = handle == 2 ? m->cfg.err_fd : m->cfg.out_fd;
    return fd >= 0 ? isatty(fd) != 0 : m->cfg.out_is_device;
}

uint16_t sim_dos_read_console(Machine *m, char *p, uint16_t n)
{
    dos_call(m, "console read");
    if (m->cfg.in_fd < 0) {
        size_t k = std::min((size_t)n, m->cfg.in_text.size() - m->dos.in_pos);
        if (k > 0)  // p is null for a read of no bytes
            memcpy(p, m->cfg.in_text.data() + m->dos.in_pos, k);
        m->dos.in_pos += k;
        return (uint16_t)k;
    }
    // Ctrl-C at a prompt ends the program, as on DOS.
    ssize_t k = host_read(m, m->cfg.in_fd, p, n, true);
    return k > 0 ? (uint16_t)k : 0;
}

// ---- exit ----------------------------------------------------------------------

void sim_dos_exit(Machine *, uint8_t status)
{
    throw SimExit{status};
}
