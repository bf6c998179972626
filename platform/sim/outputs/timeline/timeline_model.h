// The timeline's model of a run: the facts the picture shows, taken from
// the machine's events as it runs and completed once at the end of the run.
#ifndef SIM_TIMELINE_MODEL_H
#define SIM_TIMELINE_MODEL_H

#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "events.h"
#include "simtime.h"

// A stretch of time, from a to b.
struct Stretch {
    simtime a, b;
};

struct Label {
    simtime t;
    std::string text;
};

struct Span {
    simtime t0, t1;
    uint8_t vector;
    bool from_pic;
    uint8_t depth;  // nesting: 0 for one taken from the foreground
    uint32_t seq;   // the order of their returns, of every vector
};

struct Block {
    simtime t0, t1;
    uint32_t bytes, addr, rate;
    uint32_t n;  // its number from 1; 0: no block
};

// A byte on the DAC or of the file: 8 bytes, as they come by the hundred
// thousand (times up to 2^55 ns, a year).
struct Level {
    simtime t : 56;
    uint8_t v : 8;
};

// A run of the BIOS's clock routine: taken from the PIC, or called by the
// program's own timer routine (chained).
struct BiosTick {
    simtime t;
    bool chained;
    uint32_t n;  // its count from 1
};

inline simtime time_of(simtime t)
{
    return t;
}
template <class T> simtime time_of(const T &e)
{
    return e.t;
}
inline simtime time_of(const Span &s)
{
    return s.t0;
}
inline simtime time_of(const Block &b)
{
    return b.t0;
}
// When an event that lasts ends: a routine's return, a block's end.
template <class T> simtime end_of(const T &e)
{
    return time_of(e);
}
inline simtime end_of(const Span &s)
{
    return s.t1;
}
inline simtime end_of(const Block &b)
{
    return b.t1;
}
template <class T> uint8_t level_of(const T &)
{
    return 0;
}
inline uint8_t level_of(const Level &e)
{
    return e.v;
}
// What an event holds on the heap besides itself.
template <class T> size_t heap_of(const T &)
{
    return 0;
}
inline size_t heap_of(const Label &l)
{
    return l.text.capacity() > 15 ? l.text.capacity() + 1 : 0;
}

// A stretch of time in a stream's bins: how many events began in it, the
// first of them, the latest end of them, the time they lasted together
// and, of levels, the lowest, the highest and the last.
template <class T> struct Bin {
    uint32_t n;
    T first;
    simtime last, busy;
    uint8_t lo, hi, end;
};

// Events of a stream that were let go, one after the other: their count
// and the time from the first's start to the latest end.
struct Hole {
    simtime t0, t1;
    uint64_t n;
    uint64_t last;  // the index of the latest
};

// A stream of events, any of which may come by the million (a program that
// loops). The first `head` are kept in full, then as many again in the
// stretches asked for by keep(), and the latest `ring` until the end; all
// are counted in a fixed number of bins over the whole run, whose width
// doubles when the run outgrows them, and those let go are told by holes.
// Memory is bounded whatever the run's length, and the bins draw the whole
// run truthfully at any scale down to a bin's width.
template <class T> class Dense {
public:
    static const size_t BINS = 4096;
    static const size_t MAX_HOLES = 64;  // past that the last one grows

    explicit Dense(size_t head = 4096, size_t ring = 2048) : head_(head), ring_size_(ring) {}

    void add(const T &e)
    {
        bin(e);
        if (ring_.empty())
            ring_.resize(ring_size_);
        if (n_ >= ring_size_ && n_ - ring_size_ >= kept_to_)
            drop(n_ - ring_size_, ring_[n_ % ring_size_]);  // the ring's oldest goes, never kept
        if (kept_.size() < head_ || (time_of(e) <= keep_until_ && kept_.size() < 2 * head_)) {
            for (uint64_t i = first_in_ring(); i < n_; i++)
                drop(i, ring_[i % ring_size_]);  // those before it not kept stay out: the order holds
            kept_.push_back(e);
            kept_to_ = n_ + 1;
        }
        ring_[n_ % ring_size_] = e;
        n_++;
    }
    // Events from `from` on that the ring still holds, and those to come
    // until `until`, in full.
    void keep(simtime from, simtime until)
    {
        for (uint64_t i = first_in_ring(); i < n_; i++) {
            const T &e = ring_[i % ring_size_];
            if (time_of(e) < from || kept_.size() >= 2 * head_)
                drop(i, e);
            else
                kept_.push_back(e);
        }
        kept_to_ = n_;
        keep_until_ = std::max(keep_until_, until);
    }
    uint64_t count() const { return n_; }
    bool empty() const { return n_ == 0; }
    T front() const { return kept_.empty() ? ring_[0] : kept_[0]; }
    T back() const { return ring_.empty() ? kept_.back() : ring_[(n_ - 1) % ring_size_]; }
    // Whether every event is held in full: over the whole run, or from a to b.
    bool complete() const { return holes_.empty(); }
    bool complete_in(simtime a, simtime b) const
    {
        for (const Hole &h : holes_)
            if (h.t1 >= a && h.t0 <= b)
                return false;
        return true;
    }
    // At the end: the ring's events not kept yet join those kept, and
    // the ring goes.
    void finish()
    {
        for (uint64_t i = first_in_ring(); i < n_; i++)
            kept_.push_back(ring_[i % ring_size_]);
        kept_to_ = n_;
        ring_.clear();
        ring_.shrink_to_fit();
    }
    // The events held in full, in the order they came (after finish).
    const std::vector<T> &full() const { return kept_; }
    const std::vector<Bin<T>> &bins() const { return bins_; }
    const std::vector<Hole> &holes() const { return holes_; }
    // The memory the stream holds.
    size_t bytes() const
    {
        size_t n = sizeof *this + (kept_.capacity() + ring_.capacity()) * sizeof(T) +
                   bins_.capacity() * sizeof(Bin<T>) + holes_.capacity() * sizeof(Hole);
        for (const T &e : kept_)
            n += heap_of(e);
        for (const T &e : ring_)
            n += heap_of(e);
        for (const Bin<T> &b : bins_)
            n += heap_of(b.first);
        return n;
    }

private:
    size_t head_, ring_size_;
    uint64_t n_ = 0, kept_to_ = 0;  // kept_to_: past the last event kept or let go
    simtime keep_until_ = -1;
    std::vector<T> kept_, ring_;
    std::vector<Bin<T>> bins_;
    std::vector<Hole> holes_;
    simtime width_ = 1024;  // of a bin, ns

    uint64_t first_in_ring() const { return std::max(kept_to_, n_ > ring_size_ ? n_ - ring_size_ : 0); }
    void drop(uint64_t i, const T &e)
    {
        simtime a = time_of(e), b = std::max(a, end_of(e));
        if (!holes_.empty() && (holes_.back().last + 1 == i || holes_.size() == MAX_HOLES)) {
            Hole &h = holes_.back();
            h = Hole{std::min(h.t0, a), std::max(h.t1, b), h.n + 1, i};
        } else {
            holes_.push_back(Hole{a, b, 1, i});
        }
    }
    void bin(const T &e)
    {
        simtime t = time_of(e);
        if (bins_.empty())
            bins_.assign(BINS, Bin<T>{});
        while (t >= width_ * (simtime)BINS) {  // halve: each pair of bins one
            for (size_t i = 0; i < BINS / 2; i++)
                bins_[i] = merged(bins_[2 * i], bins_[2 * i + 1]);
            std::fill(bins_.begin() + BINS / 2, bins_.end(), Bin<T>{});
            width_ *= 2;
        }
        Bin<T> &b = bins_[(size_t)(std::max<simtime>(0, t) / width_)];
        uint8_t v = level_of(e);
        if (b.n == 0)
            b = Bin<T>{0, e, t, 0, v, v, v};
        b.n++;
        if (t < time_of(b.first))
            b.first = e;
        b.last = std::max(b.last, end_of(e));
        b.busy += std::max<simtime>(0, end_of(e) - t);
        b.lo = std::min(b.lo, v);
        b.hi = std::max(b.hi, v);
        b.end = v;
    }
    static Bin<T> merged(const Bin<T> &p, const Bin<T> &q)
    {
        if (p.n == 0)
            return q;
        if (q.n == 0)
            return p;
        return Bin<T>{
            p.n + q.n, p.first, std::max(p.last, q.last), p.busy + q.busy, std::min(p.lo, q.lo), std::max(p.hi, q.hi),
            q.end};
    }
};

// The key of the interrupt routines' stream shared by the vectors past the
// first MAX_VECTOR_STREAMS - 1 that return.
const uint16_t OTHER_VECTORS = 0x100;
const size_t MAX_VECTOR_STREAMS = 8;

// The bytes of a console line the model keeps; a longer one says how many
// more it had.
const size_t MAX_LINE_KEPT = 400;

// Routines entered deeper than this are drawn as a mark at their entry:
// their returns, the first to come, end no routine drawn.
const size_t MAX_OPEN = 64;

struct Timeline {
    // Labels per lane: DOS's services and the vectors set, the console's
    // lines, the CPU's notes (exit, faults), the chips' words.
    Dense<Label> dos{1024, 512}, console{1024, 512}, cpu_notes{1024, 512}, pic{1024, 512}, dma{1024, 512},
        dsp{1024, 512}, pit{1024, 512};
    std::vector<Span> open;  // routines entered, not yet returned: at most MAX_OPEN
    uint32_t deeper = 0;     // of those past MAX_OPEN, the returns yet to come
    Dense<Span> cli, delays, speaker_off;
    // By vector, in the order of their first return; at most
    // MAX_VECTOR_STREAMS, the last one OTHER_VECTORS where more come.
    std::vector<std::pair<uint16_t, Dense<Span>>> irqs;
    uint32_t returns = 0;
    Dense<simtime> eois, direct;
    Dense<simtime> ticks;  // of channel 0: INT 08 taken from the PIC
    Dense<BiosTick> bios;
    Dense<Block> blocks;  // those that ended
    Block playing{};      // the block on the card (n 0: none)
    Dense<Level> dac{1 << 16, 4096};
    simtime speaker_off_since = 0;  // -1 while the speaker is on
    // The start of the sound's close view, set at the first byte on the DAC.
    Stretch sound_start{0, -1};
    simtime loading_end = -1;  // the last DOS read before the first byte on the DAC
    uint32_t pit0_count = 0;   // the divisor last written to the PIT's channel 0 (0: none, or 65536)
    // The rate the card played at when its first byte came on the DAC:
    // the DMA block's, or else the PIT channel 0's (the timer's); 0: none.
    uint32_t sound_rate = 0;
    bool sound_by_timer = false;
    simtime first_chained = -1;  // the first call of the BIOS clock by the program's routine
    simtime cli_since = -1;
    simtime last = 0;
    std::string file;          // the name of the file the program opens
    int16_t file_handle = -1;  // its handle while it is open
    // What the program's reads of it got, in order: the header and at most
    // MAX_FILE_SAMPLES bytes of the data chunk.
    std::vector<uint8_t> file_bytes;
    // The run's end: the program's status and the card (its DSP's version,
    // "none" without one).
    int exit_status = -1;
    uint16_t card_base = 0;
    int card_irq = 0;
    std::string dsp_version;
};

// The memory the model holds.
size_t timeline_bytes(const Timeline *tl);

// Boundaries between DMA blocks after this many have no close view.
const size_t MAX_BOUNDARY_VIEWS = 16;

// A bound on the file's samples kept for the picture: more than the whole
// of conventional memory, where the program holds them.
const size_t MAX_FILE_SAMPLES = 1 << 20;

// The stretches of the close views that the model holds in full while the
// run goes on and the views then draw: the start of the sound whose first
// byte came at `first` (from the speaker going on at `speaker_on`, if
// just before; -1: the speaker was not turned on), the
// boundary between a block that ended at `end` and the next, which started
// at `start`, and the first tick that calls the BIOS clock, at `t`.
Stretch sound_start_stretch(simtime speaker_on, simtime first, simtime period);
Stretch boundary_stretch(simtime end, simtime start, simtime period);
Stretch chained_tick_stretch(simtime t, simtime period);

// The model completed at the end of the run: routines still open end at
// its end, as does a block still playing; the dense streams finished.
void timeline_finish(Timeline *tl);

// The stream of a vector's routines (shared by the vectors past the
// first MAX_VECTOR_STREAMS - 1).
Dense<Span> &timeline_irqs(Timeline *tl, uint8_t vector);

// Interrupts entered, of every vector.
uint64_t timeline_interrupts(const Timeline *tl);

// The time a sample of the file lasts (100 µs without a file).
simtime timeline_period(const Timeline *tl);

// The file's 8-bit mono samples as the program read them, at the file's
// rate from `from`: the sound as the card should play it. None for a file
// that is not one.
struct FileSamples {
    const uint8_t *bytes;
    size_t n;
    uint32_t rate;
    simtime from;
    size_t size() const { return n; }
    simtime t(size_t i) const { return from + (simtime)((double)i * 1e9 / rate); }
    uint8_t v(size_t i) const { return bytes[i]; }
};
FileSamples timeline_file_samples(const Timeline *tl, simtime from);

// The model's feed: every event of the machine, the DAC's bytes among them.
void timeline_event(Timeline *tl, const SimEvent &e);

#endif
