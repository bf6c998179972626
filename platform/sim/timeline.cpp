// The run's picture (see timeline.h). Events are kept compactly while the
// machine runs; the picture is laid out once at the end, when the time range
// is known. Where more events fall in a view than it has pixels, a lane
// draws their density per pixel column instead of each one, so that even a
// run of minutes with hundreds of thousands of timer ticks stays small.
#include "timeline.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine.h"

namespace {

struct Label {
    simtime t;
    std::string text;
};

struct Span {
    simtime t0, t1;
    uint8_t vector;
    bool from_pic;
    uint8_t depth;  // nesting: 0 for one taken from the foreground
};

struct Block {
    simtime t0, t1;  // t1 < 0 while it plays
    uint32_t bytes, addr, rate;
};

struct Level {
    simtime t;
    uint8_t v;
};

// A run of the BIOS's clock routine: taken from the PIC, or called by the
// program's own timer routine (chained).
struct BiosTick {
    simtime t;
    bool chained;
};

}  // namespace

struct Timeline {
    std::vector<Label> dos, console, vectors, cpu_notes, pic, dma, dsp, pit;
    std::vector<Span> irqs, open, cli, delays;
    std::vector<simtime> eois, direct;
    std::vector<BiosTick> bios;
    std::vector<Block> blocks;
    std::vector<Level> dac;
    std::vector<std::pair<simtime, bool>> speaker;
    simtime cli_since = -1;
    simtime last = 0;
    std::string file;
};

Timeline *timeline_open() { return new Timeline(); }
void timeline_close(Timeline *tl) { delete tl; }

void timeline_dac(Timeline *tl, simtime t, uint8_t v) { tl->dac.push_back(Level{t, v}); }
void timeline_speaker(Timeline *tl, simtime t, bool on) { tl->speaker.push_back({t, on}); }

namespace {

bool starts(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

unsigned field(const char *text, const char *name)
{
    const char *p = strstr(text, name);
    return p ? (unsigned)strtoul(p + strlen(name), nullptr, 10) : 0;
}

bool is_bios_timer(const Machine *m, farptr a)
{
    for (const Routine &r : m->routines)
        if (r.addr.seg == a.seg && r.addr.off == a.off)
            return r.kind == ROUTINE_BIOS_TIMER;
    return false;
}

void end_block(Timeline *tl, simtime t)
{
    if (!tl->blocks.empty() && tl->blocks.back().t1 < 0)
        tl->blocks.back().t1 = t;
}

// The words of a port's describe function without the chip's name.
std::string words_of(const Machine *m, uint16_t port, uint8_t v, const char *chip)
{
    char buf[96];
    describe_port(m, true, port, v, buf, sizeof buf);
    const char *p = buf;
    if (starts(p, chip))
        p += strlen(chip);
    return p;
}

// A DSP note with its keyword in words: "RATE tc=a6 11111Hz" becomes
// "time constant: tc=a6 11111Hz".
std::string dsp_words(const char *note)
{
    static const struct {
        const char *keyword, *words;
    } WORDS[] = {
        {"RATE ", "time constant: "},          {"DMA-START ", "8-bit DMA output: "},
        {"BLOCK-END ", "block played, IRQ: "}, {"DIRECT-OUT ", "direct output: "},
        {"SPEAKER ", "speaker "},              {"DMA-HALT", "halt DMA"},
        {"DMA-CONTINUE", "continue DMA"},      {"RESET ", "reset: "},
    };
    for (const auto &w : WORDS)
        if (starts(note, w.keyword))
            return w.words + std::string(note + strlen(w.keyword));
    return note;
}

void note_event(Timeline *tl, const Machine *m, simtime t, const char *text)
{
    if (starts(text, "DOS ")) {
        tl->dos.push_back(Label{t, text + 4});
        if (starts(text, "DOS OPEN "))
            rec_unquoted(text + 9, &tl->file);
    } else if (starts(text, "DSP ")) {
        if (starts(text, "DSP DMA-START")) {
            end_block(tl, t);  // a block it replaces ends here
            tl->blocks.push_back(
                Block{t, -1, field(text, "bytes="), dma_start_address(&m->dma, 1), field(text, "rate=")});
        } else if (starts(text, "DSP BLOCK-END") || (starts(text, "DSP RESET") && strstr(text, "dma-stopped"))) {
            end_block(tl, t);
        }
        if (starts(text, "DSP BLOCK-END") && !strstr(text, "FAULT")) {
            // The card's request at the PIC, and whether its mask lets it through.
            int irq = m->cfg.sb_irq;
            bool masked = m->pic.imr & (1u << irq);
            tl->pic.push_back(Label{t, "IRQ " + std::to_string(irq) + " request" +
                                           (masked ? ": masked, not taken" : "")});
        }
        tl->dsp.push_back(Label{t, dsp_words(text + 4)});
    } else if (starts(text, "DMA ")) {
        tl->dma.push_back(Label{t, text + 4});
    } else if (starts(text, "PIT ")) {
        tl->pit.push_back(Label{t, text + 4});
    } else if (starts(text, "DELAY ")) {
        tl->delays.push_back(Span{t, t + (simtime)field(text, "DELAY ") * 1000000, 0, false, 0});
    } else if (starts(text, "UNEXPECTED IRQ")) {
        tl->pic.push_back(Label{t, text});
    } else if (starts(text, "BREAK-HANDLER")) {
        tl->dos.push_back(Label{t, text});
    } else {
        tl->cpu_notes.push_back(Label{t, text});  // EXIT, FAULT, BREAK
    }
}

}  // namespace

void timeline_event(Timeline *tl, const Machine *m, simtime t, const SimEvent &e)
{
    tl->last = std::max(tl->last, t);
    switch (e.kind) {
    case EV_INT:
        tl->open.push_back(Span{t, -1, e.value, e.from_pic, (uint8_t)tl->open.size()});
        if (e.value == 8 && is_bios_timer(m, e.addr))
            tl->bios.push_back(BiosTick{t, false});
        break;
    case EV_IRET:
        if (!tl->open.empty()) {
            Span s = tl->open.back();
            tl->open.pop_back();
            s.t1 = t;
            tl->irqs.push_back(s);
        }
        break;
    case EV_CALL:
        if (is_bios_timer(m, e.addr))
            tl->bios.push_back(BiosTick{t, true});
        break;
    case EV_CLI:
        if (tl->cli_since < 0)
            tl->cli_since = t;
        break;
    case EV_STI:
        if (tl->cli_since >= 0)
            tl->cli.push_back(Span{tl->cli_since, t, 0, false, 0});
        tl->cli_since = -1;
        break;
    case EV_VECTOR: {
        char text[48];
        snprintf(text, sizeof text, "vector %02X = %04X:%04X", e.value, e.addr.seg, e.addr.off);
        tl->vectors.push_back(Label{t, text});
        break;
    }
    case EV_OUT: {
        PortOwner owner = sim_port_owner(m, e.port);
        if (owner == OWNER_PIC) {
            if (e.port == 0x20 && !(e.value & 0x18) && (e.value >> 5) & 1)
                tl->eois.push_back(t);
            else
                tl->pic.push_back(Label{t, words_of(m, e.port, e.value, "PIC ")});
        } else if (owner == OWNER_PIT) {
            tl->pit.push_back(Label{t, words_of(m, e.port, e.value, "PIT ")});
        } else if (owner == OWNER_DMA) {
            tl->dma.push_back(Label{t, words_of(m, e.port, e.value, "DMA ")});
        } else if (owner == OWNER_SB && e.port == m->sb->base + 0xC && m->sb->have < m->sb->need &&
                   m->sb->cmd == 0x10) {
            tl->direct.push_back(t);
        }
        break;
    }
    case EV_NOTE:
        note_event(tl, m, t, e.text);
        break;
    case EV_CONSOLE: {
        // A line of text (the recorder hands whole lines), without its break.
        std::string s(e.text, e.len);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        if (!s.empty())
            tl->console.push_back(Label{t, (e.handle == 2 ? "stderr \"" : "\"") + s + "\""});
        break;
    }
    case EV_IN:
        break;
    }
}

// ---- drawing ------------------------------------------------------------------

namespace {

const double WIDTH = 1600;
const double LABEL_W = 96;     // lane names
const double MARGIN = 16;
const double ROW_H = 12;       // a row of 10 px labels
const double CHAR_W = 5.9;     // of those labels, for laying them out
const size_t MAX_BOUNDARY_VIEWS = 16;

// A lane: rows of labels above a band of marks.
struct Lane {
    const char *name;
    int rows;
    double band;
    const char *fill, *ink;
    double h() const { return 4 + rows * ROW_H + band; }
};

enum { L_DOS, L_CPU, L_PIC, L_DMA, L_DSP, L_PIT, L_BIOS, L_SOUND, L_FILE, L_COUNT };
const Lane LANES[L_COUNT] = {
    {"DOS", 2, 0, "#f2f5f9", "#3d5a7a"},      {"CPU", 1, 16, "#f6f2fa", "#7b4fa6"},
    {"PIC", 1, 8, "#fbf5ee", "#b8661a"},      {"DMA ch 1", 1, 18, "#eff7ef", "#2f8f3a"},
    {"DSP", 3, 8, "#edf3fb", "#2c6db5"},      {"PIT", 1, 8, "#f8f4ef", "#8a6338"},
    {"BIOS", 1, 8, "#edf7f6", "#1f8a80"},     {"sound (DAC)", 0, 58, "#f6f6f6", "#1d1d1d"},
    {"file samples", 0, 58, "#f6f6f6", "#7a7a7a"},
};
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
            case '&': s += "&amp;"; break;
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            case '"': s += "&quot;"; break;
            case '\t': case '\n': case '\r': s += ' '; break;
            default: s.append(t, i, n);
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
    if (size >= 1000000000) unit = "s", div = 1e9;
    else if (size >= 1000000) unit = "ms", div = 1e6;
    else if (size >= 1000) unit = "µs", div = 1e3;
    else unit = "ns", div = 1;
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
    if (d < 1000) snprintf(buf, sizeof buf, "%lld ns", (long long)d);
    else if (d < 1000000) snprintf(buf, sizeof buf, "%.3g µs", (double)d / 1e3);
    else if (d < 1000000000) snprintf(buf, sizeof buf, "%.3g ms", (double)d / 1e6);
    else snprintf(buf, sizeof buf, "%.3g s", (double)d / 1e9);
    return buf;
}

// "1 DMA block", "3 DMA blocks".
std::string count_text(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

long long us(simtime t) { return (long long)(t / 1000); }

struct View {
    simtime a, b;       // time shown
    double x, y, w;     // plot area (lanes start at y)
    bool whole;         // the whole run: carries the attributes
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

simtime time_of(simtime t) { return t; }
template <class T> simtime time_of(const T &e) { return e.t; }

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

class Painter {
public:
    // What every view draws the same, made once: tl's interrupt routines
    // are in order of entry, so the ticks taken from them are in time order.
    Painter(const Timeline *tl, const std::vector<Level> &file, simtime file_end, Out *o)
        : tl_(tl), file_(file), file_end_(file_end), o_(o), dos_(tl->dos)
    {
        dos_.insert(dos_.end(), tl->vectors.begin(), tl->vectors.end());
        sort_by_time(&dos_);
        for (const Span &s : tl->irqs)
            if (s.vector == 8 && s.from_pic)
                ticks_.push_back(s.t0);
    }
    void view(const View &v, const std::string &title);

private:
    const Timeline *tl_;
    const std::vector<Level> &file_;  // the file's samples as the card should play them
    simtime file_end_;
    Out *o_;
    std::vector<Label> dos_;      // DOS's services and the vectors set
    std::vector<simtime> ticks_;  // of channel 0: INT 08 taken from the PIC

    void axis(const View &v);
    void labels(const View &v, int lane, int row, int rows, const std::vector<Label> &ls, const char *ink,
                double right, bool italic = false);
    double density(const View &v, int lane, const std::vector<simtime> &ts, const char *ink, const char *what);
    void cpu(const View &v);
    void dma(const View &v);
    void bios(const View &v);
    void sound(const View &v, int lane, const std::vector<Level> &levels, simtime until, const char *cls);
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
        o_->f("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000\" stroke-opacity=\"0.1\"/>", x,
              top, x, bottom + 4);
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
            o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"1\" height=\"%.1f\" fill-opacity=\"0.7\"/>", x, y0, y1 - y0);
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
double Painter::density(const View &v, int lane, const std::vector<simtime> &ts, const char *ink, const char *what)
{
    double y0 = v.band_y(lane), h = LANES[lane].band;
    auto r = range_of(ts, v.a, v.b);
    size_t n = r.second - r.first;
    if (n == 0)
        return v.x + v.w;
    if (n <= (size_t)(v.w / 3)) {
        o_->f("<path stroke=\"%s\" stroke-width=\"1\" d=\"", ink);
        for (size_t i = r.first; i < r.second; i++)
            o_->f("M%.1f %.1fv%.1f", v.px(ts[i]), y0, h);
        o_->f("\"/>\n");
        return v.x + v.w;
    }
    std::vector<uint32_t> count((size_t)v.w + 1, 0);
    for (size_t i = r.first; i < r.second; i++)
        count[v.column(ts[i])]++;
    o_->f("<path fill=\"%s\" d=\"", ink);
    bars(count, h, [&](size_t c, double bh) { o_->f("M%.0f %.1fh1v%.1fh-1z", v.x + (double)c, y0 + h - bh, bh); });
    o_->f("\"/>\n");
    char buf[96];
    double per_s = (double)(n - 1) * 1e9 / (double)std::max<simtime>(1, ts[r.second - 1] - ts[r.first]);
    snprintf(buf, sizeof buf, "%zu %s, %.0f a second", n, what, per_s);
    double x = v.x + v.w - 4 - (double)strlen(buf) * CHAR_W;
    o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"%s\">", x, v.row_y(lane, 1) - 2.5, ink);
    o_->text(buf);
    o_->f("</text>\n");
    return x - 6;
}

const char *vector_ink(uint8_t v)
{
    switch (v) {
    case 0x08: return "#7b4fa6";
    case 0x1C: return "#b89ad6";
    default: return "#d0458a";
    }
}

void Painter::cpu(const View &v)
{
    double y0 = v.band_y(L_CPU), h = LANES[L_CPU].band;
    double x0, x1;
    // The foreground's waits under the band, the stretches with interrupts
    // off over it.
    for (const Span &s : tl_->delays)
        if (v.clip(s.t0, s.t1, &x0, &x1))
            o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"4\" fill=\"#d9d2e4\"/>", x0, y0 + h - 4,
                  std::max(0.8, x1 - x0));
    // More stretches than pixels (a program that masks interrupts around
    // every read of the timer): those that touch one pixel apart are drawn
    // as one.
    size_t shown = 0;
    for (const Span &s : tl_->cli)
        shown += v.meets(s.t0, s.t1);
    bool merge = shown > (size_t)v.w;
    double run0 = 0, run1 = -1;
    for (const Span &s : tl_->cli) {
        if (!v.clip(s.t0, s.t1, &x0, &x1))
            continue;
        if (merge && run1 >= 0 && x0 <= run1 + 1) {
            run1 = std::max(run1, x1);
            continue;
        }
        if (run1 >= 0)
            o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"3\" fill=\"#d9534f\"/>", run0, y0,
                  std::max(0.8, run1 - run0));
        run0 = x0;
        run1 = x1;
    }
    if (run1 >= 0)
        o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"3\" fill=\"#d9534f\"/>", run0, y0,
              std::max(0.8, run1 - run0));
    o_->f("\n");
    // Interrupt routines, per vector: one by one, or per pixel column.
    std::vector<uint8_t> vectors;
    for (const Span &s : tl_->irqs)
        if (std::find(vectors.begin(), vectors.end(), s.vector) == vectors.end())
            vectors.push_back(s.vector);
    std::vector<Label> names;  // of routines wide enough to name, in close views
    for (uint8_t vec : vectors) {
        std::vector<const Span *> in;
        for (const Span &s : tl_->irqs)
            if (s.vector == vec && v.meets(s.t0, s.t1))
                in.push_back(&s);
        if (in.empty())
            continue;
        const char *ink = vector_ink(vec);
        if (in.size() <= (size_t)(v.w / 2)) {
            for (const Span *s : in) {
                double a = v.px(s->t0), b = v.px(s->t1);
                double top = y0 + 4 + 3 * s->depth;
                o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\"", a, top,
                      std::max(1.0, b - a), h - 8 - 3 * s->depth, ink);
                if (v.whole)
                    o_->f(" class=\"irq\" data-vector=\"%02X\" data-at-us=\"%lld\" data-end-us=\"%lld\"", vec,
                          us(s->t0), us(s->t1));
                o_->f("/>");
                if (!v.whole) {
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
        size_t cols = (size_t)v.w;
        std::vector<uint32_t> count(cols + 1, 0);
        std::vector<simtime> first(cols + 1, SIM_NEVER), last(cols + 1, 0);
        for (const Span *s : in) {
            size_t c = v.column(s->t0);
            count[c]++;
            first[c] = std::min(first[c], s->t0);
            last[c] = std::max(last[c], s->t0);
        }
        bars(count, h - 8, [&](size_t c, double bh) {
            o_->f("<rect class=\"irq-run\" data-vector=\"%02X\" data-count=\"%u\" data-begin-us=\"%lld\" "
                  "data-end-us=\"%lld\" x=\"%.0f\" y=\"%.1f\" width=\"1\" height=\"%.1f\" fill=\"%s\"/>\n",
                  vec, count[c], us(first[c]), us(last[c]), v.x + (double)c, y0 + h - 4 - bh, bh, ink);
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
                o_->f("/>\n");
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
        o_->f("/>\n");
        char text[96];
        snprintf(text, sizeof text, "block %zu: %s from %05X (page %X) at %u Hz", i + 1,
                 count_text(b.bytes, "byte").c_str(), b.addr, b.addr >> 16, b.rate);
        double left = std::max(x0, v.x) + 4, room = std::min(x1, v.x + v.w) - left - 4;
        if (room > 50) {
            std::string t = text;
            if ((double)t.size() * CHAR_W > room)
                t = t.substr(0, (size_t)(room / CHAR_W) - 1) + "…";
            o_->f("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#134d1b\">", left, y0 + h / 2 + 3.5);
            o_->text(t);
            o_->f("</text>\n");
        }
        if (b.t1 >= 0 && v.in(b.t1))  // terminal count: the last byte is out, the card interrupts
            o_->f("<path d=\"M%.1f %.1fl-3.5 -4h7z\" fill=\"#1d6b27\"><title>terminal count</title></path>\n",
                  v.px(b.t1), y0);
    }
    sort_by_time(&texts);
    labels(v, L_DMA, 0, 1, texts, "#1d6b27", v.x + v.w);
}

void Painter::bios(const View &v)
{
    double y0 = v.band_y(L_BIOS), h = LANES[L_BIOS].band;
    auto r = range_of(tl_->bios, v.a, v.b);
    o_->f("<g fill=\"%s\">", LANES[L_BIOS].ink);
    std::vector<Label> texts;
    double last_text = -1e9;
    for (size_t i = r.first; i < r.second; i++) {
        const BiosTick &k = tl_->bios[i];
        double x = v.px(k.t);
        o_->f("<rect x=\"%.2f\" y=\"%.1f\" width=\"1\" height=\"%.1f\"", x, y0, h);
        if (v.whole)
            o_->f(" class=\"bios-tick\" data-at-us=\"%lld\" data-n=\"%zu\"", us(k.t), i + 1);
        o_->f("/>");
        if (x - last_text > 90) {
            texts.push_back(
                Label{k.t, "tick " + std::to_string(i + 1) + (k.chained && !v.whole ? ", called by the program" : "")});
            last_text = x;
        }
    }
    o_->f("</g>\n");
    labels(v, L_BIOS, 0, 1, texts, LANES[L_BIOS].ink, v.x + v.w);
}

// A level held from each point to the next until `until`: steps where
// there are few, the range per pixel column where there are many.
void Painter::sound(const View &v, int lane, const std::vector<Level> &levels, simtime until, const char *cls)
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
    auto after_a = std::upper_bound(levels.begin(), levels.end(), v.a,
                                    [](simtime t, const Level &e) { return t < e.t; });
    size_t from = (size_t)(after_a - levels.begin());
    if (from > 0)
        from--;
    size_t to = range_of(levels, v.a, v.b).second;
    if (from >= to || levels[from].t > v.b || until <= v.a) {
        o_->f("</g>\n");
        return;
    }
    o_->f("<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.1\" d=\"", LANES[lane].ink);
    if (to - from <= (size_t)v.w) {
        for (size_t i = from; i < to; i++) {
            double x = std::max(v.x, v.px(levels[i].t));
            o_->f(i == from ? "M%.2f %.1f" : "H%.2fV%.1f", x, yv(levels[i].v));
        }
        o_->f("H%.2f\"/></g>\n", v.px(std::min(v.b, until)));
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
        while (i < to && levels[i].t < c1) {
            held = levels[i].v;
            lo = lo < 0 ? held : std::min(lo, held);
            hi = std::max(hi, held);
            i++;
        }
        if (hi >= 0)
            o_->f("M%.1f %.1fV%.1f", v.x + (double)c + 0.5, yv(hi) - 0.5, yv(lo) + 0.5);
    }
    o_->f("\"/></g>\n");
}

void Painter::speaker_off(const View &v)
{
    double y0 = v.lane_y[L_SOUND], h = LANES[L_SOUND].h();
    auto shade = [&](simtime t0, simtime t1) {
        double x0, x1;
        if (!v.clip(t0, t1, &x0, &x1) || x1 - x0 < 0.5)
            return;
        o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#000\" fill-opacity=\"0.07\"/>", x0,
              y0, x1 - x0, h);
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
    labels(v, L_PIC, 0, 1, tl_->pic, LANES[L_PIC].ink, density(v, L_PIC, tl_->eois, "#e0a050", "EOIs"));
    dma(v);
    labels(v, L_DSP, 0, 3, tl_->dsp, LANES[L_DSP].ink,
           density(v, L_DSP, tl_->direct, "#7aa7dc", "direct-output bytes"));
    labels(v, L_PIT, 0, 1, tl_->pit, LANES[L_PIT].ink, density(v, L_PIT, ticks_, "#b08a5a", "ticks of channel 0"));
    bios(v);
    speaker_off(v);
    sound(v, L_SOUND, tl_->dac, tl_->last, "sound");
    sound(v, L_FILE, file_, file_end_, "file-samples");
    o_->f("</svg>\n");
    o_->f("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#aaa\"/>\n", v.x, v.y,
          v.w, h);
    o_->f("</g>\n");
}

// The file's 8-bit mono samples at its rate from the first byte on the DAC:
// the sound as the card should play it. Empty for a file that is not one.
std::vector<Level> file_samples(const std::string &path, simtime from, uint32_t *rate)
{
    std::vector<Level> out;
    *rate = 0;
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t h[44];
    if (fread(h, 1, 44, f) == 44 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WAVE", 4) == 0 &&
        h[22] == 1 && h[34] == 8) {
        *rate = h[24] | h[25] << 8 | h[26] << 16 | (uint32_t)h[27] << 24;
        uint32_t len = h[40] | h[41] << 8 | h[42] << 16 | (uint32_t)h[43] << 24;
        std::vector<uint8_t> data(len);
        data.resize(fread(data.data(), 1, len, f));
        if (*rate > 0)
            for (size_t i = 0; i < data.size(); i++)
                out.push_back(Level{from + (simtime)((double)i * 1e9 / *rate), data[i]});
    }
    fclose(f);
    return out;
}

struct Window {
    simtime a, b;
    std::string title;
};

}  // namespace

void timeline_write(Timeline *tl, const Machine *m, const std::string &path)
{
    tl->last = std::max(tl->last, m->now);
    for (Span &s : tl->open) {  // routines the program left by exit
        s.t1 = tl->last;
        tl->irqs.push_back(s);
    }
    tl->open.clear();
    std::sort(tl->irqs.begin(), tl->irqs.end(), [](const Span &p, const Span &q) { return p.t0 < q.t0; });
    end_block(tl, tl->last);
    simtime end = tl->last > 0 ? tl->last : 1;
    simtime first_sound = tl->dac.empty() ? -1 : tl->dac.front().t;
    simtime last_sound = tl->dac.empty() ? -1 : tl->dac.back().t;
    uint32_t rate = 0;
    std::vector<Level> file = file_samples(tl->file, first_sound < 0 ? 0 : first_sound, &rate);
    // The time a sample lasts, for the close views' spans.
    simtime period = rate ? (simtime)(1e9 / rate) : 100000;
    simtime file_end = file.empty() ? 0 : file.back().t + period;

    std::vector<Window> wins;
    simtime last_read = -1;
    for (const Label &l : tl->dos)
        if (starts(l.text.c_str(), "READ") && (first_sound < 0 || l.t < first_sound))
            last_read = l.t;
    if (last_read > 0)
        wins.push_back(Window{0, last_read + last_read / 8 + 20000, "the loading: DOS opens and reads the file"});
    if (first_sound >= 0) {
        simtime a = first_sound - 50000;
        for (const auto &sp : tl->speaker)  // from the speaker going on, if just before
            if (sp.second && sp.first <= first_sound && first_sound - sp.first < 5000000)
                a = sp.first - 2000;
        wins.push_back(Window{a, first_sound + std::max(first_sound - a, 8 * period), "the start of the sound"});
    }
    size_t nb = tl->blocks.size();
    for (size_t i = 0; i + 1 < nb && i < MAX_BOUNDARY_VIEWS; i++) {
        simtime e = tl->blocks[i].t1, s = tl->blocks[i + 1].t0;
        simtime pad = std::max(2 * (s - e), 3 * period);
        char t[80];
        snprintf(t, sizeof t, "block %zu ends, block %zu starts", i + 1, i + 2);
        wins.push_back(Window{e - pad, s + pad, t});
    }
    if (nb > MAX_BOUNDARY_VIEWS + 1)
        wins.back().title += " (later boundaries are in the whole run only)";
    if (nb == 0) {
        for (const BiosTick &k : tl->bios) {
            if (k.chained) {
                wins.push_back(Window{k.t - 4 * period, k.t + 4 * period, "a timer tick that calls the BIOS clock"});
                break;
            }
        }
    }
    if (nb > 0 && tl->blocks.back().t1 >= 0) {
        simtime e = tl->blocks.back().t1;
        wins.push_back(Window{e - 3 * period, e + 3 * period + 60000, "the last block ends"});
    } else if (last_sound >= 0) {
        wins.push_back(Window{last_sound - 6 * period, last_sound + 3 * period, "the last sample"});
    }
    wins.push_back(Window{std::max<simtime>(0, std::max(last_sound - 2 * period, end - 30000000)), end,
                          "the end: what the program puts back"});
    for (Window &w : wins) {
        w.a = std::max<simtime>(0, w.a);
        w.b = std::min(end, std::max(w.b, w.a + 1000));
    }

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
    char head[256];
    snprintf(head, sizeof head, "The simulated PC's run: %s%s, %s, exit status %d", tl->file.empty() ? "" : tl->file.c_str(),
             tl->file.empty() ? "no file" : "", length_text(end).c_str(), m->exit_status);
    o.text(head);
    o.f("</text>\n<text x=\"%.0f\" y=\"44\" font-size=\"11\" fill=\"#555\">", MARGIN);
    snprintf(head, sizeof head,
             "Sound Blaster at %03X, IRQ %d, DMA 1, DSP %s; %s, %s, %s. Times since power-on.",
             m->cfg.sb_base, m->cfg.sb_irq, m->sb ? sb_version_text(m->sb.get()).s : "none",
             count_text(nb, "DMA block").c_str(), count_text(tl->irqs.size(), "interrupt").c_str(),
             count_text(tl->bios.size(), "BIOS tick").c_str());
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
            "%.1f\"/></g>",
            x0, y, x1, (x0 + x1) / 2, y + 4, lx, y + 8);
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
                            length_text(v.b - v.a) + " from " + time_text(v.a, std::max<simtime>(1, (v.b - v.a) / 100));
        p.view(v, title);
    }
    o.f("</svg>\n");

    FILE *f = out_file_open(path, "timeline");
    if (f && (fwrite(o.s.data(), 1, o.s.size(), f) != o.s.size() || fclose(f) != 0))
        fprintf(stderr, "pcsim: cannot write the timeline file %s: %s\n", path.c_str(), strerror(errno));
}
