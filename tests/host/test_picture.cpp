// The run's picture as its readers get it: every event of the whole run
// named on hover, and the file drawn by a browser (Debian's headless
// Chromium) without a parse error and not blank.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../common/run_process.h"
#include "timeline_model.h"
#include "timeline_svg.h"
#include "timeline_views.h"

namespace {

// The picture of a run of three DMA blocks, made by build/wav in dir.
std::string picture(const std::string &dir)
{
    ProcessResult made = run_mkwav(MKWAV_EXE, dir + "/song.wav", "len=65800 rate=22050 chirp=200:2000 amp=90");
    EXPECT_EQ(made.status, 0) << made.err;
    ProcessResult r =
        run_process(WAV_EXE, {"song.wav"},
                    {"BLASTER=A220 I5", "PCSIM_AUDIO=none", "PCSIM_HEAP=1FF0", "PCSIM_TIMELINE=t.svg"}, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir + "/t.svg");
}

TEST(Picture, EveryEventOfTheWholeRunHasATitle)
{
    TempDir tmp{"wavpic"};
    std::string svg = picture(tmp.path);
    // The whole run's plot: the first view's inner drawing area.
    size_t from = svg.find("overflow=\"hidden\">");
    ASSERT_NE(from, std::string::npos);
    size_t to = svg.find("</svg>", from);
    std::string plot = svg.substr(from, to - from);
    size_t events = 0;
    for (const char *tag : {"<rect ", "<path "}) {
        for (size_t at = plot.find(tag); at != std::string::npos; at = plot.find(tag, at + 1)) {
            size_t end = plot.find('>', at);
            std::string element = plot.substr(at, end + 1 - at);
            bool titled = element[element.size() - 2] != '/' && plot.compare(end + 1, 7, "<title>") == 0;
            EXPECT_TRUE(titled) << element;
            events++;
        }
    }
    EXPECT_GT(events, 100u);
    for (const char *title :
         {"<title>DMA block 2: 65536 bytes from 20000 (page 2) at 22222 Hz, from ", "<title>CPU: INT 0D (IRQ) from ",
          "<title>DMA: no block from ", ", BIOS: clock tick 1<", "<title>sound (DAC): 65800 bytes on the DAC from ",
          "<title>file samples: 65800 samples read from the file, at 22050 Hz from "})
        EXPECT_NE(plot.find(title), std::string::npos) << title;
}

TEST(Picture, HasAKeyTheCardsRateAndNoLabelCutShort)
{
    TempDir tmp{"wavkey"};
    std::string svg = picture(tmp.path);
    size_t key = svg.find("<g class=\"key\"");
    ASSERT_NE(key, std::string::npos);
    std::string k = svg.substr(key, svg.find("</g>", key) - key);
    for (const char *meaning : {">CPU: interrupts off", ">grey band: the speaker off<",
                                "the triangle, its terminal count", ">CPU, pale strip: the program waits in delay<"})
        EXPECT_NE(k.find(meaning), std::string::npos) << meaning;
    EXPECT_NE(svg.find(">The card plays 22222 Hz (the DSP's time constant) against the file's 22050 Hz: +0.78 %.<"),
              std::string::npos);
    // A text is whole or not drawn: none ends in an ellipsis.
    EXPECT_EQ(svg.find("…<"), std::string::npos);
}

// The text of the d attribute of the first path of class `cls` after `from`.
std::string path_of(const std::string &svg, const char *cls, size_t from = 0)
{
    size_t at = svg.find(std::string("class=\"") + cls + "\"", from);
    size_t d = svg.find(" d=\"", at);
    if (at == std::string::npos || d == std::string::npos)
        return "";
    return svg.substr(d + 4, svg.find('"', d + 4) - d - 4);
}

// The points of a path of M and L commands.
std::vector<std::pair<double, double>> points_of(const std::string &d)
{
    std::vector<std::pair<double, double>> ps;
    for (size_t at = d.find_first_of("ML"); at != std::string::npos; at = d.find_first_of("ML", at + 1)) {
        double x, y;
        if (sscanf(d.c_str() + at + 1, "%lf %lf", &x, &y) == 2)
            ps.push_back({x, y});
    }
    return ps;
}

TEST(Picture, SoundIsTheEnvelopeOfItsLevels)
{
    // 0.4 s of bytes on the DAC, one a µs: 40h and C0h by turns, then 80h.
    Timeline tl;
    for (simtime i = 0; i < 400000; i++)
        timeline_event(&tl, ev(1000000 + i * 1000, EvDAC{(uint8_t)(i < 200000 ? (i % 2 ? 0xC0 : 0x40) : 0x80)}));
    tl.last = 401000000;
    timeline_finish(&tl);
    ASSERT_FALSE(tl.dac.complete()) << "the whole run drawn from the bins";
    std::string svg = timeline_svg(&tl, tl.last, timeline_file_samples(&tl, 0), 0, {});
    std::vector<std::pair<double, double>> ps = points_of(path_of(svg, "envelope", svg.find("class=\"sound\"")));
    ASSERT_GT(ps.size(), 100u);
    double left = ps[0].first, right = left;
    for (const auto &p : ps)
        right = std::max(right, p.first);
    // Far from the change, each half's edges: the extremes of its levels.
    std::set<double> first, second;
    for (const auto &p : ps) {
        double at = (p.first - left) / (right - left);
        if (at > 0.05 && at < 0.45)
            first.insert(p.second);
        if (at > 0.55 && at < 0.95)
            second.insert(p.second);
    }
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    double top = *first.begin(), bottom = *first.rbegin(), mid = (*second.begin() + *second.rbegin()) / 2;
    EXPECT_NEAR(*second.rbegin() - *second.begin(), 1.0, 0.01) << "a flat level a pixel high";
    EXPECT_NEAR((top + bottom) / 2, mid, 0.11) << "40h and C0h either side of 80h";
    EXPECT_NEAR((bottom - top - 1) / (mid - top - 0.5), 2.0, 0.02);
}

// Interrupts off by the hundred thousand, 10 % of the time and then 90 %:
// merged per pixel column in the whole run, each as pale as the share it
// covers, which its title gives.
TEST(Picture, MergedStretchesShowTheShareOfTimeTheyCover)
{
    Timeline tl;
    for (simtime i = 0; i < 200000; i++) {
        simtime t = 1000000 + i * 10000, off = i < 100000 ? 1000 : 9000;
        timeline_event(&tl, ev(t, EvIFLAG{false}));
        timeline_event(&tl, ev(t + off, EvIFLAG{true}));
    }
    tl.last = 1000000 + 200000 * 10000;
    timeline_finish(&tl);
    std::string svg = timeline_svg(&tl, tl.last, timeline_file_samples(&tl, 0), 0,
                                   timeline_views(&tl, tl.last, timeline_period(&tl)));
    size_t merged = 0, low = 0, high = 0;
    const std::string key = "<title>CPU: interrupts off ";
    for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
        size_t rect = svg.rfind("<rect", at);
        double opacity = -1, share = -1;
        size_t o = svg.find("fill-opacity=\"", rect);
        if (o < at)
            opacity = std::atof(svg.c_str() + o + 14);
        size_t pc = svg.find(" % of that time", at);
        if (pc > svg.find("</title>", at))
            continue;  // one stretch alone
        share = std::atof(svg.c_str() + svg.rfind("; ", pc) + 2) / 100;
        merged++;
        EXPECT_NEAR(opacity, 0.3 + 0.7 * share, 0.011) << svg.substr(rect, at - rect);
        low += std::fabs(share - 0.1) < 0.01;
        high += std::fabs(share - 0.9) < 0.01;
    }
    EXPECT_GT(merged, 1000u);
    EXPECT_GT(low, merged / 3);
    EXPECT_GT(high, merged / 3);
    // The end's close view holds the last of them one by one, and hatches
    // the stretch before, whose stretches the model let go.
    size_t hatch = svg.find("fill=\"url(#unheld)\"><title>CPU: ");
    ASSERT_NE(hatch, std::string::npos);
    EXPECT_NE(svg.find(" events not held one by one from ", hatch), std::string::npos);
}

// A program that writes thousands of lines: the first and the last listed
// with their numbers and times, those between counted.
TEST(Picture, ManyConsoleLinesAreListedByNumber)
{
    Timeline tl;
    for (int i = 1; i <= 3000; i++) {
        std::string line = "line " + std::to_string(i) + "\r\n";
        timeline_event(&tl, ev((simtime)i * 1000000, EvCONSOLE{1, line.c_str(), line.size()}));
    }
    tl.last = 3001000000;
    timeline_finish(&tl);
    ASSERT_FALSE(tl.console.complete());
    std::string svg = timeline_svg(&tl, tl.last, timeline_file_samples(&tl, 0), 0, {});
    size_t list = svg.find("class=\"console-list\"");
    ASSERT_NE(list, std::string::npos);
    std::string l = svg.substr(list, svg.find("</g>", list) - list);
    for (const char *row :
         {">1 · 1.000 ms · &quot;line 1&quot;<", ">20 · 20.000 ms · &quot;line 20&quot;<",
          ">... 2960 lines more, marked in the console lane<", ">2981 · 2.981000 s · &quot;line 2981&quot;<",
          ">3000 · 3.000000 s · &quot;line 3000&quot;<"})
        EXPECT_NE(l.find(row), std::string::npos) << row;
    EXPECT_EQ(l.find("line 21&"), std::string::npos);
}

// Close views that share more than half of the shorter one are one: the
// last sample and the end, a few ms apart or a second apart.
TEST(Picture, CloseViewsShareAtMostHalf)
{
    struct Case {
        const char *name;
        simtime after_sound;  // from the last byte on the DAC to the end
        size_t views;
    };
    for (Case c : {Case{"ending with the sound", 1000000, 2}, Case{"a second after it", 1000000000, 3}}) {
        SCOPED_TRACE(c.name);
        Timeline tl;
        for (simtime i = 0; i < 100; i++)
            timeline_event(&tl, ev(50000000 + i * 100000, EvDAC{0x80}));
        tl.last = 50000000 + 99 * 100000 + c.after_sound;
        timeline_finish(&tl);
        std::vector<Window> wins = timeline_views(&tl, tl.last, timeline_period(&tl));
        EXPECT_EQ(wins.size(), c.views);
        for (size_t i = 0; i < wins.size(); i++)
            for (size_t j = i + 1; j < wins.size(); j++) {
                simtime shared = std::min(wins[i].b, wins[j].b) - std::max(wins[i].a, wins[j].a);
                EXPECT_LE(2 * shared, std::min(wins[i].b - wins[i].a, wins[j].b - wins[j].a))
                    << wins[i].title << " / " << wins[j].title;
            }
    }
}

// ---- the model's memory ----------------------------------------------------------

// The events a program can make by the million, each as one step of a loop
// that runs on: the model's memory stays the same however long it runs,
// once it holds all it keeps (after `full` steps).
struct Flood {
    const char *name;
    void (*step)(Timeline *tl, simtime t, uint64_t i);
    uint64_t full = 150000;
};

SimEvent port_out(simtime t, PortDevice device, uint8_t what)
{
    PortMeaning pm{};
    pm.device = device;
    pm.what = what;
    pm.value = 0x20;
    return ev(t, EvPORT{true, 0x21, 0xDF, false, pm});
}

const Flood FLOODS[] = {
    {"cli/sti",
     [](Timeline *tl, simtime t, uint64_t) {
         timeline_event(tl, ev(t, EvIFLAG{false}));
         timeline_event(tl, ev(t + 300, EvIFLAG{true}));
     }},
    {"int/iret",
     [](Timeline *tl, simtime t, uint64_t i) {
         timeline_event(tl, ev(t, EvINT{(uint8_t)(0x60 + i % 2), false, false, 0, 0x370, 0x10C}));
         timeline_event(tl, ev(t + 300, EvIRET{(uint8_t)(0x60 + i % 2), 0}));
     }},
    {"every vector",
     [](Timeline *tl, simtime t, uint64_t i) {
         timeline_event(tl, ev(t, EvINT{(uint8_t)i, false, false, 0, 0x370, 0x10C}));
         timeline_event(tl, ev(t + 300, EvIRET{(uint8_t)i, 0}));
     },
     1600000},
    {"int, never a return",
     [](Timeline *tl, simtime t, uint64_t) {
         timeline_event(tl, ev(t, EvINT{0x60, false, false, 0, 0x370, 0x10C}));
     }},
    {"timer tick",
     [](Timeline *tl, simtime t, uint64_t) {
         timeline_event(tl, ev(t, EvINT{8, true, true, 0, 0xF000, 0xFEA5}));
         timeline_event(tl, port_out(t + 100, PORT_PIC, PIC_EOI));
         timeline_event(tl, ev(t + 200, EvIRET{8, 0}));
     }},
    {"pic mask",
     [](Timeline *tl, simtime t, uint64_t) { timeline_event(tl, port_out(t, PORT_PIC, PIC_MASK_ENABLES)); }},
    {"console line",
     [](Timeline *tl, simtime t, uint64_t) {
         timeline_event(tl, ev(t, EvCONSOLE{1, "a line the program writes again and again\r\n", 43}));
     }},
    {"long console line",
     [](Timeline *tl, simtime t, uint64_t) {
         static const std::string line(20000, 'x');
         timeline_event(tl, ev(t, EvCONSOLE{1, line.c_str(), line.size()}));
     }},
    {"vector set",
     [](Timeline *tl, simtime t, uint64_t i) {
         timeline_event(tl, ev(t, EvVECTOR{(uint8_t)i, 0x370, (uint16_t)i}));
     }},
    {"dac byte", [](Timeline *tl, simtime t, uint64_t i) { timeline_event(tl, ev(t, EvDAC{(uint8_t)i})); }},
    {"speaker", [](Timeline *tl, simtime t, uint64_t i) { timeline_event(tl, ev(t, EvSPEAKER{i % 2 == 0})); }},
    {"dma block",
     [](Timeline *tl, simtime t, uint64_t) {
         timeline_event(tl, ev(t, EvDSP_DMA_START{15, 16, 11111, 0x20000}));
     }},
    {"delay", [](Timeline *tl, simtime t, uint64_t) { timeline_event(tl, ev(t, EvDELAY{0})); }},
};

size_t flooded(const Flood &f, uint64_t steps)
{
    Timeline tl;
    for (uint64_t i = 0; i < steps; i++)
        f.step(&tl, (simtime)i * 2000, i);
    timeline_finish(&tl);
    return timeline_bytes(&tl);
}

TEST(Picture, ModelStaysTheSameSizeHoweverLongAProgramLoops)
{
    const size_t MB = 1000000;
    for (const Flood &f : FLOODS) {
        SCOPED_TRACE(f.name);
        size_t some = flooded(f, f.full), more = flooded(f, 2 * f.full);
        EXPECT_LE(more, some + some / 50);
        EXPECT_LT(more, 30 * MB);
    }
    Timeline all;  // every kind at once
    for (uint64_t i = 0; i < 150000; i++)
        for (const Flood &f : FLOODS)
            f.step(&all, (simtime)i * 2000, i);
    timeline_finish(&all);
    EXPECT_LT(timeline_bytes(&all), 30 * MB);
}

// The colours of a PNG file of 8-bit RGB or RGBA pixels, row after row;
// empty if it is not one.
std::vector<uint8_t> png_pixels(const std::string &png, uint32_t *w, uint32_t *h, int *channels)
{
    auto be32 = [&](size_t at) {
        return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
               (uint32_t)(uint8_t)png[at + 2] << 8 | (uint8_t)png[at + 3];
    };
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return {};
    *w = be32(16);
    *h = be32(20);
    uint8_t depth = (uint8_t)png[24], type = (uint8_t)png[25], interlace = (uint8_t)png[28];
    if (depth != 8 || (type != 2 && type != 6) || interlace != 0)
        return {};
    *channels = type == 6 ? 4 : 3;
    std::string idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t len = be32(at);
        if (png.compare(at + 4, 4, "IDAT") == 0)
            idat.append(png, at + 8, len);
        at += 12 + len;
    }
    size_t stride = (size_t)*w * *channels;
    std::vector<uint8_t> raw((stride + 1) * *h);
    uLongf got = raw.size();
    if (uncompress(raw.data(), &got, (const Bytef *)idat.data(), idat.size()) != Z_OK || got != raw.size())
        return {};
    // Each row's filter undone against the row above.
    std::vector<uint8_t> px(stride * *h);
    int bpp = *channels;
    for (size_t y = 0; y < *h; y++) {
        uint8_t filter = raw[y * (stride + 1)];
        const uint8_t *in = &raw[y * (stride + 1) + 1];
        uint8_t *row = &px[y * stride];
        const uint8_t *up = y ? &px[(y - 1) * stride] : nullptr;
        for (size_t x = 0; x < stride; x++) {
            int a = x >= (size_t)bpp ? row[x - bpp] : 0, b = up ? up[x] : 0,
                c = up && x >= (size_t)bpp ? up[x - bpp] : 0;
            int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
            int pred = filter == 1   ? a
                       : filter == 2 ? b
                       : filter == 3 ? (a + b) / 2
                       : filter == 4 ? (pa <= pb && pa <= pc ? a
                                        : pb <= pc           ? b
                                                             : c)
                                     : 0;
            row[x] = (uint8_t)(in[x] + pred);
        }
    }
    return px;
}

std::string chromium_path()
{
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

// Chromium's headless run on a file: its screenshot or its DOM.
ProcessResult chromium(const std::string &dir, const std::vector<std::string> &what, const std::string &file)
{
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + dir + "/chr"};
    if (geteuid() == 0)
        args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("file://" + file);
    return run_process(chromium_path(), args, {"HOME=" + dir, "PATH=/usr/bin:/bin"}, "", dir);
}

TEST(Picture, ChromiumDrawsItWithoutAParseError)
{
    if (chromium_path().empty())
        GTEST_SKIP() << "no chromium (scripts/install-deps installs it)";
    TempDir tmp{"wavchr"};
    const std::string &dir = tmp.path;
    std::string svg = picture(dir);
    ASSERT_FALSE(svg.empty());

    ProcessResult dom = chromium(dir, {"--dump-dom"}, dir + "/t.svg");
    EXPECT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("<svg"), std::string::npos) << dom.out.substr(0, 400);
    EXPECT_EQ(dom.out.find("parsererror"), std::string::npos) << dom.out.substr(0, 400);
    // The same check sees a picture cut short.
    write_file(dir + "/cut.svg", svg.substr(0, svg.size() / 2));
    EXPECT_NE(chromium(dir, {"--dump-dom"}, dir + "/cut.svg").out.find("parsererror"), std::string::npos);

    ProcessResult shot = chromium(dir, {"--screenshot=" + dir + "/t.png", "--window-size=1600,900"}, dir + "/t.svg");
    EXPECT_EQ(shot.status, 0) << shot.err;
    uint32_t w = 0, h = 0;
    int channels = 0;
    std::vector<uint8_t> px = png_pixels(read_file(dir + "/t.png"), &w, &h, &channels);
    ASSERT_EQ(px.size(), (size_t)1600 * 900 * channels);
    // Lanes, marks, text and the sound's traces: a good part of the
    // window is not white.
    size_t inked = 0;
    for (size_t i = 0; i < px.size(); i += channels)
        inked += px[i] < 0xF0 || px[i + 1] < 0xF0 || px[i + 2] < 0xF0;
    EXPECT_GT(inked, px.size() / channels / 5) << inked << " of " << w * h << " pixels not white";
}

}  // namespace
