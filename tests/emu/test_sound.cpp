// WAV.COM's sound on QEMU and in DOSBox-X, recorded by the runners and
// compared with the file: length, pitch at the rate the card plays, and the
// shape, 50 ms piece by piece; every DMA block of a long file in order; and
// timer playback, heard in DOSBox-X and, on QEMU (whose card does not sound
// direct output but logs each byte), byte for byte. Each figure is printed
// and appended to FIGURES_FILE as "EMULATOR.NAME.KIND VALUE UNIT".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "../e2e/sound.h"
#include "emulators.h"

namespace {

using e2e::MIXER_RATE;

void figure(const Emulator &e, const std::string &key, double value, int decimals, const std::string &unit)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << value;
    testing::Test::RecordProperty(key, s.str());
    std::cout << "  " << e.name << "." << key << " = " << s.str() << " " << unit << "\n";
    std::ofstream(FIGURES_FILE, std::ios::app) << e.name << "." << key << " " << s.str() << " " << unit << "\n";
}

// One run of WAV.COM on a fixture made by mkwav, its sound recorded.
struct Played {
    std::string why;            // empty when the run went well
    std::vector<uint8_t> data;  // the file's samples
    ProcessResult run;
    e2e::Recording rec;
    std::string log;  // QEMU's own messages
};

Played play(const Emulator &e, const std::string &name, const std::vector<std::string> &fields,
            const std::vector<std::string> &wav_options, const std::vector<std::string> &runner_options = {})
{
    Played p;
    TempDir dir("emusound");
    std::string wav = dir.path + "/" + name, raw = dir.path + "/sound.raw", log = dir.path + "/qemu.log";
    ProcessResult m = run_mkwav(MKWAV_EXE, wav, fields);
    std::string bytes = read_file(wav);
    if (m.status != 0 || bytes.size() < 44) {
        p.why = "mkwav failed: " + m.err;
        return p;
    }
    p.data.assign(bytes.begin() + 44, bytes.end());
    std::vector<std::string> options = {"--record", raw, "--time-limit", "60"};
    options.insert(options.end(), runner_options.begin(), runner_options.end());
    if (e.records_playing_only)
        options.insert(options.end(), {"--log", log});
    std::vector<std::string> args = wav_options;
    args.push_back(wav);
    p.run = run_on(e, dir.path, options, args);
    p.log = read_file(log);
    if (p.run.status != 0) {
        p.why = "status " + std::to_string(p.run.status) + "\n" + p.run.out + p.run.err;
        return p;
    }
    try {
        p.rec = e2e::load_recording(raw);
    } catch (const std::exception &x) {
        p.why = x.what();
    }
    return p;
}

// Where the playback is: QEMU records only while the card plays, so all
// of it; DOSBox-X records from its start, so the one stretch of sound.
bool span_of(const Emulator &e, const e2e::Recording &rec, e2e::Span *span)
{
    if (e.records_playing_only) {
        *span = {0, rec.x.size()};
        return !rec.x.empty();
    }
    std::vector<e2e::Span> s = e2e::sounds_in(rec);
    if (s.size() != 1)
        return false;
    *span = s[0];
    return true;
}

struct Heard {
    e2e::Timing t;
    double r = 0, lowest_r = 0;
};

// The file as the card plays it at real_rate, followed through the
// recording in 50 ms pieces.
Heard measure(const Emulator &e, const std::string &name, const Played &p, const e2e::Span &span, unsigned rate,
              double real_rate, double tone)
{
    Heard h;
    h.t = e2e::timing(p.rec, span, p.data.size(), rate, real_rate, tone);
    figure(e, name + ".duration_error_pct", 100 * h.t.duration_error, 3, "%");
    if (tone > 0)
        figure(e, name + ".pitch_error_pct", 100 * h.t.pitch_error, 3, "%");
    std::vector<double> ref = e2e::played(p.data.data(), p.data.size(), real_rate, MIXER_RATE);
    ref.resize(std::min(ref.size(), span.frames()));  // QEMU drops the last sample
    std::vector<e2e::Piece> pieces = e2e::follow(ref, p.rec.x, (long)span.begin, (size_t)(0.05 * MIXER_RATE),
                                                 (long)(0.01 * MIXER_RATE), (long)std::ceil(MIXER_RATE / rate) + 1);
    h.r = e2e::median_r(pieces);
    h.lowest_r = e2e::lowest_r(pieces);
    figure(e, name + ".correlation", h.r, 4, "");
    figure(e, name + ".lowest_correlation", h.lowest_r, 4, "");
    return h;
}

// Limits, from the figures measured (see the test output):
// - Duration: 0.1 % (a byte in a thousand dropped or repeated).
// - Pitch: 0.05 %, well below the 1.1 % of a DSP time constant rounded
//   instead of truncated.
// - Correlation: the median 50 ms piece above 0.95 and none below 0.5
//   (samples of the wrong sign, order or place correlate near 0).
struct Limits {
    double duration, pitch, median_r, lowest_r;
};
const Limits DMA_LIMITS = {0.001, 0.0005, 0.95, 0.5};
// Timer playback in DOSBox-X at 30000 cycles: 22050 Hz plays within 0.01 %
// of its tick's rate, 11025 Hz 0.13 % slow (measured); the limits of 0.5 %
// and 0.2 % still tell its tick (divisor - 1, see dosbox_x_timer_rate) from
// the divisor's (0.93 % and 1.9 % away).
// The shape's median piece from 0.7, and no lowest piece: DOSBox-X's
// mixer follows the host's clock (see DosboxXTimer), which blurs a tick of
// 22 kHz (medians of 0.89 to 0.9996 measured); samples of the wrong sign,
// order or place still correlate near 0.
const Limits TIMER_LIMITS = {0.005, 0.002, 0.7, 0};

struct Rate {
    unsigned rate;
    double tone;
    const char *chirp;
};
const Rate RATES[] = {{8000, 500, "chirp=100:1000"}, {11025, 1000, "chirp=100:1400"}, {22050, 2500, "chirp=100:2750"}};

struct DmaCase {
    Emulator emu;
    Rate rate;
    bool chirp;
};

void PrintTo(const DmaCase &c, std::ostream *os)
{
    *os << c.emu.name << " " << c.rate.rate << " Hz" << (c.chirp ? " chirp" : " tone");
}

class DmaSound : public testing::TestWithParam<DmaCase> {};

// A second of tone or chirp by DMA: status 0, "Done playing." last, and
// length, pitch and shape at the card's rate (from its time constant).
TEST_P(DmaSound, PlaysAtTheCardsRateWithTheFilesShape)
{
    const DmaCase &c = GetParam();
    std::string rate = std::to_string(c.rate.rate);
    std::string name = std::string(c.chirp ? "C" : "T") + std::to_string(c.rate.rate / 1000) + ".WAV";
    Played p = play(c.emu, name,
                    {"rate=" + rate, "len=" + rate,
                     c.chirp ? c.rate.chirp : "tone=" + std::to_string((int)c.rate.tone), "amp=100"},
                    {});
    ASSERT_TRUE(p.why.empty()) << p.why;
    EXPECT_EQ(lines_of(p.run.out).back(), "Done playing.");
    e2e::Span span;
    ASSERT_TRUE(span_of(c.emu, p.rec, &span)) << "not one stretch of sound";
    const Limits &l = DMA_LIMITS;
    Heard h =
        measure(c.emu, "DMA." + name, p, span, c.rate.rate, e2e::dma_rate(c.rate.rate), c.chirp ? 0 : c.rate.tone);
    EXPECT_LT(std::fabs(h.t.duration_error), l.duration);
    if (!c.chirp) {
        EXPECT_LT(std::fabs(h.t.pitch_error), l.pitch);
    }
    EXPECT_GT(h.r, l.median_r);
    EXPECT_GT(h.lowest_r, l.lowest_r);
}

std::vector<DmaCase> dma_cases()
{
    std::vector<DmaCase> all;
    for (const Emulator &e : {QEMU, DOSBOX_X})
        for (const Rate &r : RATES)
            for (bool chirp : {false, true})
                all.push_back({e, r, chirp});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rates, DmaSound, testing::ValuesIn(dma_cases()),
                         [](const testing::TestParamInfo<DmaCase> &i) {
                             return std::string(i.param.emu.name) + "_" + std::to_string(i.param.rate.rate) + "Hz_" +
                                    (i.param.chirp ? "chirp" : "tone");
                         });

class DmaBlocks : public testing::TestWithParam<Emulator> {};

// 120000 bytes of chirp at 22050 Hz in three DMA blocks (the buffer
// crosses two 64 KB pages): each block found where it is due, in order,
// sounding like its part of the file.
TEST_P(DmaBlocks, ThreeBlocksPlayOnceAndInOrder)
{
    const Emulator &e = GetParam();
    Played p = play(e, "L22.WAV", {"rate=22050", "len=120000", "chirp=150:6000", "amp=100"}, {});
    ASSERT_TRUE(p.why.empty()) << p.why;
    std::vector<uint32_t> blocks = e2e::blocks_started(p.run.out);
    ASSERT_EQ(blocks.size(), 3u) << p.run.out;
    e2e::Span span;
    ASSERT_TRUE(span_of(e, p.rec, &span)) << "not one stretch of sound";
    const double real = e2e::dma_rate(22050);
    Heard h = measure(e, "DMA.L22.WAV", p, span, 22050, real, 0);
    EXPECT_LT(std::fabs(h.t.duration_error), DMA_LIMITS.duration);
    EXPECT_GT(h.r, DMA_LIMITS.median_r);
    std::vector<e2e::BlockFound> found =
        e2e::locate_blocks(p.data, blocks, real, p.rec.x, MIXER_RATE, (long)span.begin, 100, 50, 0.9);
    ASSERT_EQ(found.size(), blocks.size());
    for (size_t k = 0; k < found.size(); k++) {
        EXPECT_GT(found[k].start_r, 0.9) << "block " << k << " does not start where it is due";
        EXPECT_GT(found[k].r, DMA_LIMITS.median_r) << "block " << k << " does not sound like its part of the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Emulators, DmaBlocks, testing::Values(QEMU, DOSBOX_X),
                         [](const testing::TestParamInfo<Emulator> &i) { return std::string(i.param.name); });

// QEMU's card logs each byte of direct output ("sb16: cmd 0x10 d0=0x.."):
// timer playback must send every sample of the file once, in order.
TEST(QEMUTimer, SendsEveryByteOfTheFileInOrder)
{
    for (const Rate &r : {RATES[1], RATES[2]}) {
        SCOPED_TRACE(r.rate);
        std::string rate = std::to_string(r.rate);
        Played p = play(QEMU, "C.WAV", {"rate=" + rate, "len=" + rate, r.chirp, "amp=100"}, {"-t"});
        ASSERT_TRUE(p.why.empty()) << p.why;
        std::vector<uint8_t> sent;
        std::istringstream in(p.log);
        for (std::string l; std::getline(in, l);)
            if (l.compare(0, 19, "sb16: cmd 0x10 d0=0") == 0)
                sent.push_back((uint8_t)std::strtoul(l.c_str() + 18, nullptr, 16));
        figure(QEMU, "Timer.C" + std::to_string(r.rate / 1000) + ".WAV.bytes_sent", (double)sent.size(), 0, "");
        EXPECT_TRUE(sent == p.data) << sent.size() << " bytes sent for " << p.data.size();
    }
}

// DOSBox-X's PIT ends a period of its rate generator (mode 2, which the
// timer engine programs) when the count reaches one, not zero
// (set_active_counter in its timer.cpp: "counts down to ONE, not ZERO"),
// so channel 0 interrupts every divisor - 1 clocks: divisor 108 (11025 Hz)
// ticks at 11151 Hz, not 11048 (+0.93 %), and 54 (22050 Hz) at 22513, not
// 22096 (+1.9 %). The program's tick is faster; DOSBox-X sounds each byte
// for the time since the one before, so the sound follows the tick.
double dosbox_x_timer_rate(unsigned rate)
{
    return 1193182.0 / (1193181 / rate - 1);
}

class DosboxXTimer : public testing::TestWithParam<Rate> {};

// Timer playback heard in DOSBox-X, a tone and a chirp of a second: length,
// pitch and shape at the rate of DOSBox-X's tick. At 30000 cycles: at the
// runner's 3000 a tick at 22050 Hz does not fit in DOSBox-X's time.
TEST_P(DosboxXTimer, PlaysAtTheEmulatedTicksRate)
{
    const Rate &r = GetParam();
    std::string rate = std::to_string(r.rate), tag = std::to_string(r.rate / 1000);
    for (bool chirp : {false, true}) {
        std::string name = std::string(chirp ? "C" : "T") + tag + ".WAV";
        SCOPED_TRACE(name);
        Played p =
            play(DOSBOX_X, name,
                 {"rate=" + rate, "len=" + rate, chirp ? r.chirp : "tone=" + std::to_string((int)r.tone), "amp=100"},
                 {"-t"}, {"--cycles", "30000"});
        ASSERT_TRUE(p.why.empty()) << p.why;
        EXPECT_EQ(lines_of(p.run.out).back(), "Using timer playback");
        e2e::Span span;
        ASSERT_TRUE(span_of(DOSBOX_X, p.rec, &span)) << "not one stretch of sound";
        Heard h = measure(DOSBOX_X, "Timer." + name, p, span, r.rate, dosbox_x_timer_rate(r.rate), chirp ? 0 : r.tone);
        EXPECT_LT(std::fabs(h.t.duration_error), TIMER_LIMITS.duration);
        if (!chirp) {
            EXPECT_LT(std::fabs(h.t.pitch_error), TIMER_LIMITS.pitch);
        }
        // The median piece only: DOSBox-X's mixer hands its sound out by the
        // host's clock, not the emulated one, dropping samples where the
        // emulator runs ahead and repeating leftovers where it falls behind,
        // so at a tick of 22 kHz a single 50 ms piece can be out of place on
        // a busy or slow host whatever the program played.
        EXPECT_GT(h.r, TIMER_LIMITS.median_r);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DosboxXTimer, testing::Values(RATES[1], RATES[2]),
                         [](const testing::TestParamInfo<Rate> &i) {
                             return "DOSBoxX_" + std::to_string(i.param.rate) + "Hz";
                         });

}  // namespace
