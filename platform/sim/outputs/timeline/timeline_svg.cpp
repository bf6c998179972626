// The timeline's drawing (see timeline_svg.h): XML text, units for people,
// lanes and views. Where more events fall in a view than it has pixels, a
// lane draws their density per pixel column instead of each one, so that
// even a run of minutes with hundreds of thousands of timer ticks stays
// small.
#include "timeline_svg.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

const double WIDTH = 1600;
const double LABEL_W = 96;  // lane names
const double MARGIN = 16;
const double ROW_H = 12;    // a row of 10 px labels
const double CHAR_W = 5.9;  // of those labels, for laying them out

// A lane: rows of labels above a band of marks.
struct Lane {
    const char *name;
    int rows;
    double band;
    const char *fill, *ink;
    double h() const { return 4 + rows * ROW_H + band; }
};

enum { L_DOS, L_CPU, L_PIC, L_DMA, L_DSP, L_PIT, L_BIOS, L_SOUND, L_FILE, L_COUNT };
// clang-format off
const Lane LANES[L_COUNT] = {
    {"DOS", 2, 0, "#f2f5f9", "#3d5a7a"},      {"CPU", 1, 16, "#f6f2fa", "#7b4fa6"},
    {"PIC", 1, 8, "#fbf5ee", "#b8661a"},      {"DMA ch 1", 1, 18, "#eff7ef", "#2f8f3a"},
    {"DSP", 3, 8, "#edf3fb", "#2c6db5"},      {"PIT", 1, 8, "#f8f4ef", "#8a6338"},
    {"BIOS", 1, 8, "#edf7f6", "#1f8a80"},     {"sound (DAC)", 0, 58, "#f6f6f6", "#1d1d1d"},
    {"file samples", 0, 58, "#f6f6f6", "#7a7a7a"},
};
// clang-format on
const char *const CONSOLE_INK = "#a0522d";

double lanes_height()
{
    double h = 0;
    for (const Lane &l : LANES)
        h += l.h();
    return h;
}

// The length of the UTF-8 character at s[i] when it is one XML 1.0 allows,
// else 0.
size_t xml_char_length(const std::string &s, size_t i)
{
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size())
        return 0;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    bool bad = cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF;
    return bad ? 0 : n;
}

struct Out {
    std::string s;
    void f(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[1024];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        s.append(buf, std::min<size_t>((size_t)n, sizeof buf - 1));
    }
    // The end of an element `name` opened without its end, with a title
    // a browser shows on hover (none: the element ends at once).
    void end(const char *name, const std::string &title)
    {
        if (title.empty()) {
            s += "/>";
            return;
        }
        s += "><title>";
        text(title);
        f("</title></%s>", name);
    }
    // Text as XML character data: markup escaped, tab and line breaks as
    // spaces, and what XML cannot hold (bytes that are not UTF-8, other
    // control characters, U+FFFE, U+FFFF) shown as \xNN.
    void text(const std::string &t)
    {
        for (size_t i = 0; i < t.size();) {
            unsigned char c = (unsigned char)t[i];
            size_t n = xml_char_length(t, i);
            if (n == 0) {
                f("\\x%02x", c);
                i++;
                continue;
            }
            switch (c) {
            case '&':
                s += "&amp;";
                break;
            case '<':
                s += "&lt;";
                break;
            case '>':
                s += "&gt;";
                break;
            case '"':
                s += "&quot;";
                break;
            case '\t':
            case '\n':
            case '\r':
                s += ' ';
                break;
            default:
                s.append(t, i, n);
            }
            i += n;
        }
    }
};

// A time on an axis whose ticks are step apart, in the unit of its size,
// with the digits the step needs: "5.9184 s", "20.8 ms", "200 µs".
std::string time_text(simtime t, simtime step)
{
    simtime size = std::max(t, step);
    const char *unit;
    double div;
    if (size >= 1000000000)
        unit = "s", div = 1e9;
    else if (size >= 1000000)
        unit = "ms", div = 1e6;
    else if (size >= 1000)
        unit = "µs", div = 1e3;
    else
        unit = "ns", div = 1;
    int digits = 0;
    for (double s = (double)step / div; s < 0.999 && digits < 9; s *= 10)
        digits++;
    char buf[48];
    snprintf(buf, sizeof buf, "%.*f %s", digits, (double)t / div, unit);
    return buf;
}

// A length of time for people: "36 µs", "1.02 s".
std::string length_text(simtime d)
{
    char buf[32];
    if (d < 1000)
        snprintf(buf, sizeof buf, "%lld ns", (long long)d);
    else if (d < 1000000)
        snprintf(buf, sizeof buf, "%.3g µs", (double)d / 1e3);
    else if (d < 1000000000)
        snprintf(buf, sizeof buf, "%.3g ms", (double)d / 1e6);
    else
        snprintf(buf, sizeof buf, "%.3g s", (double)d / 1e9);
    return buf;
}

// A moment for a title, to the µs: "5.939210 s", "820.000 µs".
std::string at_text(simtime t)
{
    return time_text(t, 1000);
}

// A stretch for a title: "from 1.000 ms to 1.029 ms (29 µs)".
std::string span_text(simtime t0, simtime t1)
{
    return "from " + at_text(t0) + " to " + at_text(t1) + " (" + length_text(t1 - t0) + ")";
}

// "1 DMA block", "3 DMA blocks".
std::string count_text(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

long long us(simtime t)
{
    return (long long)(t / 1000);
}

struct View {
    simtime a, b;    // time shown
    double x, y, w;  // plot area (lanes start at y)
    bool whole;      // the whole run: carries the attributes
    double lane_y[L_COUNT];
    double px(simtime t) const { return x + (double)(t - a) * w / (double)(b - a); }
    bool in(simtime t) const { return t >= a && t <= b; }
    bool meets(simtime t0, simtime t1) const { return t1 >= a && t0 <= b; }
    // The x range of [t0, t1] cut to the plot area widened by `out` px each
    // side; false when the span is not in the view.
    bool clip(simtime t0, simtime t1, double *x0, double *x1, double out = 0) const
    {
        if (!meets(t0, t1))
            return false;
        *x0 = std::max(x - out, px(t0));
        *x1 = std::min(x + w + out, px(t1));
        return true;
    }
    // The pixel column of a time, from 0 to (size_t)w: the right edge is a
    // column of its own.
    size_t column(simtime t) const { return std::min((size_t)w, (size_t)std::max(0.0, px(t) - x)); }
    double row_y(int lane, int row) const { return lane_y[lane] + 2 + ROW_H * row; }
    double band_y(int lane) const { return row_y(lane, LANES[lane].rows); }
};

// The indices [first, second) of the events, in time order, from a to b.
template <class T> std::pair<size_t, size_t> range_of(const std::vector<T> &v, simtime a, simtime b)
{
    auto lo = std::lower_bound(v.begin(), v.end(), a, [](const T &e, simtime t) { return time_of(e) < t; });
    auto hi = std::upper_bound(v.begin(), v.end(), b, [](simtime t, const T &e) { return t < time_of(e); });
    return {(size_t)(lo - v.begin()), (size_t)(hi - v.begin())};
}

// Labels in time order, those at one time as they came.
void sort_by_time(std::vector<Label> *ls)
{
    std::stable_sort(ls->begin(), ls->end(), [](const Label &p, const Label &q) { return p.t < q.t; });
}

// The bars of a count per pixel column: for each column with any, its
// height of at most h (at least 1 px), in proportion to the fullest.
template <class Draw> void bars(const std::vector<uint32_t> &count, double h, Draw draw)
{
    uint32_t most = *std::max_element(count.begin(), count.end());
    for (size_t c = 0; c < count.size(); c++)
        if (count[c])
            draw(c, std::max(1.0, h * count[c] / most));
}

// A dense stream as the views draw it: the events held in full, in time
// order, and where some were not kept, the whole run drawn from its bins.
template <class T> struct Drawn {
    const Dense<T> *d;
    std::vector<T> own;  // when the events are put in another order
    const std::vector<T> *list;
    explicit Drawn(const Dense<T> &s) : d(&s), list(&s.full()) {}
    Drawn(const Dense<T> &s, std::vector<T> events) : d(&s), own(std::move(events)), list(&own) {}
    Drawn(const Drawn &o) : d(o.d), own(o.own), list(o.list == &o.own ? &own : o.list) {}
    const std::vector<T> &full() const { return *list; }
    bool binned(const View &v) const { return v.whole && !d->complete(); }
};

// Per pixel column of the whole run, from a stream's bins: how many events
// began there, and the first and last of their times.
struct Columns {
    std::vector<uint32_t> count;
    std::vector<simtime> first, last;
    uint64_t n = 0;
    simtime t0 = SIM_NEVER, t1 = 0;
    explicit Columns(const View &v)
        : count((size_t)v.w + 1, 0), first((size_t)v.w + 1, SIM_NEVER), last((size_t)v.w + 1, 0)
    {
    }
    // k events from `from` to `to`, in the column of `from`.
    void add(const View &v, uint32_t k, simtime from, simtime to)
    {
        size_t c = v.column(from);
        count[c] += k;
        first[c] = std::min(first[c], from);
        last[c] = std::max(last[c], to);
        n += k;
        t0 = std::min(t0, from);
        t1 = std::max(t1, to);
    }
    // The events of a stream in the view: from its bins where the view is
    // binned, else those held in full.
    template <class T> static Columns of(const View &v, const Drawn<T> &s)
    {
        Columns cs(v);
        if (s.binned(v)) {
            for (const Bin &b : s.d->bins())
                if (b.n && v.meets(b.first, b.last))
                    cs.add(v, b.n, b.first, b.last);
        } else {
            auto r = range_of(s.full(), v.a, v.b);
            for (size_t i = r.first; i < r.second; i++)
                cs.add(v, 1, time_of(s.full()[i]), time_of(s.full()[i]));
        }
        return cs;
    }
};

// Levels held from each point to the next, for the sound lanes: the DAC's
// bytes or the file's samples one by one, or a stream's bins, each with
// the lowest and highest level it holds and the one it ends at.
struct LevelList {
    const std::vector<Level> &l;
    size_t size() const { return l.size(); }
    simtime t(size_t i) const { return l[i].t; }
    uint8_t lo(size_t i) const { return l[i].v; }
    uint8_t hi(size_t i) const { return l[i].v; }
    uint8_t end(size_t i) const { return l[i].v; }
};
struct FileList {
    const FileSamples &f;
    size_t size() const { return f.size(); }
    simtime t(size_t i) const { return f.t(i); }
    uint8_t lo(size_t i) const { return f.v(i); }
    uint8_t hi(size_t i) const { return f.v(i); }
    uint8_t end(size_t i) const { return f.v(i); }
};
struct BinList {
    std::vector<Bin> b;  // those with events
    size_t size() const { return b.size(); }
    simtime t(size_t i) const { return b[i].first; }
    uint8_t lo(size_t i) const { return b[i].lo; }
    uint8_t hi(size_t i) const { return b[i].hi; }
    uint8_t end(size_t i) const { return b[i].end; }
};

// The first index of a list of levels whose time is after t.
template <class L> size_t after(const L &l, simtime t)
{
    size_t lo = 0, hi = l.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (l.t(mid) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

class Painter {
public:
    // What every view draws the same, made once.
    Painter(const Timeline *tl, const FileSamples &file, simtime file_end, Out *o)
        : tl_(tl), file_(file), file_end_(file_end), o_(o), dos_(tl->dos), eois_(tl->eois), direct_(tl->direct),
          ticks_(tl->ticks), bios_(tl->bios), dac_(tl->dac)
    {
        dos_.insert(dos_.end(), tl->vectors.begin(), tl->vectors.end());
        sort_by_time(&dos_);
        // Interrupt routines by vector, in the order of their first entry:
        // those held in full in the order of their returns, sorted by entry.
        std::vector<Span> all;
        for (const auto &k : tl->irqs)
            all.insert(all.end(), k.second.full().begin(), k.second.full().end());
        std::sort(all.begin(), all.end(), [](const Span &p, const Span &q) { return p.seq < q.seq; });
        std::sort(all.begin(), all.end(), [](const Span &p, const Span &q) { return p.t0 < q.t0; });
        std::vector<uint8_t> order;
        for (const Span &s : all)
            if (std::find(order.begin(), order.end(), s.vector) == order.end())
                order.push_back(s.vector);
        for (uint8_t vec : order) {
            std::vector<Span> spans;
            for (const Span &s : all)
                if (s.vector == vec)
                    spans.push_back(s);
            for (const auto &k : tl->irqs)
                if (k.first == vec)
                    irqs_.emplace_back(vec, Drawn<Span>(k.second, std::move(spans)));
        }
        for (const Bin &b : tl->dac.bins())
            if (b.n)
                dac_bins_.b.push_back(b);
    }
    void view(const View &v, const std::string &title);

private:
    const Timeline *tl_;
    const FileSamples &file_;  // the file's samples as the card should play them
    simtime file_end_;
    Out *o_;
    std::vector<Label> dos_;  // DOS's services and the vectors set
    Drawn<simtime> eois_, direct_, ticks_;
    Drawn<BiosTick> bios_;
    Drawn<Level> dac_;
    BinList dac_bins_;
    std::vector<std::pair<uint8_t, Drawn<Span>>> irqs_;

    void axis(const View &v);
    void labels(const View &v, int lane, int row, int rows, const std::vector<Label> &ls, const char *ink,
                double right, bool italic = false);
    double density(const View &v, int lane, const Drawn<simtime> &ts, const char *ink, const char *what,
                   const char *what_one);
    void cpu(const View &v);
    void dma(const View &v);
    void bios(const View &v);
    template <class L>
    void sound(const View &v, int lane, const L &levels, simtime until, const char *cls, const std::string &title);
    void speaker_off(const View &v);
};

void Painter::axis(const View &v)
{
    simtime span = v.b - v.a;
    simtime step = 1;
    // The step of 1, 2 or 5 times a power of ten that puts ticks at least
    // 120 px apart.
    for (simtime p = 1; p < INT64_MAX / 10; p *= 10) {
        simtime s = 0;
        for (simtime k : {1, 2, 5})
            if (!s && (double)(p * k) * v.w / (double)span >= 120)
                s = p * k;
        if (s) {
            step = s;
            break;
        }
    }
    double top = v.y, bottom = v.y + lanes_height();
    o_->f("<g class=\"axis\" font-size=\"10\" fill=\"#555\">\n");
    for (simtime t = (v.a + step - 1) / step * step; t <= v.b; t += step) {
        double x = v.px(t);
        o_->f("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000\" stroke-opacity=\"0.1\"/>", x, top,
              x, bottom + 4);
        o_->f("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, bottom + 15);
        o_->text(time_text(t, step));
        o_->f("</text>\n");
    }
    o_->f("</g>\n");
}

// Marks at the labels' times over rows [row, row + rows) of a lane and its
// band, each with its text where a row has room for it, left of `right`.
void Painter::labels(const View &v, int lane, int row, int rows, const std::vector<Label> &ls, const char *ink,
                     double right, bool italic)
{
    auto r = range_of(ls, v.a, v.b);
    if (r.first == r.second)
        return;
    double y0 = v.row_y(lane, row);
    double y1 = row + rows >= LANES[lane].rows ? v.lane_y[lane] + LANES[lane].h() - 2 : v.row_y(lane, row + rows);
    std::vector<double> end(rows, -1e9);
    o_->f("<g fill=\"%s\" font-size=\"10\"%s>", ink, italic ? " font-style=\"italic\"" : "");
    double last_mark = -1;
    for (size_t i = r.first; i < r.second; i++) {
        double x = v.px(ls[i].t);
        if (x - last_mark >= 1) {
            o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"1\" height=\"%.1f\" fill-opacity=\"0.7\"", x, y0, y1 - y0);
            // The mark stands for the labels of its pixel: every one in its title.
            std::string title;
            for (size_t j = i; j < r.second && v.px(ls[j].t) - x < 1 && v.whole; j++)
                title += (j > i ? "; " : "") + at_text(ls[j].t) + ", " + LANES[lane].name + ": " + ls[j].text;
            o_->end("rect", title);
            last_mark = x;
        }
        double tx = x + 3;
        size_t room = (size_t)std::max(0.0, (right - tx) / CHAR_W);
        if (room < 4)
            continue;
        std::string t = ls[i].text;
        if (t.size() > room) {
            size_t cut = room - 1;
            while (cut > 0 && ((unsigned char)t[cut] & 0xC0) == 0x80)
                cut--;  // not inside a UTF-8 character
            t = t.substr(0, cut) + "…";
        }
        for (int k = 0; k < rows; k++) {
            if (tx < end[k] + 5)
                continue;
            end[k] = tx + (double)t.size() * CHAR_W;
            o_->f("<text x=\"%.1f\" y=\"%.1f\">", tx, y0 + ROW_H * (k + 1) - 2.5);
            o_->text(t);
            o_->f("</text>");
            break;
        }
    }
    o_->f("</g>\n");
}

// Events in a lane's band, one by one as thin marks or, when there are more
// than a third of the view's pixels, as a bar of their count per pixel
// column; then a summary at the right of the lane's first row. Returns
// where the summary begins (the view's right edge without one).
double Painter::density(const View &v, int lane, const Drawn<simtime> &s, const char *ink, const char *what,
                        const char *what_one)
{
    double y0 = v.band_y(lane), h = LANES[lane].band;
    const std::vector<simtime> &ts = s.full();
    auto r = range_of(ts, v.a, v.b);
    if (!s.binned(v) && r.second - r.first <= (size_t)(v.w / 3)) {
        if (r.first == r.second)
            return v.x + v.w;
        if (v.whole) {  // each with its title
            o_->f("<g stroke=\"%s\" stroke-width=\"1\">", ink);
            for (size_t i = r.first; i < r.second; i++) {
                o_->f("<path d=\"M%.1f %.1fv%.1f\"", v.px(ts[i]), y0, h);
                o_->end("path", at_text(ts[i]) + ", " + LANES[lane].name + ": " + what_one);
            }
            o_->f("</g>\n");
            return v.x + v.w;
        }
        o_->f("<path stroke=\"%s\" stroke-width=\"1\" d=\"", ink);
        for (size_t i = r.first; i < r.second; i++)
            o_->f("M%.1f %.1fv%.1f", v.px(ts[i]), y0, h);
        o_->f("\"/>\n");
        return v.x + v.w;
    }
    Columns cs = Columns::of(v, s);
    if (v.whole) {  // a bar per column with its title
        o_->f("<g fill=\"%s\">", ink);
        bars(cs.count, h, [&](size_t c, double bh) {
            o_->f("<rect x=\"%.0f\" y=\"%.1f\" width=\"1\" height=\"%.1f\"", v.x + (double)c, y0 + h - bh, bh);
            o_->end("rect", std::string(LANES[lane].name) + ": " + std::to_string(cs.count[c]) + " " + what + " " +
                                span_text(cs.first[c], cs.last[c]));
        });
        o_->f("</g>\n");
    } else {
        o_->f("<path fill=\"%s\" d=\"", ink);
        bars(cs.count, h,
             [&](size_t c, double bh) { o_->f("M%.0f %.1fh1v%.1fh-1z", v.x + (double)c, y0 + h - bh, bh); });
        o_->f("\"/>\n");
    }
    char buf[96];
    double per_s = (double)(cs.n - 1) * 1e9 / (double)std::max<simtime>(1, cs.t1 - cs.t0);
    snprintf(buf, sizeof buf, "%llu %s, %.0f a second", (unsigned long long)cs.n, what, per_s);
    double x = v.x + v.w - 4 - (double)strlen(buf) * CHAR_W;
    o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"%s\">", x, v.row_y(lane, 1) - 2.5, ink);
    o_->text(buf);
    o_->f("</text>\n");
    return x - 6;
}

const char *vector_ink(uint8_t v)
{
    switch (v) {
    case 0x08:
        return "#7b4fa6";
    case 0x1C:
        return "#b89ad6";
    default:
        return "#d0458a";
    }
}

void Painter::cpu(const View &v)
{
    double y0 = v.band_y(L_CPU), h = LANES[L_CPU].band;
    double x0, x1;
    // The foreground's waits under the band, the stretches with interrupts
    // off over it.
    for (const Span &s : tl_->delays) {
        if (v.clip(s.t0, s.t1, &x0, &x1)) {
            o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"4\" fill=\"#d9d2e4\"", x0, y0 + h - 4,
                  std::max(0.8, x1 - x0));
            o_->end("rect", v.whole ? "CPU: the program waits in delay " + span_text(s.t0, s.t1) : "");
        }
    }
    // More stretches than pixels (a program that masks interrupts around
    // every read of the timer): those that touch one pixel apart are drawn
    // as one.
    size_t shown = 0;
    for (const Span &s : tl_->cli)
        shown += v.meets(s.t0, s.t1);
    bool merge = shown > (size_t)v.w;
    double run0 = 0, run1 = -1;
    simtime t0 = 0, t1 = 0;
    size_t count = 0;
    auto draw = [&]() {
        o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"3\" fill=\"#d9534f\"", run0, y0,
              std::max(0.8, run1 - run0));
        std::string what =
            count == 1 ? "CPU: interrupts off " : "CPU: interrupts off " + std::to_string(count) + " times ";
        o_->end("rect", v.whole ? what + span_text(t0, t1) : "");
    };
    for (const Span &s : tl_->cli) {
        if (!v.clip(s.t0, s.t1, &x0, &x1))
            continue;
        if (merge && run1 >= 0 && x0 <= run1 + 1) {
            run1 = std::max(run1, x1);
            t1 = std::max(t1, s.t1);
            count++;
            continue;
        }
        if (run1 >= 0)
            draw();
        run0 = x0;
        run1 = x1;
        t0 = s.t0;
        t1 = s.t1;
        count = 1;
    }
    if (run1 >= 0)
        draw();
    o_->f("\n");
    // Interrupt routines, per vector: one by one, or per pixel column.
    std::vector<Label> names;  // of routines wide enough to name, in close views
    for (const auto &k : irqs_) {
        uint8_t vec = k.first;
        const Drawn<Span> &spans = k.second;
        const char *ink = vector_ink(vec);
        std::vector<const Span *> in;
        if (!spans.binned(v))
            for (const Span &s : spans.full())
                if (v.meets(s.t0, s.t1))
                    in.push_back(&s);
        if (!spans.binned(v) && in.size() <= (size_t)(v.w / 2)) {
            if (in.empty())
                continue;
            for (const Span *s : in) {
                double a = v.px(s->t0), b = v.px(s->t1);
                double top = y0 + 4 + 3 * s->depth;
                o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\"", a, top,
                      std::max(1.0, b - a), h - 8 - 3 * s->depth, ink);
                if (v.whole) {
                    o_->f(" class=\"irq\" data-vector=\"%02X\" data-at-us=\"%lld\" data-end-us=\"%lld\"", vec,
                          us(s->t0), us(s->t1));
                    char t[32];
                    snprintf(t, sizeof t, "INT %02X%s", vec, s->from_pic ? " (IRQ)" : "");
                    o_->end("rect", std::string("CPU: ") + t + " " + span_text(s->t0, s->t1));
                } else {
                    o_->f("/>");
                    char t[48];
                    snprintf(t, sizeof t, "INT %02X%s, %s", vec, s->from_pic ? " (IRQ)" : "",
                             length_text(s->t1 - s->t0).c_str());
                    names.push_back(Label{s->t0, t});
                }
            }
            o_->f("\n");
            continue;
        }
        if (!v.whole)
            continue;  // as many in a close view: the whole run has them all
        Columns cs(v);
        if (spans.binned(v))
            cs = Columns::of(v, spans);
        else
            for (const Span *s : in)
                cs.add(v, 1, s->t0, s->t0);
        bars(cs.count, h - 8, [&](size_t c, double bh) {
            o_->f("<rect class=\"irq-run\" data-vector=\"%02X\" data-count=\"%u\" data-begin-us=\"%lld\" "
                  "data-end-us=\"%lld\" x=\"%.0f\" y=\"%.1f\" width=\"1\" height=\"%.1f\" fill=\"%s\"",
                  vec, cs.count[c], us(cs.first[c]), us(cs.last[c]), v.x + (double)c, y0 + h - 4 - bh, bh, ink);
            char t[48];
            snprintf(t, sizeof t, "CPU: %u of INT %02X entered ", cs.count[c], vec);
            o_->end("rect", t + span_text(cs.first[c], cs.last[c]));
            o_->f("\n");
        });
    }
    names.insert(names.end(), tl_->cpu_notes.begin(), tl_->cpu_notes.end());
    sort_by_time(&names);
    labels(v, L_CPU, 0, 1, names, "#4a3a5c", v.x + v.w);
}

void Painter::dma(const View &v)
{
    double y0 = v.band_y(L_DMA), h = LANES[L_DMA].band;
    std::vector<Label> texts;  // the gaps' lengths and, in close views, the port writes
    if (!v.whole)
        texts = tl_->dma;
    for (size_t i = 0; i < tl_->blocks.size(); i++) {
        const Block &b = tl_->blocks[i];
        simtime t1 = b.t1 < 0 ? tl_->last : b.t1;
        if (i + 1 < tl_->blocks.size() && b.t1 >= 0) {
            // The gap to the next block.
            simtime g0 = b.t1, g1 = tl_->blocks[i + 1].t0;
            if (v.meets(g0, g1)) {
                double gx0 = v.px(g0), gx1 = v.px(g1);
                o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"#c0392b\" "
                      "fill-opacity=\"0.3\" stroke=\"#c0392b\" stroke-width=\"0.8\"",
                      gx0, y0 - 2, std::max(1.5, gx1 - gx0), h + 4);
                if (v.whole)
                    o_->f(" class=\"dma-gap\" data-begin-us=\"%lld\" data-end-us=\"%lld\"", us(g0), us(g1));
                o_->end("rect", v.whole ? "DMA: no block " + span_text(g0, g1) + ", between blocks " +
                                              std::to_string(i + 1) + " and " + std::to_string(i + 2)
                                        : "");
                o_->f("\n");
                texts.push_back(Label{g0, "gap " + length_text(g1 - g0)});
            }
        }
        double x0, x1;
        if (!v.clip(b.t0, t1, &x0, &x1, 2))
            continue;
        o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" rx=\"2\" fill=\"#9bd4a3\" "
              "stroke=\"#2f8f3a\" stroke-width=\"0.8\"",
              x0, y0, std::max(1.0, x1 - x0), h);
        if (v.whole)
            o_->f(" class=\"dma-block\" data-begin-us=\"%lld\" data-end-us=\"%lld\" data-bytes=\"%u\" "
                  "data-address=\"%05X\" data-rate-hz=\"%u\"",
                  us(b.t0), us(t1), b.bytes, b.addr, b.rate);
        char text[96];
        snprintf(text, sizeof text, "block %zu: %s from %05X (page %X) at %u Hz", i + 1,
                 count_text(b.bytes, "byte").c_str(), b.addr, b.addr >> 16, b.rate);
        o_->end("rect", v.whole ? std::string("DMA ") + text + ", " + span_text(b.t0, t1) : "");
        o_->f("\n");
        double left = std::max(x0, v.x) + 4, room = std::min(x1, v.x + v.w) - left - 4;
        if (room > 50) {
            std::string t = text;
            if ((double)t.size() * CHAR_W > room)
                t = t.substr(0, (size_t)(room / CHAR_W) - 1) + "…";
            o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#134d1b\">", left, y0 + h / 2 + 3.5);
            o_->text(t);
            o_->f("</text>\n");
        }
        if (b.t1 >= 0 && v.in(b.t1)) {  // terminal count: the last byte is out, the card interrupts
            o_->f("<path d=\"M%.1f %.1fl-3.5 -4h7z\" fill=\"#1d6b27\"", v.px(b.t1), y0);
            o_->end("path", v.whole ? at_text(b.t1) + ", DMA: terminal count of block " + std::to_string(i + 1)
                                    : "terminal count");
            o_->f("\n");
        }
    }
    sort_by_time(&texts);
    labels(v, L_DMA, 0, 1, texts, "#1d6b27", v.x + v.w);
}

// Each clock tick as a mark, or where there are more than a third of the
// view's pixels, a bar of their count per pixel column; "tick N" where
// there is room.
void Painter::bios(const View &v)
{
    double y0 = v.band_y(L_BIOS), h = LANES[L_BIOS].band;
    const std::vector<BiosTick> &ticks = bios_.full();
    auto r = range_of(ticks, v.a, v.b);
    o_->f("<g fill=\"%s\">", LANES[L_BIOS].ink);
    std::vector<Label> texts;
    double last_text = -1e9;
    if (!bios_.binned(v) && r.second - r.first <= (size_t)(v.w / 3)) {
        for (size_t i = r.first; i < r.second; i++) {
            const BiosTick &k = ticks[i];
            double x = v.px(k.t);
            o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"1\" height=\"%.1f\"", x, y0, h);
            if (v.whole) {
                o_->f(" class=\"bios-tick\" data-at-us=\"%lld\" data-n=\"%u\"", us(k.t), k.n);
                o_->end("rect", at_text(k.t) + ", BIOS: clock tick " + std::to_string(k.n) +
                                    (k.chained ? ", called by the program's timer routine" : ""));
            } else {
                o_->f("/>");
            }
            if (x - last_text > 90) {
                texts.push_back(Label{k.t, "tick " + std::to_string(k.n) +
                                               (k.chained && !v.whole ? ", called by the program" : "")});
                last_text = x;
            }
        }
    } else {
        Columns cs = Columns::of(v, bios_);
        uint64_t before = bios_.binned(v) || r.first == r.second ? 0 : ticks[r.first].n - 1;  // before the column
        bars(cs.count, h, [&](size_t c, double bh) {
            double x = v.x + (double)c;
            o_->f("<rect x=\"%.0f\" y=\"%.1f\" width=\"1\" height=\"%.1f\"", x, y0 + h - bh, bh);
            if (v.whole) {
                o_->f(" class=\"bios-run\" data-count=\"%u\" data-begin-us=\"%lld\" data-end-us=\"%lld\"", cs.count[c],
                      us(cs.first[c]), us(cs.last[c]));
                o_->end("rect", "BIOS: clock ticks " + std::to_string(before + 1) + " to " +
                                    std::to_string(before + cs.count[c]) + " " + span_text(cs.first[c], cs.last[c]));
            } else {
                o_->f("/>");
            }
            if (x - last_text > 90) {
                texts.push_back(Label{cs.first[c], "tick " + std::to_string(before + 1)});
                last_text = x;
            }
            before += cs.count[c];
        });
    }
    o_->f("</g>\n");
    labels(v, L_BIOS, 0, 1, texts, LANES[L_BIOS].ink, v.x + v.w);
}

// A level held from each point to the next until `until`: steps where
// there are few, the range per pixel column where there are many.
template <class L>
void Painter::sound(const View &v, int lane, const L &levels, simtime until, const char *cls, const std::string &title)
{
    double y0 = v.band_y(lane) + 1, h = LANES[lane].band - 4;
    auto yv = [&](int val) { return y0 + h - h * val / 255.0; };
    if (v.whole)
        o_->f("<g class=\"%s\">", cls);
    else
        o_->f("<g>");
    o_->f("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#bbb\" stroke-dasharray=\"3 3\"/>", v.x,
          yv(128), v.x + v.w, yv(128));
    // From the level held at the view's start to the last one in it.
    size_t from = after(levels, v.a);
    if (from > 0)
        from--;
    size_t to = after(levels, v.b);
    if (from >= to || levels.t(from) > v.b || until <= v.a) {
        o_->f("</g>\n");
        return;
    }
    o_->f("<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.1\" d=\"", LANES[lane].ink);
    if (to - from <= (size_t)v.w) {
        for (size_t i = from; i < to; i++) {
            double x = std::max(v.x, v.px(levels.t(i)));
            o_->f(i == from ? "M%.2f %.1f" : "H%.2fV%.1f", x, yv(levels.end(i)));
        }
        o_->f("H%.2f\"", v.px(std::min(v.b, until)));
        o_->end("path", v.whole ? title : "");
        o_->f("</g>\n");
        return;
    }
    size_t cols = (size_t)v.w;
    size_t i = from;
    int held = -1;
    for (size_t c = 0; c < cols; c++) {
        simtime c0 = v.a + (simtime)((double)c * (double)(v.b - v.a) / v.w);
        simtime c1 = v.a + (simtime)((double)(c + 1) * (double)(v.b - v.a) / v.w);
        if (c0 >= until)
            break;
        int lo = held, hi = held;
        while (i < to && levels.t(i) < c1) {
            lo = lo < 0 ? levels.lo(i) : std::min<int>(lo, levels.lo(i));
            hi = std::max<int>(hi, levels.hi(i));
            held = levels.end(i);
            i++;
        }
        if (hi >= 0)
            o_->f("M%.1f %.1fV%.1f", v.x + (double)c + 0.5, yv(hi) - 0.5, yv(lo) + 0.5);
    }
    o_->f("\"");
    o_->end("path", v.whole ? title : "");
    o_->f("</g>\n");
}

void Painter::speaker_off(const View &v)
{
    double y0 = v.lane_y[L_SOUND], h = LANES[L_SOUND].h();
    auto shade = [&](simtime t0, simtime t1) {
        double x0, x1;
        if (!v.clip(t0, t1, &x0, &x1) || x1 - x0 < 0.5)
            return;
        o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#000\" fill-opacity=\"0.07\"", x0, y0,
              x1 - x0, h);
        o_->end("rect", v.whole ? "DSP: speaker off " + span_text(t0, t1) : "");
        if (x1 - x0 > 70)
            o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#888\">speaker off</text>", x0 + 4, y0 + 12);
    };
    simtime off_since = 0;
    bool on = false;
    for (const auto &s : tl_->speaker) {
        if (s.second && !on)
            shade(off_since, s.first);
        if (!s.second && on)
            off_since = s.first;
        on = s.second;
    }
    if (!on)
        shade(off_since, std::max(v.b, tl_->last));
}

void Painter::view(const View &v, const std::string &title)
{
    double h = lanes_height();
    o_->f("<g class=\"view\">\n");
    o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\" fill=\"#222\">", v.x - LABEL_W + 4,
          v.y - 8);
    o_->text(title);
    o_->f("</text>\n");
    for (int l = 0; l < L_COUNT; l++) {
        o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>", v.x - LABEL_W + 2,
              v.lane_y[l], v.w + LABEL_W - 2, LANES[l].h(), LANES[l].fill);
        o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" font-weight=\"bold\" fill=\"%s\">%s</text>\n",
              v.x - LABEL_W + 8, v.lane_y[l] + std::min(LANES[l].h() / 2 + 4, 16.0), LANES[l].ink, LANES[l].name);
    }
    axis(v);
    o_->f("<svg x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" viewBox=\"%.1f %.1f %.1f %.1f\" "
          "overflow=\"hidden\">\n",
          v.x - 2, v.y, v.w + 4, h, v.x - 2, v.y, v.w + 4, h);
    // DOS: its services and the vectors set, the console's lines under them.
    double right = v.x + v.w;
    labels(v, L_DOS, 0, 1, dos_, LANES[L_DOS].ink, right);
    labels(v, L_DOS, 1, 1, tl_->console, CONSOLE_INK, right, true);
    cpu(v);
    labels(v, L_PIC, 0, 1, tl_->pic, LANES[L_PIC].ink,
           density(v, L_PIC, eois_, "#e0a050", "EOIs", "end of interrupt (EOI)"));
    dma(v);
    labels(v, L_DSP, 0, 3, tl_->dsp, LANES[L_DSP].ink,
           density(v, L_DSP, direct_, "#7aa7dc", "direct-output bytes", "a direct-output byte"));
    labels(v, L_PIT, 0, 1, tl_->pit, LANES[L_PIT].ink,
           density(v, L_PIT, ticks_, "#b08a5a", "ticks of channel 0", "a tick of channel 0 (IRQ 0)"));
    bios(v);
    speaker_off(v);
    std::string dac_title, file_title;
    if (!tl_->dac.empty())
        dac_title = "sound (DAC): " + count_text(tl_->dac.count(), "byte") + " on the DAC " +
                    span_text(time_of(tl_->dac.front()), time_of(tl_->dac.back()));
    if (file_.size())
        file_title = "file samples: " + count_text(file_.size(), "sample") + " read from the file, at " +
                     std::to_string(file_.rate) + " Hz " + span_text(file_.t(0), file_end_);
    if (dac_.binned(v))
        sound(v, L_SOUND, dac_bins_, tl_->last, "sound", dac_title);
    else
        sound(v, L_SOUND, LevelList{dac_.full()}, tl_->last, "sound", dac_title);
    sound(v, L_FILE, FileList{file_}, file_end_, "file-samples", file_title);
    o_->f("</svg>\n");
    o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#aaa\"/>\n", v.x, v.y,
          v.w, h);
    o_->f("</g>\n");
}

}  // namespace

std::string timeline_svg(const Timeline *tl, simtime end, const FileSamples &file, simtime file_end,
                         const std::vector<Window> &wins)
{
    size_t nb = tl->blocks.size();

    Out o;
    double lh = lanes_height();
    double view_h = lh + 62;
    double half_w = (WIDTH - 3 * MARGIN) / 2;
    size_t rows = (wins.size() + 1) / 2;
    double top = 84, close_top = top + view_h + 26;
    double total_h = close_top + rows * view_h + 10;
    o.f("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    o.f("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
        "font-family=\"DejaVu Sans, Verdana, sans-serif\">\n",
        WIDTH, total_h, WIDTH, total_h);
    o.f("<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
    o.f("<text x=\"%.0f\" y=\"26\" font-size=\"17\" font-weight=\"bold\" fill=\"#222\">", MARGIN);
    // The file's name whole, however long.
    o.text("The simulated PC's run: " + (tl->file.empty() ? std::string("no file") : tl->file) + ", " +
           length_text(end) + ", exit status " + std::to_string(tl->exit_status));
    o.f("</text>\n<text x=\"%.0f\" y=\"44\" font-size=\"11\" fill=\"#555\">", MARGIN);
    char head[256];
    snprintf(head, sizeof head, "Sound Blaster at %03X, IRQ %d, DMA 1, DSP %s; %s, %s, %s. Times since power-on.",
             tl->card_base, tl->card_irq, tl->dsp_version.c_str(), count_text(nb, "DMA block").c_str(),
             count_text(timeline_interrupts(tl), "interrupt").c_str(),
             count_text(tl->bios.count(), "BIOS tick").c_str());
    o.text(head);
    o.f("</text>\n");

    Painter p(tl, file, file_end, &o);
    View whole{};
    whole.a = 0;
    whole.b = end;
    whole.x = MARGIN + LABEL_W;
    whole.w = WIDTH - 2 * MARGIN - LABEL_W;
    whole.y = top;
    whole.whole = true;
    auto lay = [&](View &v) {
        double y = v.y;
        for (int l = 0; l < L_COUNT; l++) {
            v.lane_y[l] = y;
            y += LANES[l].h();
        }
    };
    lay(whole);
    p.view(whole, "The whole run");
    // The close views' places on the whole run: a bracket under its axis
    // and the view's letter, moved right where letters would meet.
    double letter_end = -1e9;
    for (size_t i = 0; i < wins.size(); i++) {
        double x0 = whole.px(wins[i].a), x1 = std::max(x0 + 1.5, whole.px(wins[i].b));
        double y = whole.y + lh + 22;
        double lx = std::max((x0 + x1) / 2, letter_end + 12);
        letter_end = lx;
        o.f("<g stroke=\"#3366cc\" fill=\"none\" stroke-width=\"1\"><path d=\"M%.1f %.1fv4H%.1fv-4M%.1f %.1fL%.1f "
            "%.1f\"",
            x0, y, x1, (x0 + x1) / 2, y + 4, lx, y + 8);
        o.end("path",
              std::string(1, (char)('A' + i % 26)) + ": " + wins[i].title + ", " + span_text(wins[i].a, wins[i].b));
        o.f("</g>");
        o.f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" font-weight=\"bold\" fill=\"#3366cc\" "
            "text-anchor=\"middle\">%c</text>\n",
            lx, y + 18, (char)('A' + i % 26));
    }
    for (size_t i = 0; i < wins.size(); i++) {
        View v{};
        v.a = wins[i].a;
        v.b = wins[i].b;
        v.x = MARGIN + (i % 2) * (half_w + MARGIN) + LABEL_W;
        v.w = half_w - LABEL_W;
        v.y = close_top + (double)(i / 2) * view_h + 20;
        lay(v);
        std::string title = std::string(1, (char)('A' + i % 26)) + ": " + wins[i].title + ", " +
                            length_text(v.b - v.a) + " from " +
                            time_text(v.a, std::max<simtime>(1, (v.b - v.a) / 100));
        p.view(v, title);
    }
    o.f("</svg>\n");

    return std::move(o.s);
}
