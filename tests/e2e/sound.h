// Measurements on what DOSBox played: the raw recording of its mixer
// (signed 16-bit little-endian stereo), the stretches of sound in it, their
// pitch, and how well they match the samples of the WAV file that was played.
#ifndef TESTS_E2E_SOUND_H
#define TESTS_E2E_SOUND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// Frames per second of a recording: DOSBox's mixer rate in the sessions.
const double MIXER_RATE = 44100;

struct Recording {
    std::vector<double> x;           // mono: mean of left and right
    int max_channel_difference = 0;  // largest |left - right|
    int idle = 0;                    // the most frequent value: the level of silence
};

// Reads a raw recording; throws when it is missing or not whole frames.
Recording load_recording(const std::string &path);

// Frames [begin, end).
struct Span {
    size_t begin = 0, end = 0;
    size_t frames() const { return end - begin; }
};

// Stretches where the signal is more than threshold away from the idle
// level, joined across quiet stretches shorter than min_gap frames.
std::vector<Span> sound_spans(const Recording &rec, double threshold, size_t min_gap);

// The 8-bit samples s[0..n) as played at rate and seen at out_rate frames
// per second, on the recording's scale ((s - 128) * 256): sample k at
// k / rate s, straight lines between samples (as DOSBox's mixer resamples).
std::vector<double> played(const uint8_t *s, size_t n, double rate, double out_rate);

// Pearson correlation of a with b[offset, offset + a.size()); 0 when that
// window does not lie inside b or either side is constant.
double correlation(const std::vector<double> &a, const std::vector<double> &b, long offset);

struct Match {
    long offset = 0;
    double r = -2;
};
// The offset in [from, to] at which a correlates best with b.
Match best_match(const std::vector<double> &a, const std::vector<double> &b, long from, long to);

// A sound followed through a recording piece by piece, so that a slow
// drift of the recording's clock or a small shift of the sound's timing
// does not count against its shape.
struct Piece {
    long offset = 0;  // frame of the recording at which the piece was found
    double r = 0;     // its correlation there
};
// Cuts a into pieces of piece frames (the last may be shorter, but at
// least half a piece) and finds each in b: the first within first_slack
// frames of start, each later one within slack frames of where the one
// before it puts it. A piece's r is the peak of a parabola through the
// correlations at its best offset and the two beside it (the sound's own
// samples do not fall on the recording's frames).
std::vector<Piece> follow(const std::vector<double> &a, const std::vector<double> &b, long start, size_t piece,
                          long first_slack, long slack);

double median_r(const std::vector<Piece> &p);
double lowest_r(const std::vector<Piece> &p);

// The frequency in [lo, hi] Hz with the largest magnitude of the
// Hann-windowed Fourier transform of x[begin, end) sampled at rate.
double dominant_frequency(const std::vector<double> &x, size_t begin, size_t end, double rate, double lo, double hi);

// The rate the card really plays a file of rate Hz: DMA uses the DSP time
// constant 256 - 1000000 / rate, the timer the divisor 1193181 / rate.
double dma_rate(unsigned rate);
double timer_rate(unsigned rate);

// Sound is where the recording is more than 4 steps of the 8-bit DAC away
// from silence; quiet stretches shorter than 0.15 s belong to the sound
// around them (the zero crossings of a tone, gaps between DMA blocks).
std::vector<Span> sounds_in(const Recording &rec);

// Length and pitch of a playback heard in span: samples bytes of a file
// of rate Hz, played at real_rate; tone is the file's tone in Hz (0 for
// none: no pitch).
struct Timing {
    double measured_s = 0, expected_s = 0;
    double duration_error = 0;  // relative: measured / expected - 1
    double frequency = 0, expected_hz = 0;
    double pitch_error = 0;  // relative
};
Timing timing(const Recording &rec, const Span &span, size_t samples, unsigned rate, double real_rate, double tone);

// Block lengths from the program's "Playback: ... size=COUNT" lines
// (COUNT is the block's bytes - 1, in hexadecimal).
std::vector<uint32_t> blocks_started(const std::string &out);

// Where each DMA block of a playback was found in a recording.
struct BlockFound {
    long offset = 0;     // frame at which the block's sound begins
    long end = 0;        // frame at which it ends
    double start_r = 0;  // correlation of its first probe_ms there
    double r = 0;        // median correlation of its pieces
    double lowest = 0;   // lowest correlation of a piece
    double gap_ms = 0;   // silence before it since the previous block ended (0 for the first)
};

// Looks for the blocks of data, in order, in rec (at rec_rate frames per
// second): block k holds lengths[k] bytes and follows block k - 1 after a
// gap of at most max_gap_ms (the first starts within max_gap_ms of
// first_offset). A block is found by its first probe_ms, then followed
// to its end in pieces of probe_ms. Stops at the first block whose start
// or median correlation is below min_r; that block is then the last entry.
std::vector<BlockFound> locate_blocks(const std::vector<uint8_t> &data, const std::vector<uint32_t> &lengths,
                                      double rate, const std::vector<double> &rec, double rec_rate, long first_offset,
                                      double max_gap_ms, double probe_ms, double min_r);

}  // namespace e2e

#endif
