// WAV.COM played in DOSBox, whose mixer output is recorded to a file and
// compared with the WAV file that was played: length and pitch at the rate
// the card really plays, the waveform's shape, every DMA block of a long
// file in order, and a time-out on a wrong IRQ that leaves DOS usable.
// Each test is one DOSBox session; every measured figure is printed and
// recorded as a test property.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "../common/run_process.h"
#include "dosbox_session.h"
#include "sound.h"

namespace {

using e2e::Recording;
using e2e::Span;

using e2e::MIXER_RATE;
// Silence between two playbacks of a session: longer than the quiet
// stretches that sounds_in() takes as part of a sound.
const unsigned PAUSE_US = 500000;

using e2e::dma_rate;
using e2e::timer_rate;

std::string last_line(const std::string &text)
{
    std::vector<std::string> l = lines_of(text);
    return l.empty() ? "" : l.back();
}

// A figure for the test's output, its XML report and FIGURES_FILE (one
// line "KEY VALUE UNIT" appended per figure, which ./run-tests sums up).
void figure(const std::string &key, double value, int decimals, const std::string &unit)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << value;
    testing::Test::RecordProperty(key, s.str());
    std::cout << "  " << key << " = " << s.str() << (unit.empty() ? "" : " ") << unit << "\n";
    std::ofstream(FIGURES_FILE, std::ios::app) << key << " " << s.str() << " " << unit << "\n";
}

std::string seconds(size_t frames)
{
    std::ostringstream s;
    s << std::fixed << std::setprecision(3) << frames / MIXER_RATE << " s";
    return s.str();
}

std::string describe(const std::vector<Span> &spans)
{
    std::ostringstream s;
    for (const Span &p : spans)
        s << "[" << seconds(p.begin) << " .. " << seconds(p.end) << "] ";
    return s.str();
}

// WAV.COM in one headless DOSBox session, with the card on A220 I7 D1 and
// everything DOSBox plays recorded. Commands are collected, then run.
class Recorded {
public:
    explicit Recorded(const std::string &tag) : s_(tag)
    {
        sound_ = s_.root() + "/sound.raw";
        s_.set_option("sblaster", "irq", "7");
        s_.record_sound(sound_);
        s_.put_wait("WAIT.COM", PAUSE_US);
        commands_.push_back("set > ENV.TXT");
    }

    // Makes a fixture with mkwav (fields as mkwav takes them) and puts it
    // on C:; returns its sample bytes, or none when mkwav failed.
    std::vector<uint8_t> fixture(const std::string &name, const std::vector<std::string> &fields)
    {
        std::string path = s_.host_path(name);
        ProcessResult r = run_mkwav(MKWAV_EXE, path, fields);
        std::string bytes = r.status == 0 ? read_file(path) : "";
        if (bytes.size() < 44 || bytes.compare(36, 4, "data") != 0)
            return {};
        return std::vector<uint8_t>(bytes.begin() + 44, bytes.end());
    }

    // A run of WAV.COM with these arguments; returns its index for out()
    // and status().
    size_t play(const std::string &args)
    {
        size_t i = runs_++;
        commands_.push_back("WAV.COM " + args + " > O" + std::to_string(i) + ".TXT");
        commands_.push_back(DosboxSession::status_call("S" + std::to_string(i) + ".TXT"));
        return i;
    }

    void cycles(int n) { s_.set_option("cpu", "cycles", "fixed " + std::to_string(n)); }
    void command(const std::string &line) { commands_.push_back(line); }
    void pause() { commands_.push_back("WAIT.COM"); }

    // Runs the session; empty, or why it did not run to its end. A pause
    // at the end lets the last mixer buffers reach the file before DOSBox
    // quits.
    std::string run(int time_limit)
    {
        if (dosbox_program().empty())
            return "DOSBox is not installed (scripts/install-deps installs it)";
        if (!s_.put_file("WAV.COM", WAVCOM_FILE))
            return std::string("WAV.COM was not built (") + WAVCOM_FILE +
                   "): the DOS build needs g++ -m16 (scripts/install-deps installs g++-multilib)";
        pause();
        DosboxRun r = s_.run(commands_, time_limit);
        std::cout << "  DOSBox session: " << std::fixed << std::setprecision(1) << r.seconds << " s\n";
        if (!r.ran) {
            std::string why = r.error + "\n" + r.log;
            for (size_t i = 0; i < runs_; i++)
                why += "\nrun " + std::to_string(i) + " (status " + std::to_string(status(i)) + ") wrote:\n" +
                       get("O" + std::to_string(i) + ".TXT");
            return why;
        }
        try {
            rec_ = e2e::load_recording(sound_);
        } catch (const std::exception &e) {
            return e.what();
        }
        if (s_.get("ENV.TXT").find("BLASTER=A220 I7 D1 H5 T6") == std::string::npos)
            return "DOSBox did not set BLASTER for its card:\n" + s_.get("ENV.TXT");
        return "";
    }

    std::string out(size_t i) const { return s_.get("O" + std::to_string(i) + ".TXT"); }
    int status(size_t i) const { return s_.status("S" + std::to_string(i) + ".TXT"); }
    std::string get(const std::string &dos_path) const { return s_.exists(dos_path) ? s_.get(dos_path) : ""; }
    const Recording &recording() const { return rec_; }

private:
    DosboxSession s_;
    std::vector<std::string> commands_;
    size_t runs_ = 0;
    std::string sound_;
    Recording rec_;
};

// The stretches of sound in a session's recording, and the level of silence.
std::vector<Span> sounds_of(const Recording &rec)
{
    std::cout << "  recording: " << seconds(rec.x.size()) << ", silence at " << rec.idle
              << ", largest left/right difference " << rec.max_channel_difference << "\n";
    return e2e::sounds_in(rec);
}

// How one playback compares with its file.
struct Heard {
    double duration_error = 0;  // relative: measured / expected - 1
    double pitch_error = 0;     // relative, for a tone
    double r = 0;               // median correlation of 50 ms pieces with the file's samples
    double lowest_r = 0;        // that of the worst piece
    double drift_ms = 0;        // how far the last piece was found from where the first puts it
};

// Measures a playback of data, played at real_rate, heard in span; tone
// is the file's tone in Hz (0 for none).
Heard measure(const std::string &name, const Recording &rec, const Span &span, const std::vector<uint8_t> &data,
              unsigned rate, double real_rate, double tone)
{
    Heard h;
    e2e::Timing t = e2e::timing(rec, span, data.size(), rate, real_rate, tone);
    h.duration_error = t.duration_error;
    h.pitch_error = t.pitch_error;
    std::cout << "  " << name << ": " << std::fixed << std::setprecision(2) << "file rate " << rate
              << " Hz, real rate " << real_rate << " Hz; sound " << std::setprecision(4) << t.measured_s
              << " s, expected " << t.expected_s << " s\n";
    figure(name + ".duration_error_pct", 100 * h.duration_error, 3, "%");
    if (tone > 0) {
        std::cout << "  " << name << ": pitch " << std::setprecision(2) << t.frequency << " Hz, expected "
                  << t.expected_hz << " Hz\n";
        figure(name + ".pitch_error_pct", 100 * h.pitch_error, 3, "%");
    }
    // The file as the card plays it, followed through the recording in
    // pieces of 50 ms: the first within 10 ms of where the sound was found
    // to start, each later one within a sample of where the one before
    // leaves it.
    std::vector<double> ref = e2e::played(data.data(), data.size(), real_rate, MIXER_RATE);
    std::vector<e2e::Piece> pieces = e2e::follow(ref, rec.x, (long)span.begin, (size_t)(0.05 * MIXER_RATE),
                                                 (long)(0.01 * MIXER_RATE), (long)std::ceil(MIXER_RATE / rate) + 1);
    h.r = e2e::median_r(pieces);
    h.lowest_r = e2e::lowest_r(pieces);
    h.drift_ms =
        (pieces.back().offset - pieces.front().offset - (long)(0.05 * MIXER_RATE) * (long)(pieces.size() - 1)) * 1000 /
        MIXER_RATE;
    figure(name + ".correlation", h.r, 4, "");
    figure(name + ".lowest_correlation", h.lowest_r, 4, "");
    figure(name + ".drift_ms", h.drift_ms, 3, "ms");
    return h;
}

// Limits, from the figures measured in DOSBox 0.74 (see the test output):
// - DURATION: the start and end of a sound are found to a few ms; 1 %
//   of a second still shows 10 ms dropped or repeated.
// - PITCH: 0.1 %. A DSP time constant rounded instead of truncated moves
//   a DMA tone at 11025 Hz by 1.1 %, taking the file's rate for the
//   card's by 0.79 % (DMA at 11025 and 22050 Hz) or 0.21 % (timer at 11025
//   and 22050 Hz). DOSBox itself plays DMA sound up to 0.024 % low (its
//   mixer steps through the samples in units of 1/16384 of a frame) and
//   the timer engine's tones within 0.01 %.
// - CORRELATION: samples mapped through the wrong sign, scale or order,
//   or taken from the wrong place, correlate near 0 with the file; the
//   median of the 50 ms pieces must be above 0.9, and no piece below 0.5
//   (DMA gives 0.999 and more; the timer engine 0.9 and more for its
//   worst pieces, where DOSBox moves its bytes by up to a sample).
const double DURATION_TOLERANCE = 0.01;
const double PITCH_TOLERANCE = 0.001;
const double MIN_CORRELATION = 0.9;
const double MIN_PIECE_CORRELATION = 0.5;

// One rate's fixtures: a tone and a chirp of about a second each,
// amplitude 100. The chirp gives each part of its file a frequency of its
// own. Both stay below an eighth of the rate, where a byte heard one
// sample early or late (DOSBox spreads the bytes that the timer engine
// sends in each millisecond evenly over it) costs at most 45 degrees.
struct Rate {
    unsigned rate;
    double tone;        // Hz
    const char *chirp;  // mkwav's chirp field
};

const Rate RATES[] = {
    {8000, 500, "chirp=100:1000"},
    {11025, 1000, "chirp=100:1400"},
    {22050, 2500, "chirp=100:2750"},
};

struct Engine {
    const char *name;
    const char *option;  // before the file name
    double (*real_rate)(unsigned);
    const char *last_line;  // of a playback that went well
    int cycles;             // DOSBox's fixed cycles: the emulated CPU's speed
};

// The timer engine also on a slow machine: at 3000 cycles (a 386 at about
// 16 MHz) every tick still fits between two ticks at these rates.
const Engine ENGINES[] = {
    {"DMA", "", dma_rate, "Done playing.", 30000},
    {"Timer", "-t ", timer_rate, "Using timer playback", 30000},
    {"Timer3000cycles", "-t ", timer_rate, "Using timer playback", 3000},
};

struct Playback {
    Engine engine;
    Rate rate;
};

void PrintTo(const Playback &p, std::ostream *os)
{
    *os << p.engine.name << " at " << p.rate.rate << " Hz";
}

class ShortFixtures : public testing::TestWithParam<Playback> {};

// The tone and the chirp of one rate, played by one engine in a session of
// their own: one session for all would outlast the five seconds after
// which DOSBox's mixer bends the timer engine's sound (see Recorded).
// Checks exit status 0, the engine's last line, and length, pitch and
// shape at the card's real rate.
TEST_P(ShortFixtures, PlayAtTheCardsRateWithTheFilesShape)
{
    const Engine &e = GetParam().engine;
    const Rate &r = GetParam().rate;
    std::string tag = std::to_string(r.rate / 1000);
    struct {
        std::string file;
        std::string wave;
        double tone;
    } files[] = {{"T" + tag + ".WAV", "tone=" + std::to_string((int)r.tone), r.tone},
                 {"C" + tag + ".WAV", r.chirp, 0}};
    Recorded s(std::string("e2e") + e.name + tag);
    s.cycles(e.cycles);
    std::vector<std::vector<uint8_t>> data;
    for (const auto &f : files) {
        data.push_back(
            s.fixture(f.file, {"rate=" + std::to_string(r.rate), "len=" + std::to_string(r.rate), f.wave, "amp=100"}));
        ASSERT_FALSE(data.back().empty()) << "mkwav failed for " << f.file;
        s.play(std::string(e.option) + f.file);
        s.pause();
    }
    std::string error = s.run(20);
    ASSERT_TRUE(error.empty()) << error;

    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(s.status(i), 0) << files[i].file << ":\n" << s.out(i);
        EXPECT_EQ(last_line(s.out(i)), e.last_line) << files[i].file << ":\n" << s.out(i);
    }
    std::vector<Span> spans = sounds_of(s.recording());
    ASSERT_EQ(spans.size(), 2u) << "one sound per playback expected, found: " << describe(spans);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(files[i].file);
        Heard h = measure(std::string(e.name) + "." + files[i].file, s.recording(), spans[i], data[i], r.rate,
                          e.real_rate(r.rate), files[i].tone);
        EXPECT_LT(std::fabs(h.duration_error), DURATION_TOLERANCE);
        if (files[i].tone > 0) {
            EXPECT_LT(std::fabs(h.pitch_error), PITCH_TOLERANCE);
        }
        EXPECT_GT(h.r, MIN_CORRELATION);
        EXPECT_GT(h.lowest_r, MIN_PIECE_CORRELATION);
    }
}

std::vector<Playback> playbacks()
{
    std::vector<Playback> all;
    for (const Engine &e : ENGINES)
        for (const Rate &r : RATES)
            all.push_back({e, r});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engines, ShortFixtures, testing::ValuesIn(playbacks()),
                         [](const testing::TestParamInfo<Playback> &i) {
                             return std::string(i.param.engine.name) + "_" + std::to_string(i.param.rate.rate) + "Hz";
                         });

// A gap between blocks above this is an audible drop-out.
const double MAX_BLOCK_GAP_MS = 20;

// 120000 bytes at 22050 Hz (5.4 s). The buffer starts some 30 KB into its
// 64 KB page, where DOS loads a small program, so the blocks are a short
// first one, a whole page of 65536 bytes and the rest; the test makes
// sure that it got those. A chirp gives every block a sound of its own: a
// block missing, repeated or out of order does not correlate where the
// next one is due.
TEST(DmaBlocks, LongFilePlaysEveryBlockOnceAndInOrder)
{
    const unsigned rate = 22050, len = 120000;
    const double real = dma_rate(rate);
    Recorded s("e2eblocks");
    std::vector<uint8_t> data = s.fixture("L22.WAV", {"rate=22050", "len=120000", "chirp=150:6000", "amp=100"});
    ASSERT_EQ(data.size(), len);
    size_t run = s.play("L22.WAV");
    std::string error = s.run(30);
    ASSERT_TRUE(error.empty()) << error;

    EXPECT_EQ(s.status(run), 0) << s.out(run);
    EXPECT_EQ(last_line(s.out(run)), "Done playing.") << s.out(run);
    std::vector<uint32_t> blocks = e2e::blocks_started(s.out(run));
    uint32_t total = 0;
    for (uint32_t b : blocks) {
        EXPECT_LE(b, 65536u);
        total += b;
    }
    ASSERT_EQ(total, len) << "the blocks started do not add up to the file:\n" << s.out(run);
    ASSERT_GE(blocks.size(), 3u) << s.out(run);
    EXPECT_EQ(blocks[1], 65536u) << "a block after the first begins a page and fills it";

    std::vector<Span> spans = sounds_of(s.recording());
    ASSERT_EQ(spans.size(), 1u) << "one sound expected, found: " << describe(spans);
    Heard h = measure("DMA.L22.WAV", s.recording(), spans[0], data, rate, real, 0);
    EXPECT_LT(std::fabs(h.duration_error), DURATION_TOLERANCE);

    std::vector<e2e::BlockFound> found = e2e::locate_blocks(data, blocks, real, s.recording().x, MIXER_RATE,
                                                            (long)spans[0].begin, 100, 50, MIN_CORRELATION);
    double longest = 0;
    for (size_t k = 0; k < found.size(); k++) {
        std::cout << "  block " << k << ": " << blocks[k] << " bytes at " << seconds(found[k].offset)
                  << ", correlation of its start " << std::setprecision(4) << found[k].start_r << ", median "
                  << found[k].r << ", lowest " << found[k].lowest << ", gap before it " << std::setprecision(2)
                  << found[k].gap_ms << " ms\n";
        EXPECT_GT(found[k].start_r, MIN_CORRELATION) << "block " << k << " does not start where it is due";
        EXPECT_GT(found[k].r, MIN_CORRELATION) << "block " << k << " does not sound like its part of the file";
        EXPECT_GT(found[k].lowest, MIN_PIECE_CORRELATION) << "block " << k << " has a piece unlike the file";
        longest = std::max(longest, found[k].gap_ms);
    }
    EXPECT_EQ(found.size(), blocks.size());
    figure("DMA.L22.WAV.blocks", (double)blocks.size(), 0, "");
    figure("DMA.L22.WAV.longest_block_gap_ms", longest, 2, "ms");
    EXPECT_LT(longest, MAX_BLOCK_GAP_MS);
}

// A data chunk that claims 8 s of an 11025 Hz file holding 1 s: both
// engines play the second the file holds and end there, status 0; the
// DMA blocks started add up to the bytes read, and the next playback
// starts a pause after the sound, not 7 s of silence later.
TEST(ShortFile, DataChunkLongerThanTheFilePlaysWhatItHolds)
{
    const unsigned rate = 11025;
    Recorded s("e2eshort");
    std::vector<uint8_t> data =
        s.fixture("S11.WAV", {"rate=11025", "len=88200", "body=11025", "tone=1000", "amp=100"});
    ASSERT_EQ(data.size(), 11025u);
    size_t dma = s.play("S11.WAV");
    s.pause();
    size_t timer = s.play("-t S11.WAV");
    std::string error = s.run(30);
    ASSERT_TRUE(error.empty()) << error;

    EXPECT_EQ(s.status(dma), 0) << s.out(dma);
    EXPECT_EQ(last_line(s.out(dma)), "Done playing.") << s.out(dma);
    uint32_t total = 0;
    for (uint32_t b : e2e::blocks_started(s.out(dma)))
        total += b;
    EXPECT_EQ(total, data.size()) << s.out(dma);
    EXPECT_EQ(s.status(timer), 0) << s.out(timer);
    EXPECT_EQ(last_line(s.out(timer)), "Using timer playback") << s.out(timer);

    std::vector<Span> spans = sounds_of(s.recording());
    ASSERT_EQ(spans.size(), 2u) << "one sound per playback expected, found: " << describe(spans);
    const double real[] = {dma_rate(rate), timer_rate(rate)};
    for (size_t i = 0; i < 2; i++) {
        Heard h =
            measure(i == 0 ? "DMA.S11.WAV" : "Timer.S11.WAV", s.recording(), spans[i], data, rate, real[i], 1000);
        EXPECT_LT(std::fabs(h.duration_error), DURATION_TOLERANCE);
    }
    EXPECT_LT((spans[1].begin - spans[0].end) / MIXER_RATE, PAUSE_US / 1e6 + 1.5) << describe(spans);
}

// BLASTER names IRQ 5 while the card is on IRQ 7: the first block plays
// but its interrupt never comes. The program gives up with status 1 and
// its message; a playback on the right IRQ and a shell command after it in
// the same session must still work.
TEST(DmaIrq, WrongIrqTimesOutAndLeavesDosUsable)
{
    const unsigned rate = 8000;
    Recorded s("e2eirq");
    std::vector<uint8_t> data = s.fixture("T8S.WAV", {"rate=8000", "len=4000", "tone=500", "amp=100"});
    ASSERT_FALSE(data.empty());
    s.command("set BLASTER=A220 I5 D1");
    size_t wrong = s.play("T8S.WAV");
    s.command("set BLASTER=A220 I7 D1 H5 T6");
    s.pause();
    size_t right = s.play("T8S.WAV");
    s.command("echo ok> OK.TXT");
    std::string error = s.run(25);
    ASSERT_TRUE(error.empty()) << error;

    EXPECT_EQ(s.status(wrong), 1) << s.out(wrong);
    EXPECT_EQ(last_line(s.out(wrong)), "No interrupt from the Sound Blaster on IRQ 5: check the I setting of BLASTER.")
        << s.out(wrong);
    EXPECT_EQ(s.status(right), 0) << s.out(right);
    EXPECT_EQ(last_line(s.out(right)), "Done playing.") << s.out(right);
    EXPECT_EQ(s.get("OK.TXT"), "ok\r\n");

    std::vector<Span> spans = sounds_of(s.recording());
    ASSERT_EQ(spans.size(), 2u) << "the block without interrupt and the playback after it expected, found: "
                                << describe(spans);
    figure("DMA.IRQ5.time_to_next_playback_s", (spans[1].begin - spans[0].begin) / MIXER_RATE, 2, "s");
    const char *names[] = {"DMA.IRQ5.T8S.WAV", "DMA.IRQ7.T8S.WAV"};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        Heard h = measure(names[i], s.recording(), spans[i], data, rate, dma_rate(rate), 500);
        EXPECT_LT(std::fabs(h.duration_error), DURATION_TOLERANCE);
        EXPECT_LT(std::fabs(h.pitch_error), PITCH_TOLERANCE);
        EXPECT_GT(h.r, MIN_CORRELATION);
        EXPECT_GT(h.lowest_r, MIN_PIECE_CORRELATION);
    }
}

// The block check itself, on made-up recordings of a three-block chirp:
// in order it finds every block and the gaps put between them; with a
// block missing, repeated or swapped it stops at the first block that is
// not where it is due.
struct BlockFault {
    const char *name;
    std::vector<size_t> played;  // blocks in the order the made-up recording has them
    double gap_ms;               // silence between them
    size_t first_bad;            // index of the block not found; 3 for none
};

void PrintTo(const BlockFault &c, std::ostream *os)
{
    *os << c.name;
}

class BlockCheck : public testing::TestWithParam<BlockFault> {};

TEST_P(BlockCheck, StopsAtTheFirstBlockOutOfPlace)
{
    const BlockFault &c = GetParam();
    const double rate = 22222.2;
    const std::vector<uint32_t> lengths = {7000, 12000, 5000};
    std::vector<uint8_t> data;
    double phase = 0;
    for (size_t i = 0; i < 24000; i++) {
        data.push_back((uint8_t)std::lround(128 + 100 * std::sin(phase)));
        phase += 2 * M_PI * (150 + 6000.0 * i / 24000) / rate;
    }
    std::vector<size_t> starts = {0, 7000, 19000};
    std::vector<double> rec((size_t)(0.1 * MIXER_RATE), 0.0);
    for (size_t b : c.played) {
        std::vector<double> h = e2e::played(&data[starts[b]], lengths[b], rate, MIXER_RATE);
        rec.insert(rec.end(), h.begin(), h.end());
        rec.insert(rec.end(), (size_t)(c.gap_ms / 1000 * MIXER_RATE), 0.0);
    }
    rec.insert(rec.end(), (size_t)(0.1 * MIXER_RATE), 0.0);

    std::vector<e2e::BlockFound> found =
        e2e::locate_blocks(data, lengths, rate, rec, MIXER_RATE, (long)(0.1 * MIXER_RATE), 100, 50, 0.9);
    ASSERT_EQ(found.size(), std::min<size_t>(c.first_bad + 1, 3));
    for (size_t k = 0; k < found.size(); k++) {
        if (k == c.first_bad) {
            EXPECT_TRUE(found[k].start_r < 0.9 || found[k].r < 0.9) << "block " << k;
        } else {
            EXPECT_GT(found[k].start_r, 0.99) << "block " << k;
            EXPECT_GT(found[k].r, 0.99) << "block " << k;
            if (k > 0) {
                EXPECT_NEAR(found[k].gap_ms, c.gap_ms, 0.1) << "block " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    MadeUp, BlockCheck,
    testing::Values(BlockFault{"InOrder", {0, 1, 2}, 3, 3}, BlockFault{"InOrderLongGaps", {0, 1, 2}, 60, 3},
                    BlockFault{"MiddleMissing", {0, 2}, 3, 1}, BlockFault{"MiddleTwice", {0, 1, 1, 2}, 3, 2},
                    BlockFault{"LastTwoSwapped", {0, 2, 1}, 3, 1}, BlockFault{"FirstMissing", {1, 2}, 3, 0}),
    [](const testing::TestParamInfo<BlockFault> &i) { return std::string(i.param.name); });

}  // namespace
