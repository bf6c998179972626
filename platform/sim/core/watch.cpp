// The CPU core's watch: a thread of the host's beside the engine, for what
// no hook can see. The engine may run for ever without calling one (a block
// it cannot leave), and the simulated time then stands still, so neither
// the stall watch nor a Ctrl-C would be heard. Every WATCH_PERIOD it looks
// at the CPU's beats and progress and stops the engine (uc_emu_stop, which
// Unicorn's own time-out calls from a thread of its own) for a signal the
// program has not been handed within a period, for HOST_STALL_NS of the
// host's time without progress, and for a translation cache past
// CACHE_LIMIT.
#include "core_state.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <chrono>
#include <fstream>

#include "watch.h"

namespace cpucore {

namespace {

const auto WATCH_PERIOD = std::chrono::milliseconds(20);
const int64_t HOST_STALL_NS = 5 * 1000000000LL;

// Unicorn 2.0.1 translates into one buffer of 1 GiB (its default for a
// 64-bit host; no control sizes it) and frees translations only by a flush
// of the whole buffer. Code that rewrites itself as it runs is translated
// again after each change, and the dead translations stay; and the
// library's own flush cannot be used: its tcg_region_init never makes the
// first region's allocation, so when the buffer first fills,
// tcg_tb_alloc's tcg_region_alloc hands out the same region again without
// a flush, the pages' lists of blocks still point into the reused memory
// and the next store into code follows them (SIGSEGV or SIGBUS); and any
// flush writes zeros over the whole 1 GiB (tcg_region_assign), so that it
// alone makes the process that large. The run is therefore ended before
// the buffer holds CACHE_LIMIT, counted by its resident pages.
const size_t CACHE_LIMIT = 256u << 20;
// The buffer's pages are counted every CACHE_LOOKS periods (a look at 1 GiB
// of pages costs a little); it fills at some 130 MB a second at most.
const unsigned CACHE_LOOKS = 5;

}  // namespace

CodeBuffer find_code_buffer()
{
    std::ifstream maps("/proc/self/maps");
    CodeBuffer found;
    for (std::string line; std::getline(maps, line);) {
        unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
        char perms[5] = {};
        unsigned dev_hi = 0, dev_lo = 0;
        if (sscanf(line.c_str(), "%lx-%lx %4s %lx %x:%x %lu", &lo, &hi, perms, &offset, &dev_hi, &dev_lo, &inode) != 7)
            continue;
        if (strcmp(perms, "rwxp") == 0 && inode == 0 && hi - lo >= (512ul << 20) && hi - lo > found.size)
            found = CodeBuffer{(uint8_t *)lo, hi - lo};
    }
    return found;
}

namespace {

size_t resident_bytes(const CodeBuffer &b, std::vector<unsigned char> *pages)
{
    const size_t page = 4096;
    pages->resize(b.size / page);
    if (!b.at || mincore(b.at, pages->size() * page, pages->data()) != 0)
        return 0;
    size_t n = 0;
    for (unsigned char p : *pages)
        n += p & 1;
    return n * page;
}

}  // namespace

void Watch::stop(WatchStop why)
{
    int none = WATCH_NONE;
    if (c_->watch_stop.compare_exchange_strong(none, why) || why == WATCH_SIGNAL)
        uc_emu_stop(c_->uc);
}

void Watch::run()
{
    using clock = std::chrono::steady_clock;
    std::vector<unsigned char> pages;
    uint32_t beats = c_->beats.load();
    simtime progress = c_->progress_seen.load();
    clock::time_point since = clock::now(), signal_at{};
    unsigned looks = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, WATCH_PERIOD, [this] { return done_; })) {
        uint32_t b = c_->beats.load(std::memory_order_relaxed);
        simtime p = c_->progress_seen.load(std::memory_order_relaxed);
        clock::time_point now = clock::now();
        // A signal: the engine stopped for it when no block began
        // since the last look, and once more when the program's grace
        // is over, for the machine to end the run.
        if ((sim_host.break_pending || c_->signalled.load(std::memory_order_relaxed)) &&
            signal_at == clock::time_point{})
            signal_at = now;
        if ((sim_host.break_pending && b == beats) ||
            (signal_at != clock::time_point{} && now - signal_at >= std::chrono::nanoseconds(SIGNAL_GRACE_NS)))
            stop(WATCH_SIGNAL);
        if (p != progress || c_->waiting.load(std::memory_order_relaxed)) {
            progress = p;
            since = now;
        } else if (now - since >= std::chrono::nanoseconds(HOST_STALL_NS)) {
            stop(WATCH_STALL);
        }
        if (++looks % CACHE_LOOKS == 0 && resident_bytes(code_, &pages) >= CACHE_LIMIT)
            stop(WATCH_CACHE);
        beats = b;
    }
}

// The engine stopped by the watch: the run ends there with the reason.
void watch_stopped(CpuCore *c, uint16_t cs, uint16_t ip)
{
    switch (c->watch_stop.exchange(WATCH_NONE)) {
    case WATCH_STALL: {
        char what[160];
        snprintf(what, sizeof what,
                 "the program made no progress for %lld s of the host's time (no DOS call, port write or wait of "
                 "its own); it was running",
                 (long long)(HOST_STALL_NS / 1000000000));
        cpu_fault(c, cs, ip, what);
    }
    case WATCH_CACHE: {
        char what[192];
        snprintf(what, sizeof what,
                 "the program rewrote the code it runs until the CPU core's translations took %zu MB, which it "
                 "cannot free",
                 CACHE_LIMIT >> 20);
        cpu_fault(c, cs, ip, what);
    }
    default:
        break;  // a signal: the loop passes it on
    }
}

}  // namespace cpucore
