// The timeline's drawing (see timeline_svg.h): XML text, units for people,
// lanes and views, the key and the console's list. Where more events fall
// in a view than it has pixels, a lane draws their density per pixel
// column instead of each one, so that even a run of minutes with hundreds
// of thousands of timer ticks stays small.
#include "timeline_svg.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

const double WIDTH = 1600;
const double LABEL_W = 96;  // lane names
const double MARGIN = 16;
const double ROW_H = 12;  // a row of 10 px labels

// The width of a text of 10 px labels, for laying them out: DejaVu Sans's
// advances, a little over so that a wider fallback still fits.
double text_width(const std::string &t, double size = 10)
{
    double w = 0;
    for (unsigned char c : t) {
        if ((c & 0xC0) == 0x80)
            continue;  // inside a UTF-8 character
        w += c >= '0' && c <= '9'                                                    ? 6.4
             : c >= 'A' && c <= 'Z'                                                  ? (c == 'M' || c == 'W'   ? 10.0
                                                                                        : c == 'I' || c == 'J' ? 3.0
                                                                                                               : 7.4)
             : c >= 'a' && c <= 'z'                                                  ? (c == 'm' || c == 'w'  ? 9.8
                                                                                        : strchr("fijlrt", c) ? 4.2
                                                                                                              : 6.4)
             : c == ' ' || c == '.' || c == ',' || c == ':' || c == ';' || c == '\'' ? 3.4
             : strchr("=<>+~", c)                                                    ? 8.4
                                                                                     : 5.0;
    }
    return w * 1.04 * size / 10;
}

// A lane: rows of labels above a band of marks.
struct Lane {
    const char *name;
    int rows;
    double band;
    const char *fill, *ink;
    double h() const { return 4 + rows * ROW_H + band; }
};

enum { L_DOS, L_CONSOLE, L_CPU, L_PIC, L_DMA, L_DSP, L_PIT, L_BIOS, L_SOUND, L_FILE, L_COUNT };
const char *const CONSOLE_INK = "#a0522d";
const Lane LANES[L_COUNT] = {
    {"DOS", 1, 0, "#f2f5f9", "#3d5a7a"},          {"console", 1, 0, "#f9f3ee", CONSOLE_INK},
    {"CPU", 1, 16, "#f6f2fa", "#7b4fa6"},         {"PIC", 1, 8, "#fbf5ee", "#b8661a"},
    {"DMA ch 1", 1, 18, "#eff7ef", "#2f8f3a"},    {"DSP", 3, 8, "#edf3fb", "#2c6db5"},
    {"PIT", 1, 8, "#f8f4ef", "#8a6338"},          {"BIOS", 1, 8, "#edf7f6", "#1f8a80"},
    {"sound (DAC)", 0, 58, "#f6f6f6", "#1d1d1d"}, {"file samples", 0, 58, "#f6f6f6", "#7a7a7a"},
};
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
    const std::vector<Hole> &holes() const { return d->holes(); }
};

// A label as a view draws it: one, or in the whole run where its lane's
// labels were not all held, the n of a bin, from t to t1, under the
// first one's text.
struct Mark {
    simtime t, t1;
    uint32_t n;
    const std::string *text;
    const std::string *brief = nullptr;  // drawn where the text has no room
};

std::vector<Mark> marks_of(const View &v, const std::vector<Label> &ls)
{
    std::vector<Mark> ms;
    auto r = range_of(ls, v.a, v.b);
    for (size_t i = r.first; i < r.second; i++)
        ms.push_back(Mark{ls[i].t, ls[i].t, 1, &ls[i].text});
    return ms;
}

std::vector<Mark> marks_of(const View &v, const Dense<Label> &d)
{
    if (!v.whole || d.complete())
        return marks_of(v, d.full());
    std::vector<Mark> ms;
    for (const Bin<Label> &b : d.bins())
        if (b.n && v.meets(b.first.t, b.last))
            ms.push_back(Mark{b.first.t, b.last, b.n, &b.first.text});
    return ms;
}

// Two lists of marks as one, in time order.
std::vector<Mark> merged(std::vector<Mark> a, const std::vector<Mark> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const Mark &p, const Mark &q) { return p.t < q.t; });
    return a;
}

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
    void add(const View &v, uint32_t k, simtime from, simtime to) { add_at(v.column(from), k, from, to); }
    void add_at(size_t c, uint32_t k, simtime from, simtime to)
    {
        count[c] += k;
        first[c] = std::min(first[c], from);
        last[c] = std::max(last[c], to);
        n += k;
        t0 = std::min(t0, from);
        t1 = std::max(t1, to);
    }
    // k events that began from `from` to `to` (a bin's), shared among the
    // columns of that stretch in proportion to the time each column holds
    // of it: a bin that straddles two columns draws no notch.
    void spread(const View &v, uint32_t k, simtime from, simtime to)
    {
        size_t c0 = v.column(from), c1 = v.column(to);
        if (c0 == c1 || to <= from) {
            add(v, k, from, to);
            return;
        }
        double per_ns = (double)(v.b - v.a) / v.w;
        uint32_t given = 0;
        for (size_t c = c0; c <= c1; c++) {
            simtime end = c == c1 ? to : std::min(to, v.a + (simtime)((double)(c + 1) * per_ns));
            uint32_t upto = (uint32_t)((double)k * (double)(end - from) / (double)(to - from) + 0.5);
            if (c == c1)
                upto = k;
            if (upto > given) {
                simtime a = c == c0 ? from : std::max(from, v.a + (simtime)((double)c * per_ns));
                add_at(c, upto - given, a, end);
                given = upto;
            }
        }
    }
    // The events of a stream in the view: from its bins where the view is
    // binned, else those held in full.
    template <class T> static Columns of(const View &v, const Drawn<T> &s)
    {
        Columns cs(v);
        if (s.binned(v)) {
            for (const Bin<T> &b : s.d->bins())
                if (b.n && v.meets(time_of(b.first), b.last))
                    cs.spread(v, b.n, time_of(b.first), b.last);
        } else {
            auto r = range_of(s.full(), v.a, v.b);
            for (size_t i = r.first; i < r.second; i++)
                cs.add(v, 1, time_of(s.full()[i]), end_of(s.full()[i]));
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
    std::vector<Bin<Level>> b;  // those with events
    size_t size() const { return b.size(); }
    simtime t(size_t i) const { return b[i].first.t; }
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
        : tl_(tl), file_(file), file_end_(file_end), o_(o), eois_(tl->eois), direct_(tl->direct), ticks_(tl->ticks),
          bios_(tl->bios), dac_(tl->dac)
    {
        // Interrupt routines by stream, in the order of their first entry:
        // those held in full in the order of their returns, sorted by entry.
        std::vector<std::pair<simtime, size_t>> order;  // first entry, stream
        for (size_t i = 0; i < tl->irqs.size(); i++) {
            std::vector<Span> spans = tl->irqs[i].second.full();
            std::sort(spans.begin(), spans.end(), [](const Span &p, const Span &q) { return p.t0 < q.t0; });
            order.push_back({spans.empty() ? SIM_NEVER : spans[0].t0, i});
            irqs_.emplace_back(tl->irqs[i].first, Drawn<Span>(tl->irqs[i].second, std::move(spans)));
        }
        std::stable_sort(order.begin(), order.end());
        std::vector<std::pair<uint16_t, Drawn<Span>>> sorted;
        for (const auto &o : order)
            sorted.push_back(irqs_[o.second]);
        irqs_ = std::move(sorted);
        for (const Bin<Level> &b : tl->dac.bins())
            if (b.n)
                dac_bins_.b.push_back(b);
        // The console's lines numbered as the list under the whole run has
        // them, where the model holds them all.
        if (tl->console.complete())
            for (size_t i = 0; i < tl->console.full().size(); i++) {
                numbers_.push_back(std::to_string(i + 1));
                numbered_.push_back(numbers_.back() + ": " + tl->console.full()[i].text);
            }
    }
    void view(const View &v, const std::string &title);

private:
    const Timeline *tl_;
    const FileSamples &file_;  // the file's samples as the card should play them
    simtime file_end_;
    Out *o_;
    Drawn<simtime> eois_, direct_, ticks_;
    Drawn<BiosTick> bios_;
    Drawn<Level> dac_;
    BinList dac_bins_;
    std::vector<std::string> numbered_, numbers_;  // of the console's lines
    std::vector<std::pair<uint16_t, Drawn<Span>>> irqs_;

    void axis(const View &v);
    void labels(const View &v, int lane, int row, int rows, const std::vector<Mark> &ms, const char *ink, double right,
                bool italic = false);
    std::vector<Mark> console(const View &v) const;
    void unheld(const View &v, int lane, const std::vector<Hole> &holes);
    void stretches(const View &v, const Dense<Span> &d, double y, double h, const char *fill, double opacity,
                   const char *what);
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
void Painter::labels(const View &v, int lane, int row, int rows, const std::vector<Mark> &ms, const char *ink,
                     double right, bool italic)
{
    if (ms.empty())
        return;
    double y0 = v.row_y(lane, row);
    double y1 = row + rows >= LANES[lane].rows ? v.lane_y[lane] + LANES[lane].h() - 2 : v.row_y(lane, row + rows);
    std::vector<double> end(rows, -1e9);
    o_->f("<g fill=\"%s\" font-size=\"10\"%s>", ink, italic ? " font-style=\"italic\"" : "");
    double last_mark = -1;
    auto more = [](const Mark &mk) {
        return mk.n > 1 ? " (and " + std::to_string(mk.n - 1) + " more)" : std::string();
    };
    for (size_t i = 0; i < ms.size(); i++) {
        double x = v.px(ms[i].t);
        if (x - last_mark >= 1) {
            o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"1\" height=\"%.1f\" fill-opacity=\"0.7\"", x, y0, y1 - y0);
            // The mark stands for the labels of its pixel: every one in its title.
            std::string title;
            for (size_t j = i; j < ms.size() && v.px(ms[j].t) - x < 1 && v.whole; j++)
                title += (j > i ? "; " : "") + at_text(ms[j].t) + ", " + LANES[lane].name + ": " + *ms[j].text +
                         (ms[j].n > 1 ? more(ms[j]) + " to " + at_text(ms[j].t1) : "");
            o_->end("rect", title);
            last_mark = x;
        }
        // The whole text right of its mark, else left of it, in the first
        // row with room; where there is none, only its mark (with its title).
        bool placed = false;
        for (const std::string *text : {ms[i].text, ms[i].brief}) {
            if (!text || placed)
                continue;
            std::string t = *text + more(ms[i]);
            double tw = text_width(t);
            for (int k = 0; k < rows && !placed; k++) {
                double tx = x + 3 <= right - tw ? x + 3 : x - 3 - tw;
                if (tx < v.x || tx < end[k] + 5 || tx + tw > right)
                    continue;
                end[k] = tx + tw;
                o_->f("<text x=\"%.1f\" y=\"%.1f\">", tx, y0 + ROW_H * (k + 1) - 2.5);
                o_->text(t);
                o_->f("</text>");
                placed = true;
            }
        }
    }
    o_->f("</g>\n");
}

// In a close view, where a lane's stream let events go (more than it
// holds one by one came there), a hatched band that says so: the whole
// run counts them.
void Painter::unheld(const View &v, int lane, const std::vector<Hole> &holes)
{
    if (v.whole)
        return;
    for (const Hole &h : holes) {
        double x0, x1;
        if (!v.clip(h.t0, h.t1, &x0, &x1))
            continue;
        o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"url(#unheld)\"", x0, v.lane_y[lane],
              std::max(1.0, x1 - x0), LANES[lane].h());
        o_->end("rect", std::string(LANES[lane].name) + ": " + std::to_string(h.n) + " events not held one by one " +
                            span_text(h.t0, h.t1) + "; the whole run counts them");
    }
}

// Stretches of time (interrupts off, waits, the speaker off) as bars from
// y, h high: one by one, or where there are more than the view's pixels
// (a program that masks interrupts around every read of the timer), those
// that begin in one pixel column and touch one pixel apart as one, titled
// with their count and the share of its time they cover, and as dark as
// that share.
void Painter::stretches(const View &v, const Dense<Span> &d, double y, double h, const char *fill, double opacity,
                        const char *what)
{
    struct Run {
        simtime t0, t1, busy;
        uint64_t n;
    };
    std::vector<Run> in;
    if (v.whole && !d.complete()) {
        for (const Bin<Span> &b : d.bins())
            if (b.n && v.meets(b.first.t0, b.last))
                in.push_back(Run{b.first.t0, b.last, b.busy, b.n});
    } else {
        for (const Span &s : d.full())
            if (v.meets(s.t0, s.t1))
                in.push_back(Run{s.t0, s.t1, s.t1 - s.t0, 1});
    }
    bool merge = in.size() > (size_t)v.w;
    std::vector<Run> runs;
    for (const Run &r : in) {
        if (merge && !runs.empty() && v.column(r.t0) == v.column(runs.back().t0) &&
            v.px(r.t0) <= v.px(runs.back().t1) + 1) {
            Run &run = runs.back();
            run = Run{run.t0, std::max(run.t1, r.t1), run.busy + r.busy, run.n + r.n};
            continue;
        }
        runs.push_back(r);
    }
    for (const Run &r : runs) {
        double x0, x1;
        if (!v.clip(r.t0, r.t1, &x0, &x1))
            continue;
        // Those of a column as one, as dark as the share of its time they cover.
        double share = (double)r.busy / (double)std::max<simtime>(1, r.t1 - r.t0);
        o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"", x0, y, std::max(0.8, x1 - x0),
              h, fill);
        if (opacity < 1 || r.n > 1)
            o_->f(" fill-opacity=\"%.2f\"", opacity * (r.n > 1 ? 0.3 + 0.7 * std::min(1.0, share) : 1));
        std::string title;
        if (v.whole) {
            char part[48] = "";
            if (r.n > 1)
                snprintf(part, sizeof part, "; %.3g %% of that time", 100.0 * share);
            title = std::string(what) + " " + (r.n > 1 ? std::to_string(r.n) + " times " : "") +
                    span_text(r.t0, r.t1) + part;
        }
        o_->end("rect", title);
    }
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
    double x = v.x + v.w - 4 - text_width(buf);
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
    // The foreground's waits under the band, the stretches with interrupts
    // off over it.
    stretches(v, tl_->delays, y0 + h - 4, 4, "#d9d2e4", 1, "CPU: the program waits in delay");
    stretches(v, tl_->cli, y0, 3, "#d9534f", 1, "CPU: interrupts off");
    o_->f("\n");
    // Interrupt routines, per vector: one by one, or per pixel column.
    std::vector<Label> names;  // of routines wide enough to name, in close views
    for (const auto &k : irqs_) {
        uint16_t key = k.first;
        const Drawn<Span> &spans = k.second;
        const char *ink = vector_ink(key == OTHER_VECTORS ? 0xFF : (uint8_t)key);
        std::vector<const Span *> in;
        if (!spans.binned(v))
            for (const Span &s : spans.full())
                if (v.meets(s.t0, s.t1))
                    in.push_back(&s);
        if (!spans.binned(v) && in.size() <= (size_t)(v.w / 2)) {
            if (in.empty())
                continue;
            for (const Span *s : in) {
                uint8_t vec = s->vector;
                double a = v.px(s->t0), b = v.px(s->t1);
                int depth = std::min<int>(s->depth, 2);  // deeper ones drawn as the third
                o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\"", a, y0 + 4 + 3 * depth,
                      std::max(1.0, b - a), h - 8 - 3 * depth, vector_ink(vec));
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
                cs.add(v, 1, s->t0, s->t1);
        bars(cs.count, h - 8, [&](size_t c, double bh) {
            o_->f("<rect class=\"irq-run\"");
            if (key != OTHER_VECTORS)
                o_->f(" data-vector=\"%02X\"", key);
            o_->f(" data-count=\"%u\" data-begin-us=\"%lld\" data-end-us=\"%lld\" x=\"%.0f\" y=\"%.1f\" "
                  "width=\"1\" height=\"%.1f\" fill=\"%s\"",
                  cs.count[c], us(cs.first[c]), us(cs.last[c]), v.x + (double)c, y0 + h - 4 - bh, bh, ink);
            char t[64];
            if (key == OTHER_VECTORS)
                snprintf(t, sizeof t, "CPU: %u routines of other vectors entered ", cs.count[c]);
            else
                snprintf(t, sizeof t, "CPU: %u of INT %02X entered ", cs.count[c], key);
            o_->end("rect", t + span_text(cs.first[c], cs.last[c]));
            o_->f("\n");
        });
    }
    sort_by_time(&names);
    labels(v, L_CPU, 0, 1, merged(marks_of(v, names), marks_of(v, tl_->cpu_notes)), "#4a3a5c", v.x + v.w);
}

void Painter::dma(const View &v)
{
    double y0 = v.band_y(L_DMA), h = LANES[L_DMA].band;
    std::vector<Label> texts;  // the gaps' lengths
    const Dense<Block> &bd = tl_->blocks;
    if (v.whole && !bd.complete()) {  // more blocks than are held: each bin's as one bar
        for (const Bin<Block> &b : bd.bins()) {
            double x0, x1;
            if (!b.n || !v.clip(b.first.t0, b.last, &x0, &x1, 2))
                continue;
            o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"#9bd4a3\" "
                  "stroke=\"#2f8f3a\" stroke-width=\"0.4\" class=\"dma-run\" data-count=\"%u\" "
                  "data-begin-us=\"%lld\" data-end-us=\"%lld\"",
                  x0, y0, std::max(1.0, x1 - x0), h, b.n, us(b.first.t0), us(b.last));
            char share[32];
            snprintf(share, sizeof share, "%.3g %%",
                     100.0 * (double)b.busy / (double)std::max<simtime>(1, b.last - b.first.t0));
            o_->end("rect", "DMA: blocks " + std::to_string(b.first.n) + " to " + std::to_string(b.first.n + b.n - 1) +
                                " " + span_text(b.first.t0, b.last) + ", playing " + share + " of that time");
        }
        o_->f("\n");
    }
    const std::vector<Block> none, &blocks = v.whole && !bd.complete() ? none : bd.full();
    for (size_t i = 0; i < blocks.size(); i++) {
        const Block &b = blocks[i];
        simtime t1 = b.t1;
        if (i + 1 < blocks.size() && blocks[i + 1].n == b.n + 1) {
            // The gap to the next block.
            simtime g0 = b.t1, g1 = blocks[i + 1].t0;
            if (v.meets(g0, g1)) {
                double gx0 = v.px(g0), gx1 = v.px(g1);
                o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"#c0392b\" "
                      "fill-opacity=\"0.3\" stroke=\"#c0392b\" stroke-width=\"0.8\"",
                      gx0, y0 - 2, std::max(1.5, gx1 - gx0), h + 4);
                if (v.whole)
                    o_->f(" class=\"dma-gap\" data-begin-us=\"%lld\" data-end-us=\"%lld\"", us(g0), us(g1));
                o_->end("rect", v.whole ? "DMA: no block " + span_text(g0, g1) + ", between blocks " +
                                              std::to_string(b.n) + " and " + std::to_string(b.n + 1)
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
        snprintf(text, sizeof text, "block %u: %s from %05X (page %X) at %u Hz", b.n,
                 count_text(b.bytes, "byte").c_str(), b.addr, b.addr >> 16, b.rate);
        o_->end("rect", v.whole ? std::string("DMA ") + text + ", " + span_text(b.t0, t1) : "");
        o_->f("\n");
        // Its words in the bar where they fit whole, the longest that does.
        double left = std::max(x0, v.x) + 4, room = std::min(x1, v.x + v.w) - left - 4;
        std::string number = "block " + std::to_string(b.n);
        for (const std::string &t :
             {std::string(text), number + ": " + count_text(b.bytes, "byte") + " at " + std::to_string(b.rate) + " Hz",
              number}) {
            if (text_width(t) > room)
                continue;
            o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#134d1b\">", left, y0 + h / 2 + 3.5);
            o_->text(t);
            o_->f("</text>\n");
            break;
        }
        if (v.in(b.t1)) {  // terminal count: the last byte is out, the card interrupts
            o_->f("<path d=\"M%.1f %.1fl-3.5 -4h7z\" fill=\"#1d6b27\"", v.px(b.t1), y0);
            o_->end("path", v.whole ? at_text(b.t1) + ", DMA: terminal count of block " + std::to_string(b.n)
                                    : "terminal count");
            o_->f("\n");
        }
    }
    sort_by_time(&texts);
    std::vector<Mark> ms = marks_of(v, texts);
    if (!v.whole)  // the port writes
        ms = merged(ms, marks_of(v, tl_->dma));
    labels(v, L_DMA, 0, 1, ms, "#1d6b27", v.x + v.w);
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
    labels(v, L_BIOS, 0, 1, marks_of(v, texts), LANES[L_BIOS].ink, v.x + v.w);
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
    if (to - from <= (size_t)v.w) {
        o_->f("<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.1\" d=\"", LANES[lane].ink);
        for (size_t i = from; i < to; i++) {
            double x = std::max(v.x, v.px(levels.t(i)));
            o_->f(i == from ? "M%.2f %.1f" : "H%.2fV%.1f", x, yv(levels.end(i)));
        }
        o_->f("H%.2f\"", v.px(std::min(v.b, until)));
        o_->end("path", v.whole ? title : "");
        o_->f("</g>\n");
        return;
    }
    // The envelope: per pixel column the lowest and the highest level the
    // column holds (the one held into it among them), filled between, its
    // two edges drawn; a stretch without a level breaks it.
    size_t cols = (size_t)v.w;
    std::vector<int> lo(cols, -1), hi(cols, -1);
    size_t i = from;
    int held = -1;
    for (size_t c = 0; c < cols; c++) {
        simtime c0 = v.a + (simtime)((double)c * (double)(v.b - v.a) / v.w);
        simtime c1 = v.a + (simtime)((double)(c + 1) * (double)(v.b - v.a) / v.w);
        if (c0 >= until)
            break;
        lo[c] = hi[c] = held;
        while (i < to && levels.t(i) < c1) {
            lo[c] = lo[c] < 0 ? levels.lo(i) : std::min<int>(lo[c], levels.lo(i));
            hi[c] = std::max<int>(hi[c], levels.hi(i));
            held = levels.end(i);
            i++;
        }
    }
    std::string fill, edges;
    auto point = [](std::string *d, char op, double x, double y) {
        char p[40];
        snprintf(p, sizeof p, "%c%.1f %.1f", op, x, y);
        *d += p;
    };
    for (size_t c = 0; c < cols;) {
        size_t e = c;
        while (e < cols && hi[e] >= 0)
            e++;
        if (e == c) {
            c++;
            continue;
        }
        // Each edge from the stretch's left end through the columns'
        // middles to its right end; half a pixel apart at least.
        std::vector<std::pair<double, double>> top, bottom;
        for (size_t k = c; k < e; k++) {
            double x = v.x + (double)k + 0.5;
            top.push_back({k == c ? v.x + (double)c : x, yv(hi[k]) - 0.5});
            bottom.push_back({k == c ? v.x + (double)c : x, yv(lo[k]) + 0.5});
        }
        top.push_back({v.x + (double)e, top.back().second});
        bottom.push_back({v.x + (double)e, bottom.back().second});
        for (size_t k = 0; k < top.size(); k++)
            point(&fill, k ? 'L' : 'M', top[k].first, top[k].second);
        for (size_t k = bottom.size(); k-- > 0;)
            point(&fill, 'L', bottom[k].first, bottom[k].second);
        fill += "Z";
        for (const auto *edge : {&top, &bottom})
            for (size_t k = 0; k < edge->size(); k++)
                point(&edges, k ? 'L' : 'M', (*edge)[k].first, (*edge)[k].second);
        c = e;
    }
    o_->f("<path class=\"envelope\" fill=\"%s\" fill-opacity=\"0.3\" stroke=\"none\" d=\"", LANES[lane].ink);
    o_->s += fill + "\"";
    o_->end("path", v.whole ? title + "; per pixel column, the lowest to the highest level" : "");
    o_->f("<path fill=\"none\" stroke=\"%s\" stroke-width=\"0.8\" stroke-linejoin=\"round\" d=\"", LANES[lane].ink);
    o_->s += edges + "\"";
    o_->end("path", v.whole ? title : "");
    o_->f("</g>\n");
}

void Painter::speaker_off(const View &v)
{
    double y0 = v.lane_y[L_SOUND], h = LANES[L_SOUND].h();
    stretches(v, tl_->speaker_off, y0, h, "#000", 0.07, "DSP: speaker off");
    for (const Span &off : tl_->speaker_off.full()) {  // the words on each wide one
        double x0, x1;
        if (v.clip(off.t0, off.t1, &x0, &x1) && x1 - x0 > 70)
            o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#888\">speaker off</text>", x0 + 4, y0 + 12);
    }
}

// The console's lines in a view, each with its number where they are
// numbered.
std::vector<Mark> Painter::console(const View &v) const
{
    if (numbered_.empty())
        return marks_of(v, tl_->console);
    const std::vector<Label> &lines = tl_->console.full();
    auto r = range_of(lines, v.a, v.b);
    std::vector<Mark> ms;
    for (size_t i = r.first; i < r.second; i++)
        ms.push_back(Mark{lines[i].t, lines[i].t, 1, &numbered_[i], &numbers_[i]});
    return ms;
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
    // DOS: its services and the vectors set; the console's lines in their lane.
    double right = v.x + v.w;
    labels(v, L_DOS, 0, 1, marks_of(v, tl_->dos), LANES[L_DOS].ink, right);
    labels(v, L_CONSOLE, 0, 1, console(v), CONSOLE_INK, right, true);
    cpu(v);
    labels(v, L_PIC, 0, 1, marks_of(v, tl_->pic), LANES[L_PIC].ink,
           density(v, L_PIC, eois_, "#e0a050", "EOIs", "end of interrupt (EOI)"));
    dma(v);
    labels(v, L_DSP, 0, 3, marks_of(v, tl_->dsp), LANES[L_DSP].ink,
           density(v, L_DSP, direct_, "#7aa7dc", "direct-output bytes", "a direct-output byte"));
    labels(v, L_PIT, 0, 1, marks_of(v, tl_->pit), LANES[L_PIT].ink,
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
    // Where a close view's lane lacks events that came by too many.
    const std::pair<int, const std::vector<Hole> *> lacking[] = {
        {L_DOS, &tl_->dos.holes()},          {L_CONSOLE, &tl_->console.holes()}, {L_CPU, &tl_->cli.holes()},
        {L_CPU, &tl_->delays.holes()},       {L_CPU, &tl_->cpu_notes.holes()},   {L_PIC, &tl_->pic.holes()},
        {L_PIC, &tl_->eois.holes()},         {L_DMA, &tl_->dma.holes()},         {L_DMA, &tl_->blocks.holes()},
        {L_DSP, &tl_->dsp.holes()},          {L_DSP, &tl_->direct.holes()},      {L_PIT, &tl_->pit.holes()},
        {L_PIT, &tl_->ticks.holes()},        {L_BIOS, &tl_->bios.holes()},       {L_SOUND, &tl_->dac.holes()},
        {L_SOUND, &tl_->speaker_off.holes()}};
    for (const auto &l : lacking)
        unheld(v, l.first, *l.second);
    for (const auto &k : irqs_)
        unheld(v, L_CPU, k.second.holes());
    o_->f("</svg>\n");
    o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#aaa\"/>\n", v.x, v.y,
          v.w, h);
    o_->f("</g>\n");
}

// The key to the marks and colours: each entry a swatch drawn in a 24 by
// 10 px box at (x, y) (its format takes them as %1$ and %2$) and its words.
struct KeyEntry {
    const char *swatch, *words;
};
const KeyEntry KEY[] = {
    {"<rect x=\"%1$.1f\" y=\"%2$.1f\" width=\"24\" height=\"3\" fill=\"#d9534f\"/>",
     "CPU: interrupts off (CLI to STI); paler, off for part of a column's time"},
    {"<rect x=\"%1$.1f\" y=\"%2$.1f\" width=\"7\" height=\"10\" fill=\"#7b4fa6\"/>"
     "<rect x=\"%1$.1f\" y=\"%2$.1f\" transform=\"translate(8 0)\" width=\"7\" height=\"10\" fill=\"#b89ad6\"/>"
     "<rect x=\"%1$.1f\" y=\"%2$.1f\" transform=\"translate(16 0)\" width=\"7\" height=\"10\" fill=\"#d0458a\"/>",
     "CPU: an interrupt routine from entry to return (INT 08, INT 1C, others)"},
    {"<rect x=\"%1$.1f\" y=\"%2$.1f\" transform=\"translate(0 6)\" width=\"24\" height=\"4\" fill=\"#d9d2e4\"/>",
     "CPU, pale strip: the program waits in delay"},
    {"<rect x=\"%1$.1f\" y=\"%2$.1f\" width=\"20\" height=\"10\" rx=\"2\" fill=\"#9bd4a3\" stroke=\"#2f8f3a\" "
     "stroke-width=\"0.8\"/><path transform=\"translate(%1$.1f %2$.1f)\" d=\"M20 0l-3.5 -4h7z\" fill=\"#1d6b27\"/>",
     "DMA: a block; the triangle, its terminal count (the last byte is out, the card interrupts)"},
    {"<rect x=\"%1$.1f\" y=\"%2$.1f\" width=\"24\" height=\"10\" fill=\"#c0392b\" fill-opacity=\"0.3\" "
     "stroke=\"#c0392b\" stroke-width=\"0.8\"/>",
     "DMA: no block between two"},
    {"<rect x=\"%1$.1f\" y=\"%2$.1f\" width=\"24\" height=\"10\" fill=\"#000\" fill-opacity=\"0.07\" "
     "stroke=\"#ccc\" stroke-width=\"0.5\"/>",
     "grey band: the speaker off"},
    {"<path transform=\"translate(%1$.1f %2$.1f)\" d=\"M0 5L6 1L12 4L18 0L24 3V7L18 10L12 6L6 9L0 6Z\" "
     "fill=\"#1d1d1d\" fill-opacity=\"0.3\" stroke=\"#1d1d1d\" stroke-width=\"0.6\"/>",
     "sound: the lowest to the highest level in each pixel column"},
    {"<path transform=\"translate(%1$.1f %2$.1f)\" d=\"M2 0v10M14 6h1v4h-1zM17 2h1v8h-1zM20 4h1v6h-1z\" "
     "stroke=\"#b8661a\" stroke-width=\"1\" fill=\"#b8661a\"/>",
     "an event; bars: how many in a pixel column, against the fullest"},
    {"<rect x=\"%1$.1f\" y=\"%2$.1f\" width=\"24\" height=\"10\" fill=\"url(#unheld)\" stroke=\"#ccc\" "
     "stroke-width=\"0.5\"/>",
     "events not held one by one there: the whole run counts them"},
    {"<text x=\"%1$.1f\" y=\"%2$.1f\" transform=\"translate(4 9)\" font-size=\"10\" font-style=\"italic\" "
     "fill=\"#a0522d\">3:</text>",
     "a console line, numbered as listed under the whole run"},
    {"<path transform=\"translate(%1$.1f %2$.1f)\" d=\"M0 0v4H16v-4M8 4L8 7\" stroke=\"#3366cc\" fill=\"none\"/>"
     "<text x=\"%1$.1f\" y=\"%2$.1f\" transform=\"translate(19 10)\" font-size=\"9\" font-weight=\"bold\" "
     "fill=\"#3366cc\">A</text>",
     "the stretch of close view A"},
};

const double KEY_ROW = 15;

// The key's entries laid out in rows from (x, y), wrapping at `right`:
// the rows' count; drawn into o when given.
int key(Out *o, double x, double y, double right)
{
    double at = x;
    int rows = 1;
    if (o)
        o->f("<g class=\"key\" font-size=\"10\" fill=\"#444\">\n");
    for (const KeyEntry &k : KEY) {
        double w = 30 + text_width(k.words);
        if (at + w > right && at > x) {
            at = x;
            rows++;
        }
        if (o) {
            double top = y + (rows - 1) * KEY_ROW;
            o->f(k.swatch, at, top);
            o->f("<text x=\"%.1f\" y=\"%.1f\">", at + 30, top + 9);
            o->text(k.words);
            o->f("</text>\n");
        }
        at += w + 18;
    }
    if (o)
        o->f("</g>\n");
    return rows;
}

// The console's lines listed with their times: a row each (a line too
// long for the row goes on in the next ones, whole), in two columns where
// every line fits in one; the first and the last where there are many.
struct Listed {
    double x, dy;
    std::string text;
};
const double LIST_ROW = 13;
const size_t MAX_LISTED = 40;

std::vector<Listed> console_list(const Timeline *tl, double left, double width)
{
    // The first lines are the model's first, the last its last: each listed
    // one's number is known, also where the model let lines between go.
    const std::vector<Label> &lines = tl->console.full();
    uint64_t all = tl->console.count();
    std::vector<std::string> texts;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines.size() > MAX_LISTED && i == MAX_LISTED / 2) {
            texts.push_back("... " + count_text(all - MAX_LISTED, "line") + " more, marked in the console lane");
            i = lines.size() - MAX_LISTED / 2;
        }
        uint64_t number = i < MAX_LISTED / 2 ? i + 1 : all - (lines.size() - i) + 1;
        texts.push_back(std::to_string(number) + " · " + at_text(lines[i].t) + " · " + lines[i].text);
    }
    double col_w = (width - 24) / 2;
    bool two = true;
    for (const std::string &t : texts)
        two = two && text_width(t) <= col_w;
    std::vector<Listed> rows;
    size_t per_col = two ? (texts.size() + 1) / 2 : texts.size();
    double dy = 0;
    for (size_t i = 0; i < texts.size(); i++) {
        if (two && i == per_col)
            dy = 0;
        double x = two && i >= per_col ? left + col_w + 24 : left;
        // Cut into whole rows at characters, never inside one.
        const std::string &t = texts[i];
        for (size_t from = 0; from < t.size();) {
            size_t n = from;
            for (double w = 0; n < t.size();) {
                size_t next = n + 1;
                while (next < t.size() && ((unsigned char)t[next] & 0xC0) == 0x80)
                    next++;
                w += text_width(t.substr(n, next - n));
                if (w > width - (x - left) && n > from)
                    break;
                n = next;
            }
            rows.push_back(Listed{x, dy, t.substr(from, n - from)});
            dy += LIST_ROW;
            from = n;
            x = left + 24;  // the rest of the line, indented
        }
    }
    return rows;
}

}  // namespace

std::string timeline_svg(const Timeline *tl, simtime end, const FileSamples &file, simtime file_end,
                         const std::vector<Window> &wins)
{
    size_t nb = tl->blocks.count();

    Out o;
    double lh = lanes_height();
    double view_h = lh + 62;
    double half_w = (WIDTH - 3 * MARGIN) / 2;
    size_t rows = (wins.size() + 1) / 2;
    int key_rows = key(nullptr, MARGIN, 0, WIDTH - MARGIN);
    double top = 84 + key_rows * KEY_ROW + 8;
    std::vector<Listed> listed = console_list(tl, MARGIN + 8, WIDTH - 2 * MARGIN - 8);
    double list_top = top + lh + 70, list_h = 0;
    for (const Listed &l : listed)
        list_h = std::max(list_h, l.dy + LIST_ROW);
    double close_top = listed.empty() ? top + view_h + 26 : list_top + list_h + 30;
    double total_h = close_top + rows * view_h + 10;
    o.f("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    o.f("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
        "font-family=\"DejaVu Sans, Verdana, sans-serif\">\n",
        WIDTH, total_h, WIDTH, total_h);
    o.f("<defs><pattern id=\"unheld\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
        "<path d=\"M0 6L6 0\" stroke=\"#bbb\" stroke-width=\"1\"/></pattern></defs>\n");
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
    // The rate the card plays beside the file's.
    std::string rate;
    if (tl->sound_rate && file.rate) {
        char r[200];
        double off = 100.0 * ((double)tl->sound_rate - file.rate) / file.rate;
        snprintf(r, sizeof r, "The card plays %u Hz (%s) against the file's %u Hz: %+.2f %%.", tl->sound_rate,
                 tl->sound_by_timer ? "the timer: the PIT's channel 0" : "the DSP's time constant", file.rate, off);
        rate = r;
    } else if (tl->sound_rate) {
        rate = "The card plays " + std::to_string(tl->sound_rate) + " Hz; the file's rate is not known.";
    } else {
        rate = "The card played nothing.";
    }
    o.f("<text x=\"%.0f\" y=\"62\" font-size=\"12\" font-weight=\"bold\" fill=\"#333\">", MARGIN);
    o.text(rate);
    o.f("</text>\n");
    key(&o, MARGIN, 74, WIDTH - MARGIN);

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
    // and the view's letter, moved right where letters would meet, and
    // back left where they would pass the picture's edge.
    std::vector<double> letters(wins.size());
    for (size_t i = 0; i < wins.size(); i++) {
        double mid = (whole.px(wins[i].a) + std::max(whole.px(wins[i].a) + 1.5, whole.px(wins[i].b))) / 2;
        letters[i] = i ? std::max(mid, letters[i - 1] + 12) : mid;
    }
    for (size_t i = wins.size(); i-- > 0;)
        letters[i] = std::min(letters[i], i + 1 < wins.size() ? letters[i + 1] - 12 : WIDTH - MARGIN / 2 - 4);
    for (size_t i = 0; i < wins.size(); i++) {
        double x0 = whole.px(wins[i].a), x1 = std::max(x0 + 1.5, whole.px(wins[i].b));
        double y = whole.y + lh + 22;
        double lx = letters[i];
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
    if (!listed.empty()) {
        o.f("<text x=\"%.0f\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\" fill=\"#222\">The console's lines, "
            "at the times DOS got them</text>\n",
            MARGIN + 4, list_top - 6);
        o.f("<g class=\"console-list\" font-size=\"10\" fill=\"%s\">", CONSOLE_INK);
        for (const Listed &l : listed) {
            o.f("<text x=\"%.1f\" y=\"%.1f\">", l.x, list_top + l.dy + 10);
            o.text(l.text);
            o.f("</text>");
        }
        o.f("</g>\n");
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
