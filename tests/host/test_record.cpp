// What the machine records of a run: the words a trace line gains for each
// chip's port, timer ticks left out of a trace, and the timeline picture,
// checked against the closing report of the same run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "../common/xml_check.h"
#include "bios.h"
#include "board.h"
#include "cpu.h"
#include "cpu_core.h"
#include "observer_wiring.h"
#include "runtime.h"
#include "trace.h"

int program_main(int argc, farptr *argv);

namespace {

// ---- the words of a port access ----------------------------------------------

struct Access {
    uint16_t port;
    uint8_t value;
};

// The words for `port`, `value` as a trace line shows them, after the
// machine took `before` (each 10 us apart, so the DSP is never busy).
std::string words_after(const std::vector<Access> &before, Access a, SbType type = SB_TYPE_NONE)
{
    MachineConfig cfg;
    cfg.sb_type = type;
    Machine *m = sim_create(cfg);
    sim_bind(m);
    for (Access b : before) {
        sim_out(m, b.port, b.value);
        sim_wait(m, 10000);
    }
    sim_wait(m, 10000);
    PortWords words = port_words(sim_decode_port(m, true, a.port, a.value));
    sim_destroy(m);
    return words.s;
}

TEST(TraceWords, EachChipSaysWhatAWriteMeansInItsState)
{
    struct Row {
        std::vector<Access> before;
        Access write;
        const char *words;
        SbType type;
    };
    const Row rows[] = {
        // 8259A: the mask against the one in force, the end of interrupt.
        {{}, {0x21, 0x98}, "PIC mask: IRQ 5 enabled", SB_TYPE_NONE},
        {{{0x21, 0x98}}, {0x21, 0xB8}, "PIC mask: IRQ 5 masked", SB_TYPE_NONE},
        {{}, {0x21, 0x34}, "PIC mask: IRQ 3, 7 enabled, IRQ 2 masked", SB_TYPE_NONE},
        {{}, {0x20, 0x20}, "PIC EOI: nothing in service", SB_TYPE_NONE},
        {{{0x20, 0x11}}, {0x21, 0x08}, "PIC ICW2: IRQ 0 at vector 08h", SB_TYPE_NONE},
        // 8237A: mask, mode, and the byte the flip-flop selects.
        {{}, {0x0A, 0x05}, "DMA mask: channel 1 masked", SB_TYPE_NONE},
        {{}, {0x0B, 0x49}, "DMA mode: channel 1 single, read (memory to device), increment", SB_TYPE_NONE},
        {{{0x0C, 0}}, {0x03, 0x2F}, "DMA channel 1 count, low byte", SB_TYPE_NONE},
        {{{0x0C, 0}, {0x03, 0x2F}}, {0x03, 0x75}, "DMA channel 1 count, high byte: 30000 bytes", SB_TYPE_NONE},
        {{{0x0C, 0}, {0x02, 0x04}}, {0x02, 0xA3}, "DMA channel 1 address, high byte: A304h", SB_TYPE_NONE},
        {{}, {0x83, 0x02}, "DMA page: channel 1 page 02h", SB_TYPE_NONE},
        // 8254: the control word, the count's two bytes.
        {{}, {0x43, 0x34}, "PIT channel 0: mode 2, low then high byte", SB_TYPE_NONE},
        {{{0x43, 0x36}}, {0x40, 0x6C}, "PIT channel 0 count, low byte", SB_TYPE_NONE},
        {{{0x43, 0x34}, {0x40, 0x6C}}, {0x40, 0x00}, "PIT channel 0 count, high byte: 108, 11048 Hz", SB_TYPE_NONE},
        {{{0x43, 0x34}, {0x40, 0x00}}, {0x40, 0x00}, "PIT channel 0 count, high byte: 65536, 18.21 Hz", SB_TYPE_NONE},
        // DSP: a command, or an operand of the one being collected.
        {{}, {0x22C, 0x40}, "DSP command 40h: time constant", SB_TYPE_NONE},
        {{{0x22C, 0x40}}, {0x22C, 0xA6}, "DSP 40h operand: time constant A6h, 11111 Hz", SB_TYPE_NONE},
        {{{0x22C, 0x14}, {0x22C, 0x2F}},
         {0x22C, 0x75},
         "DSP 14h operand: length high byte, 30000 bytes",
         SB_TYPE_NONE},
        {{{0x22C, 0x10}}, {0x22C, 0x40}, "DSP 10h operand: sample 40h", SB_TYPE_NONE},
        {{}, {0x226, 0x01}, "DSP reset: held", SB_TYPE_NONE},
        {{}, {0x22C, 0x41}, "DSP command 41h: sample rate, not in DSP 3.02", SB_TYPE_PRO},
        {{}, {0x22C, 0x41}, "DSP command 41h: sample rate", SB_TYPE_16},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.words);
        EXPECT_EQ(words_after(r.before, r.write, r.type), r.words);
    }
}

// ---- whole runs ----------------------------------------------------------------

// A run of the player in this process with a trace, a timeline and a report.
std::string current_dir()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

class Recorded : public testing::Test {
protected:
    TempDir tmp{"wavrec"};
    const std::string &dir = tmp.path;
    std::string trace, svg, report;
    SbType type = SB_TYPE_NONE;  // the card's
    Fault fault;

    std::string name = "song.wav";  // the file played, in dir
    bool from_dir = false;          // named to the program relative to dir (run there)
    std::string out;                // what the program wrote to stdout (redirected)
    std::vector<uint8_t> com;       // WAV.COM's image to run on the CPU core, else the built-in program

    int play(const std::string &fields, bool timer, const std::vector<std::string> &env = {}, int64_t trace_ticks = -1)
    {
        std::string path = dir + "/" + name;
        ProcessResult made = run_mkwav(MKWAV_EXE, dir + "/made.wav", fields);
        EXPECT_EQ(made.status, 0) << "mkwav " << fields << ": " << made.err;
        EXPECT_EQ(std::rename((dir + "/made.wav").c_str(), path.c_str()), 0);
        MachineConfig cfg;
        cfg.env = env;
        cfg.env.push_back("BLASTER=A220 I5");
        cfg.trace_path = dir + "/t.txt";
        cfg.timeline_path = dir + "/t.svg";
        cfg.report_path = dir + "/r.json";
        cfg.trace_ticks = trace_ticks;
        cfg.heap_seg = 0x1000;  // the buffer at 1000:0004
        cfg.sb_type = type;
        cfg.fault = fault;
        Machine *m = sim_create(cfg);
        std::vector<std::string> args;
        if (timer)
            args.push_back("-t");
        args.push_back(from_dir ? name : path);
        std::string cwd = from_dir ? current_dir() : "";
        EXPECT_TRUE(!from_dir || chdir(dir.c_str()) == 0);
        int status = com.empty() ? sim_run(m, program_main, "WAV", args) : sim_run_com(m, com, "WAV", args);
        EXPECT_TRUE(!from_dir || chdir(cwd.c_str()) == 0);
        out = m->dos.out_text;
        sim_destroy(m);
        trace = read_file(cfg.trace_path);
        svg = read_file(cfg.timeline_path);
        report = read_file(cfg.report_path);
        return status;
    }

    // A number of the report: "key": 123.
    long long reported(const std::string &key) const
    {
        std::optional<long long> n = report_number(report, key);
        EXPECT_TRUE(n) << key;
        return n.value_or(-1);
    }
    // The report's interrupt counts by vector.
    std::map<std::string, long long> reported_interrupts() const
    {
        std::map<std::string, long long> out;
        size_t at = report.find("\"interrupts\": {");
        size_t end = report.find('}', at);
        for (size_t q = report.find('"', at + 15); q < end; q = report.find('"', q + 8))
            out[report.substr(q + 1, 2)] = std::atoll(report.c_str() + q + 5);
        return out;
    }
};

TEST(XmlCheck, FindsWhatAParserWouldRefuse)
{
    struct Row {
        const char *xml;
        bool good;
    };
    for (Row r :
         {Row{"<svg><g/><text x=\"1\">a &amp; b</text></svg>", true}, Row{"<?xml v?><a y='<'/>", false},
          Row{"<a><b></a></b>", false}, Row{"<a x=\"1>", false}, Row{"<a>&nbsp;</a>", false}, Row{"<a>", false},
          Row{"<a>caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\xb5</a>", true}, Row{"<a>x\xffy</a>", false},
          Row{"<a>\x01</a>", false}, Row{"<a>\xc0\xaf</a>", false}, Row{"<a>\xed\xa0\x80</a>", false},
          Row{"<a>\xef\xbf\xbe</a>", false}, Row{"<a>\xe2\x80</a>", false}, Row{"<a/>\xe2\x80", false}}) {
        SCOPED_TRACE(r.xml);
        EXPECT_EQ(xml_fault(r.xml).empty(), r.good);
    }
}

// The elements of one class, each as its attributes.
std::vector<std::map<std::string, std::string>> elements(const std::string &svg, const std::string &cls)
{
    std::vector<std::map<std::string, std::string>> out;
    std::string key = "class=\"" + cls + "\"";
    for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
        size_t start = svg.rfind('<', at), end = svg.find('>', at);
        std::map<std::string, std::string> attrs;
        std::string tag = svg.substr(start, end - start);
        for (size_t eq = tag.find("=\""); eq != std::string::npos; eq = tag.find("=\"", eq + 2)) {
            size_t name = tag.rfind(' ', eq) + 1;
            size_t close = tag.find('"', eq + 2);
            attrs[tag.substr(name, eq - name)] = tag.substr(eq + 2, close - eq - 2);
        }
        out.push_back(attrs);
    }
    return out;
}

long long num(const std::map<std::string, std::string> &e, const std::string &k)
{
    auto it = e.find(k);
    EXPECT_NE(it, e.end()) << k;
    return it == e.end() ? -1 : std::atoll(it->second.c_str());
}

// Interrupts drawn one by one and in runs, by vector.
std::map<std::string, long long> drawn_interrupts(const std::string &svg)
{
    std::map<std::string, long long> out;
    for (auto &e : elements(svg, "irq"))
        out[e["data-vector"]]++;
    for (auto &e : elements(svg, "irq-run"))
        out[e["data-vector"]] += num(e, "data-count");
    return out;
}

TEST_F(Recorded, DmaPictureAgreesWithTheReport)
{
    // 150000 bytes from 1000:0004: blocks of 65532, 65536 and 18932 bytes.
    ASSERT_EQ(play("len=150000 rate=11025", false), 0);
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_TRUE(is_svg(svg));
    auto blocks = elements(svg, "dma-block");
    ASSERT_EQ((long long)blocks.size(), reported("dma_blocks"));
    ASSERT_EQ(blocks.size(), 3u);
    const long long bytes[] = {65532, 65536, 18932};
    long long longest_gap = 0, elapsed = reported("elapsed_us");
    for (size_t k = 0; k < blocks.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(num(blocks[k], "data-bytes"), bytes[k]);
        long long begin = num(blocks[k], "data-begin-us"), end = num(blocks[k], "data-end-us");
        // A block lasts its bytes at 90 us each.
        EXPECT_NEAR(end - begin, bytes[k] * 90, 1);
        EXPECT_LE(end, elapsed);
        if (k > 0) {
            long long gap = begin - num(blocks[k - 1], "data-end-us");
            EXPECT_GT(gap, 0);
            longest_gap = std::max(longest_gap, gap);
        }
    }
    EXPECT_NEAR(longest_gap, reported("max_block_gap_us"), 1);
    EXPECT_EQ(elements(svg, "dma-gap").size(), 2u);
    EXPECT_EQ(drawn_interrupts(svg), reported_interrupts());
    EXPECT_EQ(drawn_interrupts(svg)["0D"], 3);
    EXPECT_EQ((long long)elements(svg, "bios-tick").size(), reported("bios_ticks"));
    EXPECT_EQ(elements(svg, "sound").size(), 1u);
    // The card's interrupts come at the blocks' ends.
    auto irqs = elements(svg, "irq");
    size_t k = 0;
    for (auto &e : irqs) {
        if (e["data-vector"] == "0D") {
            EXPECT_NEAR(num(e, "data-at-us"), num(blocks[k++], "data-end-us"), 2);
        }
    }
}

TEST_F(Recorded, TimerPictureAgreesWithTheReport)
{
    ASSERT_EQ(play("len=40000 rate=8000", true), 0);
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_TRUE(is_svg(svg));
    EXPECT_EQ(elements(svg, "dma-block").size(), 0u);
    EXPECT_EQ(reported("dma_blocks"), 0);
    auto drawn = drawn_interrupts(svg);
    EXPECT_EQ(drawn, reported_interrupts());
    EXPECT_GE(drawn["08"], 40000);  // a tick per byte, and the BIOS's before and after
    EXPECT_GT(elements(svg, "irq-run").size(), 0u) << "40000 ticks drawn one by one";
    long long ticks = reported("bios_ticks");
    EXPECT_NEAR(ticks, 5 * 18.2, 2);  // the BIOS clock kept its time through 5 s
    auto bios = elements(svg, "bios-tick");
    EXPECT_EQ((long long)bios.size(), ticks);
    for (size_t k = 1; k < bios.size(); k++)
        EXPECT_LT(num(bios[k - 1], "data-at-us"), num(bios[k], "data-at-us"));
    EXPECT_EQ(elements(svg, "sound").size(), 1u);
    EXPECT_EQ(reported("card_rate_hz"), std::lround(1193181.0 / 149));  // the divisor's rate, measured
}

// The BIOS ticks drawn: one by one or counted per pixel column.
long long drawn_bios_ticks(const std::string &svg)
{
    long long n = (long long)elements(svg, "bios-tick").size();
    for (auto &e : elements(svg, "bios-run"))
        n += std::stoll(e["data-count"]);
    return n;
}

// Past a few hundred BIOS ticks, or tens of thousands of interrupts, the
// whole run counts them per pixel column; a run of 7 hours at 19 Hz stays
// a picture of well under 8 MB that still counts every one.
TEST_F(Recorded, LongRunsAreCountedPerPixelColumn)
{
    for (const char *fields : {"len=3000 rate=100", "len=500000 rate=19"}) {
        SCOPED_TRACE(fields);
        ASSERT_EQ(play(fields, true, {}, 0), 0);
        EXPECT_EQ(xml_fault(svg), "");
        EXPECT_LT(svg.size(), 8000000u);
        EXPECT_EQ(elements(svg, "bios-tick").size(), 0u);
        EXPECT_EQ(drawn_bios_ticks(svg), reported("bios_ticks"));
        EXPECT_EQ(drawn_interrupts(svg), reported_interrupts());
        EXPECT_EQ(elements(svg, "sound").size(), 1u);
    }
    // The close view of the last sample names its ticks of the BIOS clock
    // by their count in the whole run.
    long long last = 0;
    for (size_t at = svg.find(">tick "); at != std::string::npos; at = svg.find(">tick ", at + 1))
        last = std::max(last, std::atoll(svg.c_str() + at + 6));
    EXPECT_GT(last, reported("bios_ticks") - 10);
}

// The text of the quoted form the trace wrote at p; false if p has none.
bool unquoted(const char *p, std::string *text)
{
    if (*p != '"')
        return false;
    text->clear();
    for (p++; *p && *p != '"'; p++) {
        if (*p != '\\') {
            *text += *p;
        } else if (p[1] == 'x' && isxdigit((unsigned char)p[2]) && isxdigit((unsigned char)p[3])) {
            *text += (char)strtoul(std::string(p + 2, 2).c_str(), nullptr, 16);
            p += 3;
        } else if (p[1]) {
            p++;
            *text += *p == 'r' ? '\r' : *p == 'n' ? '\n' : *p;
        }
    }
    return *p == '"';
}

TEST_F(Recorded, TraceStatesItsUnitConsoleLinesAndInterruptReturns)
{
    ASSERT_EQ(play("len=100 rate=8000", false), 0);
    EXPECT_EQ(trace.substr(0, trace.find('\n')), "0 TRACE times in ns (nanoseconds) of simulated time since power-on");
    for (const char *line : {" CONSOLE \"Done playing.\\r\\n\"\n", " INT 0D IRQ ", " IRET 0D\n",
                             " OUT 0021 98  PIC mask: IRQ 5 enabled\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    // The console line comes at the time DOS was given it: after the
    // interrupt that ended playback.
    EXPECT_GT(trace.find("CONSOLE \"Done playing."), trace.find(" IRET 0D\n"));
    // Redirected stdout reaches DOS in buffer-sized pieces; the trace still
    // has it a line each, all of it.
    std::string joined;
    for (size_t at = trace.find(" CONSOLE \""); at != std::string::npos; at = trace.find(" CONSOLE \"", at + 1)) {
        std::string line;
        ASSERT_TRUE(unquoted(trace.c_str() + at + 9, &line));
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        joined += line;
    }
    EXPECT_GT(out.size(), 256u);
    EXPECT_EQ(joined, out);
    EXPECT_NE(svg.find("; 1 DMA block, "), std::string::npos) << "one block, in the singular";
}

// Console pieces become lines at the write that ends them, on each handle;
// what is left without a line break at the end is a last line.
TEST_F(Recorded, ConsolePiecesAreRecordedAsLines)
{
    MachineConfig cfg;
    cfg.trace_path = dir + "/c.txt";
    cfg.timeline_path = dir + "/c.svg";
    Machine *m = sim_create(cfg);
    ASSERT_TRUE(out_open(m, {}));
    struct Piece {
        simtime t;
        int16_t handle;
        const char *text;
    };
    for (Piece p :
         {Piece{1000, 1, "ab"}, Piece{2000, 1, "c\r\nde"}, Piece{2500, 2, "E"}, Piece{3000, 1, "f\r\n\r\ng"}}) {
        m->sched.now = p.t;
        sim_emit(m, ev(p.t, EvCONSOLE{p.handle, p.text, strlen(p.text)}));
    }
    m->sched.now = 9000;
    EXPECT_EQ(out_close(m, 0), 0);
    sim_destroy(m);
    std::string t = read_file(cfg.trace_path);
    EXPECT_EQ(t.substr(t.find('\n') + 1), "2000 CONSOLE \"abc\\r\\n\"\n"
                                          "3000 CONSOLE \"def\\r\\n\"\n"
                                          "3000 CONSOLE \"\\r\\n\"\n"
                                          "9000 CONSOLE \"g\"\n"
                                          "9000 CONSOLE stderr \"E\"\n");
    // The picture lists every line with its number and time, those at its
    // right edge too, where the lane has no room for their text.
    std::string pic = read_file(cfg.timeline_path);
    for (const char *row : {">1 · 2 µs · &quot;abc&quot;<", ">2 · 3 µs · &quot;def&quot;<",
                            ">3 · 9 µs · &quot;g&quot;<", ">4 · 9 µs · stderr &quot;E&quot;<"})
        EXPECT_NE(pic.find(row), std::string::npos) << row;
    EXPECT_EQ(pic.find("&quot;ab&quot;"), std::string::npos);
}

// Any bytes in a file's name or the console's text: quoted one way in the
// trace, valid XML text in the picture.
TEST_F(Recorded, NamesOfAnyBytesAreQuotedInTheTraceAndValidInThePicture)
{
    name = "a&b<c>\"d\xff\x01\xc3\xa9.wav";
    ASSERT_EQ(play("len=3000 rate=11025", false), 0);
    std::string quoted = dir + "/a&b<c>\\\"d\\xff\\x01\\xc3\\xa9.wav";
    EXPECT_NE(trace.find(" DOS OPEN \"" + quoted + "\" "), std::string::npos) << quoted;
    EXPECT_NE(trace.find(" CONSOLE \"Playing " + quoted + " on SB"), std::string::npos);
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_TRUE(is_svg(svg));
    EXPECT_NE(svg.find("a&amp;b&lt;c&gt;&quot;d\\xff\\x01\xc3\xa9.wav, "), std::string::npos);
    // The picture found the file by its name: its samples are drawn.
    size_t lane = svg.find("class=\"file-samples\"");
    ASSERT_NE(lane, std::string::npos);
    EXPECT_LT(svg.find("<path", lane), svg.find("</g>", lane));
}

TEST_F(Recorded, TraceLinesOfALongNameAreWhole)
{
    // The longest name DOS's command tail carries, of bytes quoted in four
    // characters each: its lines run past 511 bytes and keep their closing
    // quote and access code, and the picture still finds the file.
    from_dir = true;
    name = std::string(119, '\xff') + "\".wav";
    ASSERT_EQ(play("len=3000 rate=11025", false), 0);
    std::string quoted;
    for (char c : name) {
        char esc[8];
        snprintf(esc, sizeof esc, (unsigned char)c >= 0x7F ? "\\x%02x" : c == '"' ? "\\%c" : "%c", (unsigned char)c);
        quoted += esc;
    }
    std::string console = " CONSOLE \"Playing " + quoted + " on SB at Port 0x220 IRQ 5\\r\\n\"\n";
    EXPECT_GT(console.size(), 511u);
    EXPECT_NE(trace.find(" DOS OPEN \"" + quoted + "\" 8001\n"), std::string::npos) << quoted;
    EXPECT_NE(trace.find(console), std::string::npos);
    size_t lane = svg.find("class=\"file-samples\"");
    ASSERT_NE(lane, std::string::npos);
    EXPECT_LT(svg.find("<path", lane), svg.find("</g>", lane));
}

// The samples of the whole run's file lane: the steps of its path, one
// per sample (0 without a path).
size_t file_samples_drawn(const std::string &svg)
{
    size_t lane = svg.find("class=\"file-samples\"");
    size_t path = svg.find("<path", lane), end = svg.find("</g>", lane);
    if (lane == std::string::npos || path > end)
        return 0;
    std::string d = svg.substr(path, svg.find("/>", path) - path);
    return (size_t)std::count(d.begin(), d.end(), 'V') + 1;
}

// The file's lane shows the bytes the program's reads got, however the
// file on the disk goes on: all of them, half where a read came short, none
// where the program stopped at the header (one asking for 4 GB of data).
TEST_F(Recorded, FileSamplesAreWhatTheProgramRead)
{
    struct Row {
        const char *fields;
        Fault fault;
        size_t drawn;
    };
    for (Row r : {Row{"len=40 rate=8000", {}, 40}, Row{"len=40 rate=8000", {FAULT_SHORT, 9}, 20},
                  Row{"len=4294967295 body=100 rate=8000", {}, 0}}) {
        SCOPED_TRACE(r.fields);
        fault = r.fault;
        play(r.fields, true);
        EXPECT_EQ(xml_fault(svg), "");
        EXPECT_EQ(file_samples_drawn(svg), r.drawn);
    }
    EXPECT_NE(out.find("Not enough memory for fx data"), std::string::npos) << out;
}

// The longest name DOS's command tail carries: the picture has it whole,
// and the file's samples, which DOS hands over as data.
TEST_F(Recorded, FileOfALongNameIsDrawnWhole)
{
    from_dir = true;
    name = std::string(118, 'a') + ".wav";
    ASSERT_EQ(play("len=40 rate=8000", true), 0);
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_NE(svg.find(">The simulated PC's run: " + name + ", "), std::string::npos);
    EXPECT_EQ(file_samples_drawn(svg), 40u);
}

// A FIFO plays as a file: the picture is made from what was read, without
// waiting for a writer when the last has gone.
TEST_F(Recorded, FileFromAFifoIsDrawnFromWhatWasRead)
{
    ProcessResult made = run_mkwav(MKWAV_EXE, dir + "/made.wav", "len=40 rate=8000");
    ASSERT_EQ(made.status, 0) << made.err;
    std::string bytes = read_file(dir + "/made.wav");
    std::string fifo = dir + "/fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The bytes wait in the pipe, held open by a reader of the test's own.
    int held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(w);
    MachineConfig cfg;
    cfg.env.push_back("BLASTER=A220 I5");
    cfg.timeline_path = dir + "/t.svg";
    Machine *m = sim_create(cfg);
    int status = sim_run(m, program_main, "WAV", {"-t", fifo});
    sim_destroy(m);
    close(held);
    EXPECT_EQ(status, 0);
    svg = read_file(cfg.timeline_path);
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_EQ(file_samples_drawn(svg), 40u);
}

// For the built-in program and for WAV.COM on the CPU core, whose routines
// are counted as the CPU enters and leaves them: what the program does
// after its ticks (putting the timer and the PIC back) is traced again.
TEST_F(Recorded, TimerTicksPastTheLimitAreLeftOutAndCounted)
{
    for (bool on_core : {false, true}) {
        SCOPED_TRACE(on_core ? "WAV.COM" : "built-in");
        if (on_core) {
            std::string image = read_file(WAVCOM_FILE);
            ASSERT_FALSE(image.empty()) << WAVCOM_FILE;
            com.assign(image.begin(), image.end());
        }
        ASSERT_EQ(play("len=2000 rate=8000", true, {}, 3), 0);
        // The program's ticks are every tick of the run but the BIOS's own.
        long long traced = 0, bios_own = 0;
        for (size_t p = trace.find(" INT 08 IRQ "); p != std::string::npos; p = trace.find(" INT 08 IRQ ", p + 1)) {
            traced++;
            bios_own += trace.compare(p + 12, 9, "F000:FEA5") == 0;
        }
        EXPECT_EQ(traced - bios_own, 3);
        size_t at = trace.find(" TICKS ");
        ASSERT_NE(at, std::string::npos);
        long long left = std::atoll(trace.c_str() + at + 7);
        EXPECT_EQ(left + traced, reported_interrupts()["08"]);
        EXPECT_EQ(trace.find(" OUT 022C 10 ", at), std::string::npos) << "a tick's port line after the limit";
        EXPECT_NE(trace.find(" CONSOLE ", at), std::string::npos) << "the program's output stays";
        EXPECT_NE(trace.find(" OUT 0043 34 ", at), std::string::npos) << "the timer put back is traced";
    }
}

// A run that ends inside ticks left out still says how many there were,
// at its end.
TEST(TraceWriter, TicksLeftOutAtTheRunsEndAreCountedThere)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    Observer w = trace_observer(f, 1);
    RunFacts facts = {};
    for (simtime t : {1000, 2000, 3000}) {
        w.event(w.ctx, ev(t, EvINT{8, true, false, 0, 0x1234, 0x0010}));
        w.event(w.ctx, ev(t + 10, EvPORT{true, 0x20, 0x20, false, {}}));
        w.event(w.ctx, ev(t + 20, EvIRET{8, 0}));
    }
    w.event(w.ctx, ev(5000, EvRUN_END{&facts}));
    w.end(w.ctx);
    std::string trace(4096, '\0');
    rewind(f);
    trace.resize(fread(&trace[0], 1, trace.size(), f));
    fclose(f);
    EXPECT_EQ(trace.substr(trace.find("\n1000 ")),
              "\n1000 INT 08 IRQ 1234:0010\n1010 OUT 0020 20  no device\n1020 IRET 08\n"
              "5000 TICKS 2 timer ticks left out, 2000 to 3000\n");
}

TEST_F(Recorded, WrongIrqReportSaysTheLineTheCardRaised)
{
    // The program waits on IRQ 7; the card's jumper is IRQ 5.
    EXPECT_EQ(play("len=3000 rate=11025", false, {"BLASTER=A220 I7"}), 1);
    EXPECT_EQ(report_left_changed(report), "") << "the wrong IRQ's wait puts everything back";
    EXPECT_EQ(reported("card_irq"), 5);
    EXPECT_EQ(reported("card_irqs_raised"), 1);
    EXPECT_EQ(reported("card_dma_channel"), 1);
    EXPECT_EQ(reported("card_rate_hz"), 11111);
}

// A block faster than the card's normal mode is noted, counted, and played.
TEST_F(Recorded, OverRateBlockIsNotedAndPlaysOn)
{
    struct Row {
        SbType type;
        long long over;
    };
    for (Row r : {Row{SB_TYPE_PRO, 1}, Row{SB_TYPE_16, 0}}) {
        SCOPED_TRACE(r.type);
        type = r.type;
        ASSERT_EQ(play("len=5000 rate=44100", false), 0);
        EXPECT_EQ(reported("dsp_over_rate_blocks"), r.over);
        EXPECT_EQ(trace.find(" DSP OVER-RATE 45454Hz above the 22727Hz of DSP 3.02 in normal mode\n") !=
                      std::string::npos,
                  r.over == 1);
        EXPECT_EQ(reported("dac_bytes"), 5000);
        EXPECT_EQ(reported("card_rate_hz"), 45454);
    }
}

}  // namespace
