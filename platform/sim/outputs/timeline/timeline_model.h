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
    simtime t0, t1;  // t1 < 0 while it plays
    uint32_t bytes, addr, rate;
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
template <class T> uint8_t level_of(const T &)
{
    return 0;
}
inline uint8_t level_of(const Level &e)
{
    return e.v;
}

// A stretch of time in a dense stream's bins: how many events began in
// it, the first and last of their times and, of levels, the lowest, the
// highest and the last.
struct Bin {
    uint32_t n;
    simtime first, last;
    uint8_t lo, hi, end;
};

// Events that come by the hundred thousand in a long run (interrupts, timer
// ticks, EOIs, DAC bytes). The first `head` are kept in full, then only the
// latest RING and those in stretches asked for by keep(); all are counted
// in a fixed number of bins over the whole run, whose width doubles when
// the run outgrows them. Memory is bounded whatever the run's length.
template <class T> class Dense {
public:
    static const size_t RING = 4096;
    static const size_t MAX_KEPT = 1 << 15;  // kept by keep() past the head
    static const size_t BINS = 4096;

    explicit Dense(size_t head = 1 << 15) : head_(head) {}

    void add(const T &e)
    {
        simtime t = time_of(e);
        bin(t, level_of(e));
        if (ring_.empty())
            ring_.resize(RING);
        if (n_ >= RING && n_ - RING >= kept_to_)
            gap_ = true;  // the ring's oldest goes, never kept
        if (n_ < head_ || (t <= keep_until_ && kept_.size() < head_ + MAX_KEPT)) {
            kept_.push_back(e);
            kept_to_ = n_ + 1;
        }
        ring_[n_ % RING] = e;
        n_++;
    }
    // Events from `from` on that the ring still holds, and those to come
    // until `until`, in full.
    void keep(simtime from, simtime until)
    {
        for (uint64_t i = std::max(kept_to_, n_ > RING ? n_ - RING : 0); i < n_; i++) {
            const T &e = ring_[i % RING];
            if (time_of(e) < from || kept_.size() >= head_ + MAX_KEPT) {
                gap_ = true;
                continue;
            }
            kept_.push_back(e);
            kept_to_ = i + 1;
        }
        keep_until_ = std::max(keep_until_, until);
    }
    uint64_t count() const { return n_; }
    bool empty() const { return n_ == 0; }
    T front() const { return kept_.empty() ? ring_[0] : kept_[0]; }
    T back() const { return ring_.empty() ? kept_.back() : ring_[(n_ - 1) % RING]; }
    // Whether every event is held in full.
    bool complete() const { return !gap_; }
    // At the end: the ring's events not kept yet join those kept, and
    // the ring goes.
    void finish()
    {
        for (uint64_t i = std::max(kept_to_, n_ > RING ? n_ - RING : 0); i < n_; i++)
            kept_.push_back(ring_[i % RING]);
        kept_to_ = n_;
        ring_.clear();
        ring_.shrink_to_fit();
    }
    // The events held in full, in the order they came (after finish).
    const std::vector<T> &full() const { return kept_; }
    const std::vector<Bin> &bins() const { return bins_; }

private:
    size_t head_;
    uint64_t n_ = 0, kept_to_ = 0;  // kept_to_: past the last event kept
    bool gap_ = false;
    simtime keep_until_ = -1;
    std::vector<T> kept_, ring_;
    std::vector<Bin> bins_;
    simtime width_ = 1024;  // of a bin, ns

    void bin(simtime t, uint8_t v)
    {
        if (bins_.empty())
            bins_.assign(BINS, Bin{0, 0, 0, 0, 0, 0});
        while (t >= width_ * (simtime)BINS) {  // halve: each pair of bins one
            for (size_t i = 0; i < BINS / 2; i++)
                bins_[i] = merged(bins_[2 * i], bins_[2 * i + 1]);
            std::fill(bins_.begin() + BINS / 2, bins_.end(), Bin{0, 0, 0, 0, 0, 0});
            width_ *= 2;
        }
        Bin &b = bins_[(size_t)(std::max<simtime>(0, t) / width_)];
        if (b.n == 0)
            b = Bin{0, t, t, v, v, v};
        b.n++;
        b.first = std::min(b.first, t);
        b.last = std::max(b.last, t);
        b.lo = std::min(b.lo, v);
        b.hi = std::max(b.hi, v);
        b.end = v;
    }
    static Bin merged(const Bin &p, const Bin &q)
    {
        if (p.n == 0)
            return q;
        if (q.n == 0)
            return p;
        return Bin{p.n + q.n,
                   std::min(p.first, q.first),
                   std::max(p.last, q.last),
                   std::min(p.lo, q.lo),
                   std::max(p.hi, q.hi),
                   q.end};
    }
};

struct Timeline {
    std::vector<Label> dos, console, vectors, cpu_notes, pic, dma, dsp, pit;
    std::vector<Span> open, cli, delays;
    // By vector, in the order of their first return.
    std::vector<std::pair<uint8_t, Dense<Span>>> irqs;
    uint32_t returns = 0;
    Dense<simtime> eois, direct;
    Dense<simtime> ticks;  // of channel 0: INT 08 taken from the PIC
    Dense<BiosTick> bios;
    std::vector<Block> blocks;
    Dense<Level> dac{1 << 19};
    std::vector<std::pair<simtime, bool>> speaker;
    simtime first_chained = -1;  // the first call of the BIOS clock by the program's routine
    std::vector<simtime> reads;  // DOS reads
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

// Boundaries between DMA blocks after this many have no close view.
const size_t MAX_BOUNDARY_VIEWS = 16;

// A bound on the file's samples kept for the picture: more than the whole
// of conventional memory, where the program holds them.
const size_t MAX_FILE_SAMPLES = 1 << 20;

// The stretches of the close views that the model holds in full while the
// run goes on and the views then draw: the start of the sound whose first
// byte came at `first` (from the speaker going on, if just before), the
// boundary between a block that ended at `end` and the next, which started
// at `start`, and the first tick that calls the BIOS clock, at `t`.
struct Stretch {
    simtime a, b;
};
Stretch sound_start_stretch(const Timeline *tl, simtime first, simtime period);
Stretch boundary_stretch(simtime end, simtime start, simtime period);
Stretch chained_tick_stretch(simtime t, simtime period);

// The model completed at the end of the run: routines still open end at
// its end, as does a block still playing; the dense streams finished.
void timeline_finish(Timeline *tl);

// The routines of a vector.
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
