// The machine's frame as a program meets it: far_of windows for its own
// variables, time that moves for a polling loop, Ctrl-C that reaches any
// loop, the fault that stops a program stuck for good, and the DSP's status
// polls answered without the step; the simulator's own lines beside the
// program's console.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../common/run_process.h"
#include "SBDSP.h"
#include "kernel.h"
#include "say.h"
#include "sim_fixture.h"

namespace {

const farptr BIOS_TICKS = MK_FP(0x40, 0x6C);

// The machine's fault: the status it ends with and its stderr line.
struct Fault {
    int status = -1;
    std::string err;
};

Fault run_to_fault(const std::function<void()> &body)
{
    Fault f;
    testing::internal::CaptureStderr();
    try {
        body();
    } catch (const SimExit &e) {
        f.status = e.status;
    }
    f.err = testing::internal::GetCapturedStderr();
    return f;
}

// ---- far_of ---------------------------------------------------------------

class FarOf : public SimTest {};

TEST_F(FarOf, EveryVariableHasItsOwnWindowOfItsWholeSize)
{
    // More variables than the old 64 slots, and some longer than 64 bytes.
    std::vector<std::vector<uint8_t>> vars;
    for (int i = 0; i < 40; i++)
        vars.push_back(std::vector<uint8_t>(i % 4 == 0 ? 80 : 4, (uint8_t)i));
    std::vector<farptr> at;
    for (auto &v : vars)
        at.push_back(pc::far_of(v.data(), (uint16_t)v.size()));
    for (size_t i = 0; i < vars.size(); i++) {
        for (uint16_t k = 0; k < vars[i].size(); k++)
            ASSERT_EQ(pc::peekb(FP_ADD(at[i], k)), (uint8_t)i) << "variable " << i << " byte " << k;
        EXPECT_EQ(pc::far_of(vars[i].data(), (uint16_t)vars[i].size()).off, at[i].off) << "asked again";
    }
    // A store through the window lands in the variable, and only there.
    pc::pokeb(FP_ADD(at[0], 79), 0xEE);
    EXPECT_EQ(vars[0][79], 0xEE);
    EXPECT_EQ(vars[1][0], 1);
    // A DOS read into a window fills the variable.
    TempDir tmp{"wavfarof"};
    const std::string &dir = tmp.path;
    write_file(dir + "/f.bin", "RIFF");
    char id[4] = {};
    int16_t h = 0;
    std::string path = dir + "/f.bin";
    ASSERT_EQ(pc::_dos_open(pc::far_of(&path[0], (uint16_t)(path.size() + 1)), 0x8001, &h), 0);
    uint16_t got = 0;
    ASSERT_EQ(pc::_dos_read(h, pc::far_of(id, sizeof id), 4, &got), 0);
    EXPECT_EQ(std::string(id, 4), "RIFF");
    pc::_dos_close(h);
}

TEST_F(FarOf, ReachingPastAVariableOrRunningOutOfWindowsIsAMachineFault)
{
    uint8_t a[80] = {}, b[4] = {1, 2, 3, 4};
    farptr pa = pc::far_of(a, sizeof a);
    farptr pb = pc::far_of(b, sizeof b);
    char want[128];
    snprintf(want, sizeof want, "pcsim: far address %04X:%04X is past the end of the 80-byte variable at %04X:%04X\n",
             pa.seg, pa.off + 80, pa.seg, pa.off);
    Fault f = run_to_fault([&] { pc::peekb(FP_ADD(pa, 80)); });
    EXPECT_EQ(f.status, 255);
    EXPECT_EQ(f.err, want);
    f = run_to_fault([&] { pc::pokeb(FP_ADD(pa, 95), 7); });
    EXPECT_EQ(f.status, 255);
    EXPECT_EQ(b[0], 1) << "the store reached the next variable";
    EXPECT_NE(pb.off, FP_ADD(pa, 80).off);

    static uint8_t huge[4000];
    f = run_to_fault([&] { pc::far_of(huge, sizeof huge); });
    EXPECT_EQ(f.status, 255);
    EXPECT_NE(f.err.find("pcsim: far_of: no room for a window of 4000 bytes"), std::string::npos) << f.err;
}

// ---- loops that poll ---------------------------------------------------------

// Operations that cost no time of their own, each the only one of a loop.
struct PollOp {
    const char *name;
    std::function<void()> op;
};

std::vector<PollOp> free_ops()
{
    return {
        {"peekb", [] { pc::peekb(BIOS_TICKS); }},
        {"getvect", [] { pc::getvect(8); }},
        {"save_flags", [] { pc::save_flags(); }},
        {"break_pressed", [] { pc::break_pressed(); }},
    };
}

class Polling : public SimTest {};

TEST_F(Polling, ALoopOfOperationsThatCostNothingSeesTheBiosTickCome)
{
    for (const PollOp &p : free_ops()) {
        boot();
        uint32_t t = mem_bios_ticks(&m->mem);
        simtime t0 = m->sched.now;
        for (long i = 0; mem_bios_ticks(&m->mem) == t; i++) {
            ASSERT_LT(i, 10000000) << p.name << ": the clock does not move";
            p.op();
        }
        EXPECT_EQ(mem_bios_ticks(&m->mem), t + 1) << p.name;
        EXPECT_LT(m->sched.now - t0, 60000000) << p.name << ": one tick is 55 ms";
    }
}

TEST_F(Polling, CtrlCFromTheHostEndsAnyLoop)
{
    std::vector<PollOp> ops = free_ops();
    ops.push_back({"inportb of an empty port", [] { pc::inportb(0x300); }});
    for (const PollOp &p : ops) {
        // Caught: the loop sees it through break_pressed.
        boot();
        pc::catch_break(1);
        sim_host.break_pending = 1;
        for (long i = 0; !pc::break_pressed(); i++) {
            ASSERT_LT(i, 10000000) << p.name << ": the break never came";
            p.op();
        }
        // Not caught: it ends the program, whatever the loop does.
        boot();
        sim_host.break_pending = 1;
        Fault f = run_to_fault([&] {
            for (long i = 0; i < 10000000; i++)
                p.op();
        });
        EXPECT_EQ(f.status, 130) << p.name;
        EXPECT_EQ(sim_host.break_pending, 0);
    }
}

TEST_F(Polling, AProgramStuckForTenSecondsEndsWithAFaultThatSaysWhatItDid)
{
    struct Row {
        std::function<void()> loop_body;
        const char *doing;
    };
    std::vector<Row> rows = {
        {[] { pc::inportb(0x300); }, "reading port 0300"},
        {[] { pc::peekb(BIOS_TICKS); }, "reading memory at 0040:006C"},
        {[] { pc::break_pressed(); }, "asking whether Ctrl-C was pressed"},
    };
    for (bool interrupts : {true, false}) {
        for (const Row &r : rows) {
            boot();
            if (!interrupts)
                pc::disable();
            Fault f = run_to_fault([&] {
                for (long i = 0; i < 100000000; i++)  // 10 s is at most 20 million of them
                    r.loop_body();
            });
            EXPECT_EQ(f.status, 255);
            EXPECT_EQ(f.err, std::string("pcsim: the program made no progress for 10 s of simulated time (no DOS "
                                         "call, port write or wait of its own); it was ") +
                                 r.doing + "\n");
            EXPECT_GE(m->sched.now, STALL_NS);
            EXPECT_LT(m->sched.now, STALL_NS + 100000000);
        }
    }
}

TEST_F(Polling, ALoopThatWritesAPortNowAndThenRunsOnPastTheLimit)
{
    // 30 s of status polls with a write every millisecond: slow, not stuck.
    while (m->sched.now < 3 * STALL_NS) {
        for (int i = 0; i < 1000; i++)
            pc::inportb(0x300);
        pc::outportb(0x80, 0);
    }
    EXPECT_GE(mem_bios_ticks(&m->mem), 540u);
}

}  // namespace

// ---- modes the model lacks ----------------------------------------------------

// Each kind of unsupported mode, asked for twice.
int asks_for_unsupported_modes(int, farptr *)
{
    static const std::vector<std::vector<std::pair<uint16_t, uint8_t>>> kinds = {
        {{0x20, 0x1B}, {0x21, 0x08}, {0x21, 0x01}},  // ICW1: level-triggered
        {{0x20, 0x13}, {0x21, 0x08}, {0x21, 0x00}},  // ICW4: MCS-80 mode
        {{0x20, 0xA0}},                              // OCW2: rotate on EOI
        {{0x20, 0xC0}},                              // OCW2: set priority
        {{0x20, 0x68}},                              // OCW3: special mask
        {{0x43, 0xB7}, {0x42, 0}, {0x42, 0}},        // channel 2 in BCD
        {{0x43, 0xB2}},                              // channel 2 in mode 1
    };
    for (int twice = 0; twice < 2; twice++)
        for (const auto &writes : kinds)
            for (const auto &w : writes)
                pc::outportb(w.first, w.second);
    // The PIC as the BIOS left it.
    for (uint8_t v : {0x13, 0x08, 0x01, 0xB8})
        pc::outportb(v == 0x13 ? 0x20 : 0x21, v);
    return 0;
}

TEST(UnsupportedModes, EachKindIsNotedOnceInTheTraceAndEveryAskCountedInTheReport)
{
    TempDir tmp{"wavmodes"};
    const std::string &dir = tmp.path;
    MachineConfig cfg;
    cfg.trace_path = dir + "/trace.txt";
    cfg.report_path = dir + "/report.json";
    Machine *m = sim_create(cfg);
    ASSERT_EQ(sim_run(m, asks_for_unsupported_modes, "X", {}), 0);
    sim_destroy(m);
    std::string trace = read_file(cfg.trace_path);
    for (const char *note :
         {"PIC UNSUPPORTED level-triggered inputs (they stay edge-triggered)",
          "PIC UNSUPPORTED MCS-80 mode (vectors stay those of 8086 mode)",
          "PIC UNSUPPORTED rotating priority (it stays fixed)", "PIC UNSUPPORTED set priority (it stays fixed)",
          "PIC UNSUPPORTED special mask mode (ignored)", "PIT UNSUPPORTED BCD counting (counts are taken as binary)",
          "PIT UNSUPPORTED gate-triggered modes 1 and 5 (the gate never rises: no count)"}) {
        size_t at = trace.find(std::string(" ") + note + "\n");
        ASSERT_NE(at, std::string::npos) << note;
        EXPECT_EQ(trace.find(note, at + 2), std::string::npos) << "noted twice: " << note;
    }
    EXPECT_NE(read_file(cfg.report_path).find("\"unsupported_modes\": 14,"), std::string::npos);
}

// ---- the DSP's status polls ---------------------------------------------------

class StatusPolls : public SimTest {};

TEST_F(StatusPolls, AQuietPollIsAnsweredDirectlyAndReadsWhatTheStepReads)
{
    std::vector<std::string> seen[2];
    for (int quick = 0; quick < 2; quick++) {
        MachineConfig cfg;
        cfg.quick_polls = quick;
        boot(cfg);
        pc::outportb(0x22C, 0xD1);  // speaker on: ready again a bus cycle later
        for (int i = 0; i < 2; i++)
            pc::inportb(0x22C);
        SbFaults stop = {};
        stop.stop_at = 2;  // the DSP stops now: busy for good
        sb_inject(m->sb.get(), stop);
        for (int i = 0; i < 2; i++)
            pc::inportb(0x22C);
        EXPECT_EQ(watch.quick_polls(), quick ? 4u : 0u);
        seen[quick] = traffic(0x22C, 0x22C);
    }
    // Ready, then busy, logged either way.
    EXPECT_EQ(seen[1],
              (std::vector<std::string>{"OUT 022C D1", "IN 022C 7F", "IN 022C 7F", "IN 022C FF", "IN 022C FF"}));
    EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(StatusPolls, APollTakesTheStepWhenAnEventFallsDueOrABlockRuns)
{
    // A poll whose bus cycle reaches the timer's tick: the tick and the
    // BIOS's routine come first, as in any step.
    uint32_t t = mem_bios_ticks(&m->mem);
    m->sched.now = m->sched.next_event - PORT_NS / 2;
    EXPECT_EQ(pc::inportb(0x22C), 0x7F);
    EXPECT_EQ(mem_bios_ticks(&m->mem), t + 1);
    EXPECT_EQ(watch.quick_polls(), 0u);

    // While a DMA block runs, a poll brings the card's DMA bytes up to its
    // time.
    start_dma_block();
    uint64_t before = watch.quick_polls();
    uint32_t played = m->sb->counts.dac_bytes;
    m->sched.now += 900 * 1000;
    pc::inportb(0x22C);
    EXPECT_EQ(watch.quick_polls(), before);
    EXPECT_EQ(m->sb->counts.dac_bytes, played + 10);
}

class PcsimLines : public SimTest {};

// A "pcsim:" line starts on a line of its own when the program's last write
// left a line unfinished on the file that standard error writes, and only
// then: once, whichever stream wrote it.
TEST_F(PcsimLines, StartOnALineOfTheirOwnAfterTheProgramsUnfinishedLineOnTheSameFile)
{
    struct Case {
        const char *name;
        int16_t handle;
        const char *text;
        bool same_file;
        const char *err;
    };
    for (const Case &c : std::vector<Case>{
             {"stdout mid-line", 1, "Reading WAV file...", true, "Reading WAV file...\npcsim: one\npcsim: two\n"},
             {"stderr mid-line", 2, "Reading WAV file...", true, "Reading WAV file...\npcsim: one\npcsim: two\n"},
             {"line ended", 1, "Done playing.\r\n", true, "Done playing.\r\npcsim: one\npcsim: two\n"},
             {"stdout elsewhere", 1, "Reading WAV file...", false, "pcsim: one\npcsim: two\n"},
         }) {
        TempDir tmp("pcsimlines");
        testing::internal::CaptureStderr();
        MachineConfig cfg;
        cfg.err_fd = dup(2);
        cfg.out_fd = c.same_file ? dup(2) : open((tmp.path + "/out").c_str(), O_WRONLY | O_CREAT, 0644);
        boot(cfg);
        sim_dos_write_console(m, c.handle, c.text, (uint16_t)strlen(c.text));
        sim_say(&m->dos.lines, "one");
        sim_say(&m->dos.lines, "two");
        close(cfg.out_fd);
        close(cfg.err_fd);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    }
}
