// Port-level tests of the 8237A DMA controller model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dma8237.h"
#include "event_log.h"

namespace {

// A byte that differs from its neighbours and from the same offset in other pages.
uint8_t pattern(uint32_t addr)
{
    return (uint8_t)(addr * 7 + (addr >> 16) * 31 + 1);
}

class Dma : public ::testing::Test {
protected:
    std::vector<uint8_t> mem = std::vector<uint8_t>(DMA_MEMORY_SIZE);
    Dma8237 dma;
    EventLog notes;
    simtime now = 0;

    void SetUp() override
    {
        for (uint32_t i = 0; i < mem.size(); i++)
            mem[i] = pattern(i);
        dma_init(&dma, mem.data(), notes.sink());
    }
    void out(uint16_t port, uint8_t v) { dma_write(&dma, port, v, now); }
    uint8_t in(uint16_t port) { return dma_read(&dma, port, now); }
    // The block start's programming of channel 1, in its order.
    void program_channel1(uint8_t page, uint16_t offset, uint16_t count, uint8_t mode = 0x49)
    {
        out(0x0A, 0x05);
        out(0x0C, 0x00);
        out(0x0B, mode);
        out(0x02, offset & 0xFF);
        out(0x02, offset >> 8);
        out(0x83, page);
        out(0x03, count & 0xFF);
        out(0x03, count >> 8);
        out(0x0A, 0x01);
    }
    std::vector<uint8_t> fetch(uint32_t n, bool *tc = nullptr, int ch = 1)
    {
        std::vector<uint8_t> buf(n);
        bool t = false;
        uint32_t got = dma_fetch(&dma, ch, buf.data(), n, &t, now);
        buf.resize(got);
        if (tc)
            *tc = t;
        return buf;
    }
    std::vector<uint8_t> memory(uint32_t addr, uint32_t n)
    {
        return std::vector<uint8_t>(mem.begin() + addr, mem.begin() + addr + n);
    }
    uint16_t read_pair(uint16_t port)
    {
        out(0x0C, 0x00);
        uint8_t lo = in(port);
        return (uint16_t)(lo | in(port) << 8);
    }
};

TEST_F(Dma, PowerOnChannelsAreMaskedAndAFetchIsRefusedOnce)
{
    EXPECT_TRUE(fetch(16).empty());
    EXPECT_TRUE(fetch(16).empty());
    EXPECT_EQ(dma_counters(&dma).refused, 1u);
    EXPECT_EQ((std::vector<std::string>{"DMA REFUSED ch=1 masked mode=00"}), notes.lines);
}

TEST_F(Dma, ProgrammedBlockDeliversFromPageTimes65536PlusOffset)
{
    program_channel1(0x01, 0x2350, 0xDCAF);
    bool tc = true;
    EXPECT_EQ(fetch(1000, &tc), memory(0x12350, 1000));
    EXPECT_FALSE(tc);
    EXPECT_EQ(fetch(3), memory(0x12350 + 1000, 3));
    EXPECT_EQ(read_pair(0x02), 0x2350 + 1003);
    EXPECT_EQ(read_pair(0x03), 0xDCAF - 1003);
    EXPECT_EQ(in(0x83), 0x01);
    EXPECT_EQ(dma_counters(&dma).bytes[1], 1003u);
    EXPECT_TRUE(notes.lines.empty());
}

TEST_F(Dma, TerminalCountStopsTheFetchSetsStatusAndMasksTheChannel)
{
    program_channel1(0x02, 0x0000, 9);  // 10 bytes
    bool tc = false;
    EXPECT_EQ(fetch(100, &tc), memory(0x20000, 10));
    EXPECT_TRUE(tc);
    EXPECT_EQ(in(0x08), 0x02);  // TC of channel 1
    EXPECT_EQ(in(0x08), 0x00);  // cleared by the read
    EXPECT_EQ(read_pair(0x03), 0xFFFF);
    EXPECT_EQ(read_pair(0x02), 10);
    EXPECT_TRUE(fetch(1).empty());  // masked itself
    EXPECT_EQ(notes.count("DMA REFUSED ch=1 masked"), 1);
    // Reprogramming makes it serve again.
    program_channel1(0x02, 0x0100, 0);
    EXPECT_EQ(fetch(5, &tc), memory(0x20100, 1));
    EXPECT_TRUE(tc);
}

TEST_F(Dma, BlockEndingAtTheLastByteOfItsPageDoesNotWrap)
{
    program_channel1(0x09, 0xFF00, 0xFF);
    bool tc = false;
    EXPECT_EQ(fetch(256, &tc), memory(0x9FF00, 256));
    EXPECT_TRUE(tc);
    EXPECT_EQ(dma_counters(&dma).page_wraps, 0u);
    EXPECT_EQ(read_pair(0x02), 0x0000);
    EXPECT_TRUE(notes.lines.empty());
}

TEST_F(Dma, WholePageInOneFetch)
{
    program_channel1(0x03, 0x0000, 0xFFFF);
    bool tc = false;
    EXPECT_EQ(fetch(70000, &tc), memory(0x30000, 65536));
    EXPECT_TRUE(tc);
    EXPECT_EQ(dma_counters(&dma).page_wraps, 0u);
}

TEST_F(Dma, RunningPastThePageEndWrapsWithinThePageAndIsNoted)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> fetches;
    };
    const Case cases[] = {
        {"in one fetch", {32}},
        {"across fetches", {16, 16}},
        {"byte by byte", std::vector<uint32_t>(32, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        notes.clear();
        program_channel1(0x04, 0xFFF0, 31);
        std::vector<uint8_t> got;
        for (uint32_t n : c.fetches) {
            std::vector<uint8_t> part = fetch(n);
            got.insert(got.end(), part.begin(), part.end());
        }
        std::vector<uint8_t> want = memory(0x4FFF0, 16);
        std::vector<uint8_t> wrapped = memory(0x40000, 16);  // same page, not 0x50000
        want.insert(want.end(), wrapped.begin(), wrapped.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(dma_counters(&dma).page_wraps, 1u);
        EXPECT_EQ((std::vector<std::string>{"DMA PAGE-WRAP ch=1 page=04 addr=0000"}), notes.lines);
    }
}

TEST_F(Dma, ChannelNotReadyForAReadTransferIsRefusedAndNotedOnce)
{
    struct Case {
        const char *name;
        uint8_t mode;
        uint8_t command;
        bool unmask;
        const char *note;
    };
    const Case cases[] = {
        {"masked", 0x49, 0x00, false, "DMA REFUSED ch=1 masked mode=49"},
        {"write transfer", 0x45, 0x00, true, "DMA REFUSED ch=1 not-read-mode mode=45"},
        {"verify transfer", 0x41, 0x00, true, "DMA REFUSED ch=1 not-read-mode mode=41"},
        {"cascade", 0xC9, 0x00, true, "DMA REFUSED ch=1 cascade-mode mode=c9"},
        {"controller disabled", 0x49, 0x04, true, "DMA REFUSED ch=1 controller-disabled mode=49"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        notes.clear();
        program_channel1(0x01, 0x0000, 100, c.mode);
        out(0x08, c.command);
        if (!c.unmask)
            out(0x0A, 0x05);
        EXPECT_TRUE(fetch(10).empty());
        EXPECT_TRUE(fetch(10).empty());
        EXPECT_EQ(dma_counters(&dma).refused, 1u);
        EXPECT_EQ((std::vector<std::string>{c.note}), notes.lines);
        EXPECT_EQ(read_pair(0x03), 100);  // nothing consumed
    }
}

TEST_F(Dma, NewRefusalAfterReprogrammingIsNotedAgain)
{
    EXPECT_TRUE(fetch(1).empty());
    out(0x0A, 0x05);  // masking again counts as new programming
    EXPECT_TRUE(fetch(1).empty());
    EXPECT_EQ(dma_counters(&dma).refused, 2u);
}

TEST_F(Dma, FlipFlopAlternatesBytesAndIsClearedByPort0C)
{
    out(0x0C, 0x00);
    out(0x02, 0x34);
    out(0x02, 0x12);
    out(0x02, 0x78);  // flip-flop back at low: replaces the low byte
    EXPECT_EQ(read_pair(0x02), 0x1278);
    out(0x0C, 0x00);
    out(0x02, 0xCD);
    out(0x0C, 0x00);  // cleared between the two: low byte again
    out(0x02, 0xEF);
    out(0x02, 0xAB);
    EXPECT_EQ(read_pair(0x02), 0xABEF);
    // Reading shares the flip-flop with writing.
    out(0x0C, 0x00);
    EXPECT_EQ(in(0x02), 0xEF);
    out(0x03, 0x99);  // this write takes the high byte of the count
    EXPECT_EQ(read_pair(0x03), 0x9900);
}

TEST_F(Dma, EachChannelHasItsOwnRegistersAndPagePort)
{
    const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
    for (int ch = 0; ch < 4; ch++) {
        out(0x0C, 0x00);
        out((uint16_t)(ch * 2), (uint8_t)(0x10 * ch));
        out((uint16_t)(ch * 2), 0x00);
        out((uint16_t)(ch * 2 + 1), 3);
        out((uint16_t)(ch * 2 + 1), 0);
        out(page_port[ch], (uint8_t)(5 + ch));
        out(0x0B, (uint8_t)(0x48 | ch));
        out(0x0A, (uint8_t)ch);
    }
    for (int ch = 0; ch < 4; ch++) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(fetch(4, nullptr, ch), memory((uint32_t)(5 + ch) << 16 | (0x10 * ch), 4));
    }
    EXPECT_EQ(in(0x08), 0x0F);
}

TEST_F(Dma, PageRegistersReadBack)
{
    for (uint16_t port = 0x81; port <= 0x8F; port++)
        out(port, (uint8_t)(port ^ 0x5A));
    for (uint16_t port = 0x81; port <= 0x8F; port++)
        EXPECT_EQ(in(port), (uint8_t)(port ^ 0x5A)) << std::hex << port;
}

TEST_F(Dma, AutoInitialiseReloadsAndStaysUnmasked)
{
    program_channel1(0x01, 0x0100, 3, 0x59);
    bool tc = false;
    EXPECT_EQ(fetch(10, &tc), memory(0x10100, 4));
    EXPECT_TRUE(tc);
    EXPECT_EQ(fetch(2, &tc), memory(0x10100, 2));
    EXPECT_FALSE(tc);
    EXPECT_EQ(read_pair(0x03), 1);
}

TEST_F(Dma, DecrementModeReadsDownwards)
{
    program_channel1(0x01, 0x0002, 4, 0x69);  // 5 bytes from 0x10002 down, wrapping
    std::vector<uint8_t> got = fetch(5);
    EXPECT_EQ(got, (std::vector<uint8_t>{pattern(0x10002), pattern(0x10001), pattern(0x10000), pattern(0x1FFFF),
                                         pattern(0x1FFFE)}));
    EXPECT_EQ(dma_counters(&dma).page_wraps, 1u);
}

TEST_F(Dma, MaskRegistersMasterClearAndRequestStatus)
{
    program_channel1(0x01, 0x0000, 100);
    out(0x0F, 0x02);  // mask channel 1 only
    EXPECT_TRUE(fetch(1).empty());
    out(0x0E, 0x00);  // clear all masks
    EXPECT_EQ(fetch(1).size(), 1u);
    out(0x09, 0x05);  // software request on channel 1
    EXPECT_EQ(in(0x08), 0x20);
    out(0x0D, 0x00);  // master clear: everything masked, status and requests cleared
    EXPECT_EQ(in(0x08), 0x00);
    EXPECT_TRUE(fetch(1).empty());
    out(0x0A, 0x01);
    EXPECT_EQ(fetch(1), memory(0x10001, 1));  // registers other than masks kept
}

TEST_F(Dma, PagesAboveConventionalMemoryReadOpenBus)
{
    program_channel1(0x10, 0x0000, 3);
    EXPECT_EQ(fetch(4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(dma_counters(&dma).beyond_memory, 1u);
    EXPECT_EQ(notes.count("DMA BEYOND-MEMORY ch=1"), 1);
}

TEST_F(Dma, UnusedPortsReadOpenBus)
{
    EXPECT_EQ(in(0x09), 0xFF);
    EXPECT_EQ(in(0x10), 0xFF);
}

}  // namespace

namespace {

// A channel's device as the controller's request line sees it: what it
// found of the channel when each call came.
struct Requester {
    const Dma8237 *dma;
    std::vector<std::string> calls;
    static void sync(void *ctx, simtime now)
    {
        Requester *r = static_cast<Requester *>(ctx);
        r->calls.push_back("sync " + std::to_string(now) + (r->dma->ch[1].masked ? " masked" : " open"));
    }
    static void changed(void *ctx, simtime now)
    {
        Requester *r = static_cast<Requester *>(ctx);
        r->calls.push_back("changed " + std::to_string(now) + (r->dma->ch[1].masked ? " masked" : " open"));
    }
};

TEST_F(Dma, EveryAccessBringsTheRequesterToNowFirstAndTellsItAfterAFetchNeither)
{
    Requester r{&dma, {}};
    dma_connect(&dma, 1, DmaRequester{Requester::sync, Requester::changed, &r});
    now = 500;
    out(0x0A, 0x01);  // unmask channel 1
    in(0x08);         // a status read changes the controller too (it clears the TC bits)
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"sync 500 masked", "changed 500 open", "sync 500 open", "changed 500 open"}));
    r.calls.clear();
    fetch(4);  // the device's own fetch: no call back into it
    EXPECT_TRUE(r.calls.empty());
}

}  // namespace
