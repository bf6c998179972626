/*
 * Reads a raw stereo recording into mono frames, finds the sounds in it and measures their length,
 * pitch and likeness to the bytes that were played. load_recording works out the idle level that
 * sound_spans measures loudness from, and a span then gives timing its limits and the callers
 * their first offset. played brings file bytes to the recording's scale and frame rate, so that
 * best_match can slide them along it. correlation, follow and locate_blocks all rest on that one
 * search. No state is kept between calls.
 */
#include "sound.h"

#include "../common/run_process.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace e2e {

Recording load_recording(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("no recording at " + path);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % 4 != 0)
        throw std::runtime_error(path + ": not whole 16-bit stereo frames");
    Recording r;
    r.x.resize(bytes.size() / 4);
    std::map<int, size_t> count;
    for (size_t i = 0; i < r.x.size(); i++) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(&bytes[i * 4]);
        // The cast restores the sign: bytes 00 FF make 65280, which becomes -256. Holding the
        // result in an int lets left - right reach 65535 without overflow.
        int left = (int16_t)(p[0] | p[1] << 8);
        int right = (int16_t)(p[2] | p[3] << 8);
        r.x[i] = (left + right) / 2.0;
        r.max_channel_difference = std::max(r.max_channel_difference, std::abs(left - right));
        // Only the left channel votes for the idle level.
        count[left]++;
    }
    size_t most = 0;
    // The map runs in ascending order and the comparison is strict, so of equally frequent values
    // the lowest wins. An empty recording keeps idle at 0.
    for (const auto &c : count)
        if (c.second > most) {
            most = c.second;
            r.idle = c.first;
        }
    return r;
}

std::vector<Span> sound_spans(const Recording &rec, double threshold, size_t min_gap)
{
    std::vector<Span> spans;
    bool in = false;
    size_t last_loud = 0;
    for (size_t i = 0; i < rec.x.size(); i++) {
        if (std::fabs(rec.x[i] - rec.idle) <= threshold)
            continue;
        // The distance between two loud frames is one more than the quiet frames between them.
        // With min_gap 3, loud frames 10 and 13 join, while 10 and 14 make two spans. Testing in
        // first keeps back() off an empty vector.
        if (in && i - last_loud <= min_gap) {
            spans.back().end = i + 1;
        } else {
            spans.push_back({i, i + 1});
            in = true;
        }
        last_loud = i;
    }
    return spans;
}

std::vector<double> played(const uint8_t *s, size_t n, double rate, double out_rate)
{
    // The last frame never lies beyond the last sample: 3 samples at 22050 Hz seen at 44100 give
    // floor(2 * 2) + 1 = 5 frames, the fifth exactly on the last sample.
    size_t frames = (size_t)std::floor((n - 1) * out_rate / rate) + 1;
    std::vector<double> y(n == 0 ? 0 : frames);
    for (size_t i = 0; i < y.size(); i++) {
        double t = i * rate / out_rate;
        size_t k = std::min(n - 1, (size_t)t);
        double next = k + 1 < n ? s[k + 1] : s[k];
        y[i] = (s[k] + (t - k) * (next - s[k]) - 128) * 256.0;
    }
    return y;
}

namespace {

// a minus its mean, and the sum of squares of that.
std::vector<double> centred(const std::vector<double> &a, double *energy)
{
    double mean = 0;
    for (double v : a)
        mean += v;
    mean /= a.empty() ? 1 : a.size();
    std::vector<double> c(a.size());
    *energy = 0;
    for (size_t i = 0; i < a.size(); i++) {
        c[i] = a[i] - mean;
        *energy += c[i] * c[i];
    }
    return c;
}

}  // namespace

Match best_match(const std::vector<double> &a, const std::vector<double> &b, long from, long to)
{
    Match best;
    double ea = 0;
    std::vector<double> ca = centred(a, &ea);
    long n = (long)a.size();
    from = std::max(from, 0L);
    // After both clamps every window tried lies wholly inside b. If none is left, the caller gets
    // r = -2, a value no correlation has.
    to = std::min(to, (long)b.size() - n);
    if (n == 0 || ea == 0 || from > to)
        return best;
    // Running sums of b and b^2 over the window give its variance.
    double sb = 0, sbb = 0;
    for (long i = from; i < from + n; i++) {
        sb += b[i];
        sbb += b[i] * b[i];
    }
    for (long off = from; off <= to; off++) {
        // The sums must move on before the continue below, or one skipped window would spoil all
        // later ones.
        if (off > from) {
            double out = b[off - 1], in = b[off + n - 1];
            sb += in - out;
            sbb += in * in - out * out;
        }
        // The sum of squares about the window's mean: for 1, 2, 3 it is 14 - 36 / 3 = 2. A
        // constant window gives 0, or slightly less by rounding, and has no correlation.
        double eb = sbb - sb * sb / n;
        if (eb <= 0)
            continue;
        // ca has mean 0, so b's mean drops out of the cross term.
        double cross = 0;
        const double *w = &b[off];
        for (long i = 0; i < n; i++)
            cross += ca[i] * w[i];
        double r = cross / std::sqrt(ea * eb);
        // Strict, so the earliest of equally good offsets is kept.
        if (r > best.r) {
            best.r = r;
            best.offset = off;
        }
    }
    return best;
}

double correlation(const std::vector<double> &a, const std::vector<double> &b, long offset)
{
    Match match = best_match(a, b, offset, offset);
    return match.r < -1 ? 0 : match.r;
}

std::vector<Piece> follow(const std::vector<double> &a, const std::vector<double> &b, long start, size_t piece,
                          long first_slack, long slack)
{
    std::vector<Piece> pieces;
    long drift = 0;  // where the last piece was found, less where it was due
    // A tail of half a piece or less is not looked at: with piece 100, 260 frames give pieces of
    // 100, 100 and 60, but 240 give only two. A sound shorter than that still gets one piece.
    // piece must be above 0 for p to advance.
    for (size_t p = 0; p + piece / 2 < a.size() || (p == 0 && !a.empty()); p += piece) {
        std::vector<double> part(a.begin() + p, a.begin() + std::min(a.size(), p + piece));
        // With start 1000 and piece 100, a first piece found at 1003 makes the second due at 1103,
        // so slack has to cover only the change from one piece to the next.
        long due = start + (long)p + drift;
        long s = pieces.empty() ? first_slack : slack;
        Match match = best_match(part, b, due - s, due + s);
        double before = correlation(part, b, match.offset - 1), after = correlation(part, b, match.offset + 1);
        double curve = before - 2 * match.r + after;
        double peak = match.r;
        // Only a curve that bends down has a peak. Correlations of 0.90, 0.98 and 0.94 give curve
        // -0.12 and a peak of 0.98 + 0.0016 / 0.96, about 0.982. A piece without a match has r =
        // -2, which makes curve positive, so it keeps that value.
        if (curve < 0)
            peak = match.r - (after - before) * (after - before) / (8 * curve);
        // The parabola can overshoot, hence the cap at 1.
        pieces.push_back({match.offset, std::min(1.0, peak)});
        drift = match.offset - (start + (long)p);
    }
    return pieces;
}

double median_r(const std::vector<Piece> &p)
{
    std::vector<double> r;
    for (const Piece &x : p)
        r.push_back(x.r);
    if (r.empty())
        return 0;
    // Reorders the local copy only. For an even count this picks the upper of the two middle
    // values, not their mean.
    std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
    return r[r.size() / 2];
}

double lowest_r(const std::vector<Piece> &p)
{
    double low = 1;
    for (const Piece &x : p)
        low = std::min(low, x.r);
    return p.empty() ? 0 : low;
}

namespace {

// Magnitude of the transform of the windowed signal w at f Hz (Goertzel).
double magnitude(const std::vector<double> &w, double f, double rate)
{
    double k = 2 * std::cos(2 * M_PI * f / rate);
    double s1 = 0, s2 = 0;
    for (double v : w) {
        double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push the squared magnitude just below 0, which sqrt would turn into NaN.
    return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2));
}

}  // namespace

double dominant_frequency(const std::vector<double> &x, size_t begin, size_t end, double rate, double lo, double hi)
{
    end = std::min(end, x.size());
    // At least three frames are needed; this also keeps n - 1 in the window's formula above 0.
    if (end <= begin + 2)
        return 0;
    size_t n = end - begin;
    double mean = 0;
    for (size_t i = begin; i < end; i++)
        mean += x[i];
    mean /= n;
    std::vector<double> w(n);
    for (size_t i = 0; i < n; i++)
        w[i] = (x[begin + i] - mean) * (0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1)));
    // Quarter-bin scan, so the main lobe (two bins either side) is never
    // stepped over; then a golden-section search around the best step.
    double step = rate / n / 4;
    double best_f = lo, best_m = -1;
    for (double f = lo; f <= hi; f += step) {
        double match = magnitude(w, f, rate);
        if (match > best_m) {
            best_m = match;
            best_f = f;
        }
    }
    const double g = (std::sqrt(5.0) - 1) / 2;
    // The bracket reaches one step to each side of the best scan point, so the result may lie up
    // to a step outside [lo, hi].
    double a = best_f - step, b = best_f + step;
    double c = b - g * (b - a), d = a + g * (b - a);
    double mc = magnitude(w, c, rate), md = magnitude(w, d, rate);
    // Each round keeps 0.618 of the bracket and reuses one of the two magnitudes, so it costs a
    // single new transform. Forty rounds shrink it to about 4e-9 of its width.
    for (int i = 0; i < 40; i++) {
        if (mc > md) {
            b = d;
            d = c;
            md = mc;
            c = b - g * (b - a);
            mc = magnitude(w, c, rate);
        } else {
            a = c;
            c = d;
            mc = md;
            d = a + g * (b - a);
            md = magnitude(w, d, rate);
        }
    }
    return (a + b) / 2;
}

double dma_rate(unsigned rate)
{
    // The integer division is what shifts the pitch: 11025 Hz gives 90, so tc is 166 and the real
    // rate 1000000 / 90 = 11111.1 Hz. rate must lie between 1 and 1000000.
    unsigned tc = 256 - 1000000 / rate;
    return 1000000.0 / (256 - tc);
}

double timer_rate(unsigned rate)
{
    // The inner division is on integers and truncates: 11025 Hz gives the divisor 108 and a real
    // rate of about 11048 Hz.
    return 1193181.0 / (1193181 / rate);
}

std::vector<Span> sounds_in(const Recording &rec)
{
    return sound_spans(rec, 4 * 256, (size_t)(0.15 * MIXER_RATE));
}

Timing timing(const Recording &rec, const Span &span, size_t samples, unsigned rate, double real_rate, double tone)
{
    Timing t;
    t.expected_s = samples / real_rate;
    t.measured_s = span.frames() / MIXER_RATE;
    t.duration_error = t.measured_s / t.expected_s - 1;
    if (tone > 0) {
        // The ends are left out: the first and last wave may be cut.
        t.expected_hz = tone * real_rate / rate;
        size_t edge = (size_t)(0.02 * MIXER_RATE);
        // Searching only 3 % around the expected tone keeps harmonics out, but a pitch further off
        // shows up as an error of about 3 %.
        t.frequency = dominant_frequency(rec.x, span.begin + edge, span.end - edge, MIXER_RATE, t.expected_hz * 0.97,
                                         t.expected_hz * 1.03);
        t.pitch_error = t.frequency / t.expected_hz - 1;
    }
    return t;
}

std::vector<BlockFound> locate_blocks(const std::vector<uint8_t> &data, const std::vector<uint32_t> &lengths,
                                      double rate, const std::vector<double> &rec, double rec_rate, long first_offset,
                                      double max_gap_ms, double probe_ms, double min_r)
{
    std::vector<BlockFound> found;
    size_t start = 0;              // first byte of the block in data
    long prev_end = first_offset;  // frame at which the previous block's sound ended
    long max_gap = (long)std::ceil(max_gap_ms * rec_rate / 1000);
    size_t probe = (size_t)std::ceil(probe_ms * rec_rate / 1000);
    for (size_t k = 0; k < lengths.size() && start < data.size(); k++) {
        size_t n = std::min<size_t>(lengths[k], data.size() - start);
        std::vector<double> whole = played(&data[start], n, rate, rec_rate);
        std::vector<double> head(whole.begin(), whole.begin() + std::min(probe, whole.size()));
        // Later blocks may start up to 2 frames before the measured end of the one before, as that
        // end is only good to about a frame; the first may lie max_gap to either side.
        long from = prev_end - (k == 0 ? max_gap : 2);
        Match match = best_match(head, rec, from, prev_end + max_gap);
        BlockFound b;
        b.offset = match.offset;
        b.start_r = match.r;
        b.gap_ms = k == 0 ? 0 : (match.offset - prev_end) * 1000 / rec_rate;
        if (match.r >= min_r) {
            // The start is already known, hence a first slack of 0. Later pieces may shift by one
            // file sample, rounded up, plus a frame: 3 frames for 22222 Hz in a 44100 Hz
            // recording.
            std::vector<Piece> pieces =
                follow(whole, rec, match.offset, probe, 0, (long)std::ceil(rec_rate / rate) + 1);
            b.r = median_r(pieces);
            b.lowest = lowest_r(pieces);
            const Piece &last = pieces.back();
            // Counts from the last piece's start to the block's full length, including a tail that
            // follow left out: 5100 frames in pieces of 2205 give two pieces, and the end is 2895
            // frames after the second.
            b.end = last.offset + (long)(whole.size() - probe * (pieces.size() - 1));
        }
        // Stored before the check, so that the caller also sees the block that failed.
        found.push_back(b);
        if (b.start_r < min_r || b.r < min_r)
            break;
        // Taking the measured end rather than a computed one keeps gaps and drift from adding up
        // over the blocks.
        prev_end = b.end;
        start += n;
    }
    return found;
}

std::vector<uint32_t> blocks_started(const std::string &out)
{
    std::vector<uint32_t> blocks;
    for (const std::string &l : lines_of(out)) {
        size_t p = l.find("size=");
        // The number starts 5 characters on, after "size=", and strtoul stops at the first
        // character that is not a hexadecimal digit. FFFF gives 65536, a full 64 KB page.
        if (l.compare(0, 10, "Playback: ") == 0 && p != std::string::npos)
            blocks.push_back((uint32_t)std::strtoul(l.c_str() + p + 5, nullptr, 16) + 1);
    }
    return blocks;
}

}  // namespace e2e
