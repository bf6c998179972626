// A fresh simulated PC per test, with its console kept in memory and its
// port traffic and DAC bytes watched, for tests that call the player's
// routines directly.
#ifndef TESTS_SIM_FIXTURE_H
#define TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../common/watch.h"
#include "SBDSP.h"
#include "bios.h"
#include "board.h"
#include "cpu.h"
#include "runtime.h"

class SimTest : public testing::Test {
protected:
    Machine *m = nullptr;
    Watched watch;

    // A fresh machine, watched: its ports too when `ports` (then the bus is
    // observed, as with a trace), else only its DAC.
    void boot(MachineConfig cfg = MachineConfig(), bool ports = true)
    {
        if (m)
            sim_destroy(m);
        m = sim_create(cfg);
        watch = Watched{};
        watch.attach(m, ports);
        sim_bind(m);
    }
    void SetUp() override { boot(); }
    void TearDown() override { sim_destroy(m); }

    // The port accesses logged so far, as "OUT 0226 01" / "IN 022E 80".
    std::vector<std::string> traffic(uint16_t first = 0, uint16_t last = 0xFFFF) const
    {
        std::vector<std::string> out;
        for (const Watched::Port &p : watch.ports) {
            if (p.port < first || p.port > last)
                continue;
            char buf[32];
            snprintf(buf, sizeof buf, "%s %04X %02X", p.out ? "OUT" : "IN", p.port, p.value);
            out.push_back(buf);
        }
        return out;
    }
    void clear_traffic() { watch.ports.clear(); }

    // A 1000-byte block from 10000h on DMA channel 1, played by the card at
    // 220h at 90 us a byte (time constant A6h).
    void start_dma_block()
    {
        for (auto [port, v] : std::vector<std::pair<uint16_t, uint8_t>>{{0x0A, 0x05},
                                                                        {0x0C, 0},
                                                                        {0x0B, 0x49},
                                                                        {0x02, 0x00},
                                                                        {0x02, 0x00},
                                                                        {0x83, 0x01},
                                                                        {0x03, 0xE7},
                                                                        {0x03, 0x03},
                                                                        {0x0A, 0x01}})
            pc::outportb(port, v);
        ASSERT_EQ(ResetDSP(0x220), 0);
        for (uint8_t v : {0x40, 0xA6, 0x14, 0xE7, 0x03})
            WriteDSP(v);
    }
};

// A port range answered from a script, for devices that misbehave on purpose.
struct ScriptedPorts {
    std::function<uint8_t(uint16_t)> read;
    std::vector<std::pair<uint16_t, uint8_t>> written;

    static uint8_t on_read(void *ctx, uint16_t port, simtime)
    {
        auto *s = static_cast<ScriptedPorts *>(ctx);
        return s->read ? s->read(port) : 0xFF;
    }
    static bool on_write(void *ctx, uint16_t port, uint8_t v, simtime)
    {
        static_cast<ScriptedPorts *>(ctx)->written.push_back({port, v});
        return false;
    }
    static PortMeaning decode(const void *, bool, uint16_t, uint8_t, simtime)
    {
        return PortMeaning{PORT_TEST, 0, 0, 0, 0, 0, nullptr};
    }
    void attach(Machine *m, uint16_t first, uint16_t last)
    {
        const PortIo ports[] = {{0, (uint16_t)(last - first + 1), on_read, on_write, decode, nullptr},
                                {0, 0, nullptr, nullptr, nullptr, nullptr}};
        bus_add_ports(&m->bus, ports, first, this, -1);
    }
};

#endif
