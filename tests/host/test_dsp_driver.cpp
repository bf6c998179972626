// The DSP driver at the level of ports: reset, command writes and the start
// of a DMA block, against the simulated card and against scripted ports.
#include <string>
#include <vector>

#include "SBDSP.h"
#include "sim_fixture.h"

namespace {

using Traffic = std::vector<std::string>;

class DspDriver : public SimTest {
protected:
    ScriptedPorts card;

    // A card at 0x220 whose DSP answers every reset and is never busy.
    void scripted_card()
    {
        card.read = [](uint16_t port) -> uint8_t {
            switch (port) {
            case 0x22E:
                return 0x80;
            case 0x22A:
                return 0xAA;
            default:
                return 0x00;
            }
        };
        card.attach(m, 0x220, 0x22F);
        ASSERT_EQ(ResetDSP(0x220), 0);
        clear_traffic();
        card.written.clear();
    }
    std::vector<uint8_t> dsp_bytes() const
    {
        std::vector<uint8_t> b;
        for (auto &w : card.written)
            if (w.first == 0x22C)
                b.push_back(w.second);
        return b;
    }
    std::string console()
    {
        con_flush();
        return m->dos.out_text;
    }
};

TEST_F(DspDriver, ResetOfTheSimulatedCardAnswersWithExactTraffic)
{
    EXPECT_EQ(ResetDSP(0x220), 0);
    EXPECT_EQ(traffic(), (Traffic{"OUT 0226 01", "OUT 0226 00", "IN 022E FF", "IN 022A AA"}));
    clear_traffic();
    EXPECT_EQ(ResetDSP(0x220), 0);  // a second reset repeats it
    EXPECT_EQ(traffic(), (Traffic{"OUT 0226 01", "OUT 0226 00", "IN 022E FF", "IN 022A AA"}));
}

TEST_F(DspDriver, ResetWaitsTenMillisecondsTwice)
{
    simtime t0 = m->sched.now;
    ResetDSP(0x220);
    ASSERT_EQ(watch.ports.size(), 4u);
    EXPECT_GE(watch.ports[1].t - watch.ports[0].t, 10000000);
    EXPECT_GE(watch.ports[2].t - watch.ports[1].t, 10000000);
    EXPECT_LT(m->sched.now - t0, 21000000);
}

TEST_F(DspDriver, PortGlobalsFollowTheBase)
{
    struct Row {
        int16_t base, reset, read, write, avail;
    };
    for (Row r : {Row{0x220, 0x226, 0x22A, 0x22C, 0x22E}, Row{0x260, 0x266, 0x26A, 0x26C, 0x26E}}) {
        ResetDSP(r.base);
        EXPECT_EQ(DSP_RESET, r.reset);
        EXPECT_EQ(DSP_READ_DATA, r.read);
        EXPECT_EQ(DSP_WRITE_DATA, r.write);
        EXPECT_EQ(DSP_WRITE_STATUS, r.write);
        EXPECT_EQ(DSP_DATA_AVAIL, r.avail);
    }
}

TEST_F(DspDriver, OnlyBitSevenOfDataAvailableAndAnAaAnswerCount)
{
    struct Row {
        uint8_t avail, data;
        int16_t result;
        Traffic reads;
    };
    const Row rows[] = {
        {0x00, 0xAA, 1, {"IN 022E 00"}},
        {0x7F, 0xAA, 1, {"IN 022E 7F"}},
        {0x80, 0xFF, 1, {"IN 022E 80", "IN 022A FF"}},
        {0x80, 0xAA, 0, {"IN 022E 80", "IN 022A AA"}},
        {0xFF, 0xAA, 0, {"IN 022E FF", "IN 022A AA"}},
    };
    for (const Row &r : rows) {
        boot();
        ScriptedPorts p;
        p.read = [&](uint16_t port) -> uint8_t { return port == 0x22E ? r.avail : port == 0x22A ? r.data : 0xFF; };
        p.attach(m, 0x220, 0x22F);
        EXPECT_EQ(ResetDSP(0x220), r.result) << std::hex << (int)r.avail;
        Traffic reads;
        for (const std::string &t : traffic())
            if (t.compare(0, 2, "IN") == 0)
                reads.push_back(t);
        EXPECT_EQ(reads, r.reads);
    }
}

TEST_F(DspDriver, NoCardMeansNoAnswer)
{
    MachineConfig cfg;
    cfg.card = false;
    boot(cfg);
    EXPECT_EQ(ResetDSP(0x220), 1);
}

// After a busy read the wait reads the status in fours and writes once the
// last of four finds the DSP ready (a ready DSP stays so until it gets a
// byte).
TEST_F(DspDriver, WriteWaitsWhileTheStatusPortReadsBusy)
{
    scripted_card();
    int busy = 3;
    card.read = [&](uint16_t) -> uint8_t { return busy-- > 0 ? 0x80 : 0x00; };
    WriteDSP(0xD1);
    EXPECT_EQ(traffic(),
              (Traffic{"IN 022C 80", "IN 022C 80", "IN 022C 80", "IN 022C 00", "IN 022C 00", "OUT 022C D1"}));
    clear_traffic();
    busy = 5;
    WriteDSP(0xD3);
    EXPECT_EQ(traffic(), (Traffic{"IN 022C 80", "IN 022C 80", "IN 022C 80", "IN 022C 80", "IN 022C 80", "IN 022C 00",
                                  "IN 022C 00", "IN 022C 00", "IN 022C 00", "OUT 022C D3"}));
    clear_traffic();
    card.read = [](uint16_t) -> uint8_t { return 0x7F; };
    WriteDSP(0xD1);
    EXPECT_EQ(traffic(), (Traffic{"IN 022C 7F", "OUT 022C D1"}));
}

TEST_F(DspDriver, WriteGivesUpOnADspThatStaysBusyAndLaterWritesFailAtOnce)
{
    scripted_card();
    // Slow but alive: busy for a tenth of a second of bus reads, then ready.
    long busy = 100000;
    card.read = [&](uint16_t) -> uint8_t { return busy-- > 0 ? 0x80 : 0x00; };
    WriteDSP(0xD1);
    EXPECT_EQ(dsp_bytes(), (std::vector<uint8_t>{0xD1}));
    EXPECT_EQ(dsp_stopped, 0);

    // Busy for good: the byte is dropped after a bounded wait.
    card.read = [](uint16_t) -> uint8_t { return 0xFF; };
    card.written.clear();
    simtime t0 = m->sched.now;
    WriteDSP(0x40);
    EXPECT_TRUE(dsp_bytes().empty());
    EXPECT_EQ(dsp_stopped, 1);
    EXPECT_LT(m->sched.now - t0, (simtime)2000000000) << "the wait took more than 2 s";
    clear_traffic();
    WriteDSP(0xA6);
    WriteDSP(0x14);
    EXPECT_TRUE(traffic().empty()) << "a write after the time-out touched the card";

    // A reset starts afresh.
    card.read = [](uint16_t port) -> uint8_t { return port == 0x22E ? 0x80 : port == 0x22A ? 0xAA : 0x00; };
    ASSERT_EQ(ResetDSP(0x220), 0);
    EXPECT_EQ(dsp_stopped, 0);
    WriteDSP(0xD3);
    EXPECT_EQ(dsp_bytes(), (std::vector<uint8_t>{0xD3}));
}

// The card is busy for SB_BUSY_NS after each byte it takes and, after a
// reset, until its answer: the driver's status reads in that time see bit 7
// set, its next byte follows the first read that sees it clear, and the card
// loses none. (A read one bus cycle after a byte already finds it ready; the
// reset that the driver does not wait out here makes it wait.)
TEST_F(DspDriver, WriteToTheSimulatedCardReallyWaits)
{
    ResetDSP(0x220);
    clear_traffic();
    pc::outportb(0x226, 1);
    pc::delay(1);
    pc::outportb(0x226, 0);
    const uint8_t bytes[] = {0x40, 0xA6, 0x14, 0x00};
    for (uint8_t b : bytes)
        WriteDSP(b);

    std::vector<Watched::Port> outs;
    simtime busy_until = -1;
    size_t busy_reads = 0;
    const Watched::Port *last_read = nullptr;
    for (const Watched::Port &p : watch.ports) {
        if (p.port == 0x226) {
            busy_until = p.t + SB_RESET_ANSWER_NS;  // the reset ends at the 0
            continue;
        }
        if (p.port != 0x22C)
            continue;  // the timer's count, read by the delay
        if (!p.out) {
            bool busy = p.value & 0x80;
            EXPECT_EQ(busy, p.t < busy_until) << "status read at " << p.t << " ns, busy until " << busy_until;
            busy_reads += busy;
            last_read = &p;
            continue;
        }
        ASSERT_NE(last_read, nullptr);
        EXPECT_FALSE(last_read->value & 0x80) << "byte " << std::hex << (int)p.value << " written while busy";
        EXPECT_GE(p.t, busy_until);
        outs.push_back(p);
        busy_until = p.t + SB_BUSY_NS;
    }
    ASSERT_EQ(outs.size(), 4u);
    for (size_t k = 0; k < outs.size(); k++)
        EXPECT_EQ(outs[k].value, bytes[k]);
    EXPECT_GE(busy_reads, (size_t)(SB_RESET_ANSWER_NS / PORT_NS) - 1) << "the first byte waited for the answer";
    EXPECT_EQ(m->sb->counts.lost_writes, 0u);
}

TEST_F(DspDriver, PlaybackOfTheWorkedExample)
{
    scripted_card();
    EXPECT_EQ(Playback(MK_FP(0x1234, 0x0010), 100000, 11025), 56496u);
    EXPECT_EQ(traffic(0x00, 0x8F), (Traffic{"OUT 000A 05", "OUT 000C 00", "OUT 000B 49", "OUT 0002 50", "OUT 0002 23",
                                            "OUT 0083 01", "OUT 0003 AF", "OUT 0003 DC", "OUT 000A 01"}));
    EXPECT_EQ(dsp_bytes(), (std::vector<uint8_t>{0x40, 0xA6, 0x14, 0xAF, 0xDC}));
    EXPECT_EQ(Playback(MK_FP(0x2000, 0x0000), 43504, 11025), 43504u);
    EXPECT_EQ(console(), "Playback: ptr=1234:0010, size=dcaf, freq=11025, offset=2350, page=1\r\n"
                         "Playback: ptr=2000:0000, size=a9ef, freq=11025, offset=0, page=2\r\n");
}

TEST_F(DspDriver, PlaybackCutsBlocksAtTheirPage)
{
    struct Row {
        uint16_t seg, off;
        uint32_t size;
        uint16_t offset;
        uint8_t page;
        uint16_t count;
        uint32_t result;
        const char *line;
    };
    const Row rows[] = {
        {0x0FFF, 0x1234, 10, 0x1224, 1, 9, 10, "Playback: ptr=0FFF:1234, size=9, freq=8000, offset=1224, page=1\r\n"},
        {0x1122, 0x0004, 10, 0x1224, 1, 9, 10, "Playback: ptr=1122:0004, size=9, freq=8000, offset=1224, page=1\r\n"},
        {0x2000, 0xF000, 4096, 0xF000, 2, 0x0FFF, 4096,
         "Playback: ptr=2000:F000, size=fff, freq=8000, offset=f000, page=2\r\n"},
        {0x2000, 0xF000, 5000, 0xF000, 2, 0x0FFF, 4096,
         "Playback: ptr=2000:F000, size=fff, freq=8000, offset=f000, page=2\r\n"},
        {0x9FFF, 0x000F, 1, 0xFFFF, 9, 0, 1, "Playback: ptr=9FFF:000F, size=0, freq=8000, offset=ffff, page=9\r\n"},
        {0x3000, 0x0000, 65536, 0, 3, 0xFFFF, 65536,
         "Playback: ptr=3000:0000, size=ffff, freq=8000, offset=0, page=3\r\n"},
        {0x3000, 0x0000, 100000, 0, 3, 0xFFFF, 65536,
         "Playback: ptr=3000:0000, size=ffff, freq=8000, offset=0, page=3\r\n"},
    };
    for (const Row &r : rows) {
        boot();
        scripted_card();
        SCOPED_TRACE(r.line);
        EXPECT_EQ(Playback(MK_FP(r.seg, r.off), r.size, 8000), r.result);
        char a[16], p[16], c[16];
        snprintf(a, sizeof a, "%02X", r.offset & 0xFF);
        Traffic t = traffic(0x00, 0x8F);
        ASSERT_EQ(t.size(), 9u);
        EXPECT_EQ(t[3], std::string("OUT 0002 ") + a);
        snprintf(a, sizeof a, "%02X", r.offset >> 8);
        EXPECT_EQ(t[4], std::string("OUT 0002 ") + a);
        snprintf(p, sizeof p, "OUT 0083 %02X", r.page);
        EXPECT_EQ(t[5], p);
        snprintf(c, sizeof c, "OUT 0003 %02X", r.count & 0xFF);
        EXPECT_EQ(t[6], c);
        snprintf(c, sizeof c, "OUT 0003 %02X", r.count >> 8);
        EXPECT_EQ(t[7], c);
        EXPECT_EQ(dsp_bytes(),
                  (std::vector<uint8_t>{0x40, 0x83, 0x14, (uint8_t)(r.count & 0xFF), (uint8_t)(r.count >> 8)}));
        EXPECT_EQ(console(), r.line);
    }
}

TEST_F(DspDriver, TimeConstantsOfTheRates)
{
    struct Row {
        uint16_t rate;
        uint8_t tc;
    };
    for (Row r : {Row{8000, 0x83}, Row{11025, 0xA6}, Row{22050, 0xD3}, Row{44100, 0xEA}, Row{65535, 0xF1},
                  Row{3892, 0x00}, Row{3906, 0x00}}) {
        boot();
        scripted_card();
        Playback(MK_FP(0x2000, 0), 100, r.rate);
        ASSERT_GE(dsp_bytes().size(), 2u);
        EXPECT_EQ(dsp_bytes()[1], r.tc) << r.rate;
    }
}

TEST_F(DspDriver, PlaybackLeavesTheInterruptFlagAsItFoundIt)
{
    scripted_card();
    pc::enable();
    Playback(MK_FP(0x2000, 0), 100, 8000);
    EXPECT_TRUE(m->cpu.iflag);
    pc::disable();
    Playback(MK_FP(0x2000, 0), 100, 8000);
    EXPECT_FALSE(m->cpu.iflag);
}

}  // namespace
