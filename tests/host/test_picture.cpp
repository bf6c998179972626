// The run's picture as its readers get it: every event of the whole run
// named on hover, and the file drawn by a browser (Debian's headless
// Chromium) without a parse error and not blank.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/run_process.h"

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
