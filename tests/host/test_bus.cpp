// The bus's port ranges and the scheduler's timed devices, on a bare bus
// and in a fresh machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SBDSP.h"
#include "bus.h"
#include "sim_fixture.h"

namespace {

// A device with one register a port and an event at a time it is told.
struct FakeDevice {
    uint8_t regs[16] = {};
    uint16_t base = 0;
    simtime event_at = SIM_NEVER;
    bool moves = true;  // what its writes say of its next event
    int asked = 0;      // next-event questions

    static uint8_t read(void *ctx, uint16_t port, simtime)
    {
        FakeDevice *d = static_cast<FakeDevice *>(ctx);
        return d->regs[port - d->base];
    }
    static bool write(void *ctx, uint16_t port, uint8_t v, simtime now)
    {
        FakeDevice *d = static_cast<FakeDevice *>(ctx);
        d->regs[port - d->base] = v;
        if (d->moves)
            d->event_at = now + v;
        return d->moves;
    }
    // Its register and the byte, as its meaning.
    static PortMeaning decode(const void *ctx, bool, uint16_t port, uint8_t v, simtime)
    {
        uint8_t reg = (uint8_t)(port - static_cast<const FakeDevice *>(ctx)->base);
        return PortMeaning{PORT_TEST, reg, 0, 0, v, 0, nullptr};
    }
    static simtime next(void *ctx, simtime)
    {
        FakeDevice *d = static_cast<FakeDevice *>(ctx);
        d->asked++;
        return d->event_at;
    }
    static simtime run_to(void *ctx, simtime now)
    {
        FakeDevice *d = static_cast<FakeDevice *>(ctx);
        if (d->event_at <= now)
            d->event_at = SIM_NEVER;
        return d->event_at;
    }
};

const PortIo FAKE_PORTS[] = {
    {0x0, 0x4, FakeDevice::read, FakeDevice::write, FakeDevice::decode, nullptr},
    {0x8, 0x2, FakeDevice::read, nullptr, FakeDevice::decode, nullptr},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};
const DeviceTiming FAKE_TIMING = {FakeDevice::next, FakeDevice::run_to};

// What the bus says an access means, as "device/register/value".
std::string meaning(const Bus *b, bool out, uint16_t port, uint8_t v)
{
    PortMeaning pm = bus_decode(b, out, port, v, 0);
    return std::to_string(pm.device) + "/" + std::to_string(pm.what) + "/" + std::to_string(pm.value);
}

class BareBus : public testing::Test {
protected:
    Bus bus;
    Scheduler sched;
    FakeDevice a, b;
    void SetUp() override { bus_init(&bus, true); }
};

TEST_F(BareBus, EachRangeOfAListAnswersAtTheDevicesBaseAndNothingElseDoes)
{
    a.base = 0x300;
    bus_add_ports(&bus, FAKE_PORTS, 0x300, &a, -1);
    bus_write(&bus, &sched, 0x302, 0x5A);
    EXPECT_EQ(a.regs[2], 0x5A);
    EXPECT_EQ(bus_read(&bus, &sched, 0x302), 0x5A);
    EXPECT_EQ(bus_device(&bus, 0x309), &a);
    EXPECT_EQ(meaning(&bus, true, 0x303, 0x07), std::to_string(PORT_TEST) + "/3/7");
    // The gap between the list's ranges, and a range's port with no write.
    EXPECT_EQ(bus_device(&bus, 0x305), nullptr);
    EXPECT_EQ(bus_read(&bus, &sched, 0x305), 0xFF);
    EXPECT_EQ(meaning(&bus, false, 0x305, 0xFF), std::to_string(PORT_NOBODY) + "/0/0");
    bus_write(&bus, &sched, 0x308, 0x11);
    EXPECT_EQ(a.regs[8], 0x00);
}

TEST_F(BareBus, TheRangeAddedLastAnswersAndNoneAboveTheIsaPorts)
{
    a.base = b.base = 0x200;
    bus_add_ports(&bus, FAKE_PORTS, 0x200, &a, -1);
    bus_add_ports(&bus, FAKE_PORTS, 0x200, &b, -1);
    bus_write(&bus, &sched, 0x201, 0x33);
    EXPECT_EQ(b.regs[1], 0x33);
    EXPECT_EQ(a.regs[1], 0x00);
    // 0x3FE-0x401 straddles the ISA's 1024 ports: its upper half answers nothing.
    FakeDevice c;
    c.base = 0x3FE;
    bus_add_ports(&bus, FAKE_PORTS, 0x3FE, &c, -1);
    EXPECT_EQ(bus_device(&bus, 0x3FF), &c);
    EXPECT_EQ(bus_device(&bus, 0x400), nullptr);
    EXPECT_EQ(bus_read(&bus, &sched, 0x400), 0xFF);
}

TEST_F(BareBus, ATimedDevicesNextEventIsAskedAfterAReadAndAfterAWriteThatMovesIt)
{
    a.base = 0x300;
    int timed = sched_add(&sched, FAKE_TIMING, &a);
    bus_add_ports(&bus, FAKE_PORTS, 0x300, &a, timed);
    EXPECT_EQ(sched.next_event, sched.watch_at);
    sched.now = 1000;
    bus_write(&bus, &sched, 0x300, 50);
    EXPECT_EQ(sched.due[timed], 1050);
    EXPECT_EQ(sched.next_event, 1050);
    // A write that says the event stays is not followed by a question.
    a.moves = false;
    int asked = a.asked;
    bus_write(&bus, &sched, 0x301, 9);
    EXPECT_EQ(a.asked, asked);
    bus_read(&bus, &sched, 0x301);
    EXPECT_EQ(a.asked, asked + 1);
    // The event runs when its time comes; then none is due.
    sched.now = 1050;
    sched_run_events(&sched, Doing{DOING_OTHER, 0});
    EXPECT_EQ(sched.due[timed], SIM_NEVER);
    EXPECT_EQ(sched.next_event, sched.watch_at);
}

// ---- the card's DMA request line ----------------------------------------------

class CardDma : public SimTest {};

TEST_F(CardDma, TheControllersCountShowsTheBytesTheCardWasDueBeforeTheRead)
{
    start_dma_block();
    uint64_t played = m->sb->counts.dac_bytes;
    // 900 us on without a step: the card has fetched nothing of them yet.
    m->sched.now += 900 * 1000;
    EXPECT_EQ(m->sb->counts.dac_bytes, played);
    pc::outportb(0x0C, 0);  // the flip-flop: itself an access, which brings the card on
    EXPECT_EQ(m->sb->counts.dac_bytes, played + 10);
    uint16_t count = pc::inportb(0x03);
    count |= pc::inportb(0x03) << 8;
    EXPECT_EQ(count, 999 - (m->sb->counts.dac_bytes - m->sb->counts.direct_bytes));
}

TEST_F(CardDma, MaskingTheChannelStallsTheCardAtTheBytesItHadThen)
{
    start_dma_block();
    m->sched.now += 450 * 1000;
    uint64_t before = m->sb->counts.dac_bytes;
    pc::outportb(0x0A, 0x05);  // mask channel 1: the bytes due before it still come
    uint64_t at_mask = m->sb->counts.dac_bytes;
    EXPECT_EQ(at_mask, before + 5);
    EXPECT_EQ(dma_counters(&m->dma).bytes[1], at_mask - m->sb->counts.direct_bytes);
    for (int i = 0; i < 100; i++)
        pc::inportb(0x22C);  // time passes in steps; the card's fetches are refused
    EXPECT_EQ(m->sb->counts.dac_bytes, at_mask);
    EXPECT_TRUE(m->sb->stalled);
}

}  // namespace
