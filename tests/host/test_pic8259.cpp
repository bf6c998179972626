// Port-level tests of the master 8259A model.
#include <gtest/gtest.h>

#include <vector>

#include "pic8259.h"

namespace {

// The requests in service, as a program reads them: OCW3 selects the ISR
// for port 0x20, then the IRR again.
uint8_t in_service(Pic8259 *p)
{
    pic_write(p, 0x20, 0x0B);
    uint8_t isr = pic_read(p, 0x20);
    pic_write(p, 0x20, 0x0A);
    return isr;
}

// Records every level driven on the CPU's INTR wire.
struct IntrRecorder {
    std::vector<bool> changes;
    static void set(void *ctx, int, bool level) { static_cast<IntrRecorder *>(ctx)->changes.push_back(level); }
};

class Pic : public ::testing::Test {
protected:
    Pic8259 pic;
    IntrRecorder intr;

    void SetUp() override { pic_init(&pic, IrqLine{&IntrRecorder::set, &intr, 0}); }

    void unmask_all() { pic_write(&pic, 0x21, 0x00); }
    void pulse(int irq)
    {
        pic_set_irq(&pic, irq, true);
        pic_set_irq(&pic, irq, false);
    }
    void eoi() { pic_write(&pic, 0x20, 0x20); }
    uint8_t read_isr()
    {
        pic_write(&pic, 0x20, 0x0B);
        uint8_t v = pic_read(&pic, 0x20);
        pic_write(&pic, 0x20, 0x0A);
        return v;
    }
};

TEST_F(Pic, PowerOnStateIsTheBiosOne)
{
    EXPECT_EQ(pic_read(&pic, 0x21), 0xB8);
    EXPECT_EQ(pic_read(&pic, 0x20), 0x00);  // IRR
    EXPECT_FALSE(pic_intr(&pic));
    EXPECT_TRUE(intr.changes.empty());
    // IRQ 0 is unmasked and lands on vector 8.
    pulse(0);
    EXPECT_EQ(pic_inta(&pic), 0x08);
}

TEST_F(Pic, UnmaskedEdgeRaisesIntrAndInterruptAcknowledgeGivesVector)
{
    unmask_all();
    pic_set_irq(&pic, 5, true);
    EXPECT_TRUE(pic_intr(&pic));
    EXPECT_EQ(pic_read(&pic, 0x20), 0x20);  // IRR bit 5
    EXPECT_EQ(pic_inta(&pic), 0x0D);
    EXPECT_FALSE(pic_intr(&pic));
    EXPECT_EQ(in_service(&pic), 0x20);
    EXPECT_EQ(pic_read(&pic, 0x20), 0x00);  // IRR cleared by the acknowledge
    eoi();
    EXPECT_EQ(in_service(&pic), 0x00);
    EXPECT_EQ((std::vector<bool>{true, false}), intr.changes);
}

TEST_F(Pic, MaskedRequestWaitsInIrrUntilUnmasked)
{
    // 0xB8 masks IRQ 3, 4, 5 and 7.
    pulse(5);
    EXPECT_FALSE(pic_intr(&pic));
    EXPECT_EQ(pic_read(&pic, 0x20), 0x20);
    pic_write(&pic, 0x21, 0xB8 & 0xDF);  // the program's unmask of IRQ 5
    EXPECT_TRUE(pic_intr(&pic));
    EXPECT_EQ(pic_inta(&pic), 0x0D);
    // Masking again drops INTR without losing a request that came meanwhile.
    pulse(5);
    pic_write(&pic, 0x21, 0xFF);
    EXPECT_FALSE(pic_intr(&pic));
}

TEST_F(Pic, LevelHeldHighGivesOneInterruptAndANewEdgeAnother)
{
    unmask_all();
    pic_set_irq(&pic, 3, true);
    EXPECT_EQ(pic_inta(&pic), 0x0B);
    eoi();
    pic_set_irq(&pic, 3, true);  // still high: no new edge
    EXPECT_FALSE(pic_intr(&pic));
    EXPECT_EQ(pic_read(&pic, 0x20), 0x00);
    pic_set_irq(&pic, 3, false);
    pic_set_irq(&pic, 3, true);
    EXPECT_TRUE(pic_intr(&pic));
    EXPECT_EQ(pic_inta(&pic), 0x0B);
}

TEST_F(Pic, RequestStaysLatchedAfterItsInputFalls)
{
    unmask_all();
    pulse(7);
    EXPECT_TRUE(pic_intr(&pic));
    EXPECT_EQ(pic_inta(&pic), 0x0F);
    EXPECT_EQ(pic_counters(&pic).spurious, 0u);
}

TEST_F(Pic, FixedPriorityServesLowerNumberFirstAndNestsOnlyHigher)
{
    unmask_all();
    pulse(5);
    pulse(3);
    EXPECT_EQ(pic_inta(&pic), 0x0B);  // 3 before 5
    EXPECT_FALSE(pic_intr(&pic));     // 5 is below 3 in service
    pulse(1);
    EXPECT_TRUE(pic_intr(&pic));  // 1 is above 3: nests
    EXPECT_EQ(pic_inta(&pic), 0x09);
    EXPECT_EQ(read_isr(), 0x0A);
    eoi();  // non-specific: clears the highest, 1
    EXPECT_EQ(read_isr(), 0x08);
    EXPECT_FALSE(pic_intr(&pic));
    eoi();
    EXPECT_TRUE(pic_intr(&pic));
    EXPECT_EQ(pic_inta(&pic), 0x0D);
}

TEST_F(Pic, MaskedInServiceRequestStillBlocksLowerOnes)
{
    unmask_all();
    pulse(2);
    EXPECT_EQ(pic_inta(&pic), 0x0A);
    pic_write(&pic, 0x21, 0x04);  // mask IRQ 2 while it is in service
    pulse(6);
    EXPECT_FALSE(pic_intr(&pic));
    eoi();
    EXPECT_TRUE(pic_intr(&pic));
}

TEST_F(Pic, SpecificEoiClearsOnlyItsLevel)
{
    unmask_all();
    pulse(4);
    EXPECT_EQ(pic_inta(&pic), 0x0C);
    pulse(0);
    EXPECT_EQ(pic_inta(&pic), 0x08);
    pic_write(&pic, 0x20, 0x64);  // specific EOI for IRQ 4
    EXPECT_EQ(in_service(&pic), 0x01);
    pic_write(&pic, 0x20, 0x64);  // again: nothing to clear
    EXPECT_EQ(pic_counters(&pic).stray_eoi, 1u);
    pic_write(&pic, 0x20, 0x60);
    EXPECT_EQ(in_service(&pic), 0x00);
}

TEST_F(Pic, EoiWithNothingInServiceIsCountedAndHarmless)
{
    eoi();
    EXPECT_EQ(pic_counters(&pic).stray_eoi, 1u);
    EXPECT_EQ(in_service(&pic), 0x00);
}

TEST_F(Pic, AcknowledgeWithNothingPendingIsSpuriousSevenWithoutService)
{
    EXPECT_EQ(pic_inta(&pic), 0x0F);
    EXPECT_EQ(in_service(&pic), 0x00);
    EXPECT_EQ(pic_counters(&pic).spurious, 1u);
    // The same when the only request is masked.
    pulse(4);
    EXPECT_EQ(pic_inta(&pic), 0x0F);
    EXPECT_EQ(pic_counters(&pic).spurious, 2u);
    EXPECT_EQ(pic_read(&pic, 0x20), 0x10);
}

TEST_F(Pic, Ocw3SelectsIrrOrIsrAndPollAcknowledges)
{
    unmask_all();
    pulse(6);
    pulse(2);
    EXPECT_EQ(pic_read(&pic, 0x20), 0x44);  // IRR by default
    pic_write(&pic, 0x20, 0x0C);            // poll
    EXPECT_EQ(pic_read(&pic, 0x20), 0x82);
    EXPECT_EQ(read_isr(), 0x04);
    EXPECT_EQ(pic_read(&pic, 0x20), 0x40);  // back to IRR
    pic_write(&pic, 0x20, 0x0C);
    EXPECT_EQ(pic_read(&pic, 0x20), 0x00);  // 6 is below 2 in service
}

TEST_F(Pic, InitialisationSequenceSetsVectorBaseAndMode)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> icws;  // ICW1 to 0x20, the rest to 0x21
        int vector_of_irq1;
        bool auto_eoi;
    };
    const Case cases[] = {
        {"single with ICW4", {0x13, 0x08, 0x01}, 0x09, false},
        {"cascade with ICW3 and ICW4", {0x11, 0x70, 0x04, 0x01}, 0x71, false},
        {"single without ICW4", {0x12, 0x50}, 0x51, false},
        {"auto EOI", {0x13, 0x20, 0x03}, 0x21, true},
        {"low base bits ignored", {0x13, 0x0F, 0x01}, 0x09, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pic8259 p;
        pic_init(&p, IrqLine{});
        pic_set_irq(&p, 1, true);  // a request before initialisation is dropped
        pic_set_irq(&p, 1, false);
        pic_write(&p, 0x20, c.icws[0]);
        for (size_t i = 1; i < c.icws.size(); i++)
            pic_write(&p, 0x21, c.icws[i]);
        EXPECT_EQ(pic_read(&p, 0x21), 0x00);  // ICW1 clears the mask
        pic_write(&p, 0x21, 0xFD);            // now the mask register again
        EXPECT_EQ(pic_read(&p, 0x21), 0xFD);
        pic_set_irq(&p, 1, true);
        EXPECT_EQ(pic_inta(&p), c.vector_of_irq1);
        EXPECT_EQ(in_service(&p), c.auto_eoi ? 0x00 : 0x02);
    }
}

TEST_F(Pic, ReinitialisationDropsPendingAndNeedsAFreshEdge)
{
    unmask_all();
    pic_set_irq(&pic, 0, true);
    EXPECT_TRUE(pic_intr(&pic));
    pic_write(&pic, 0x20, 0x13);
    pic_write(&pic, 0x21, 0x08);
    pic_write(&pic, 0x21, 0x01);
    EXPECT_FALSE(pic_intr(&pic));
    pic_set_irq(&pic, 0, true);  // held high: nothing new
    EXPECT_FALSE(pic_intr(&pic));
    pulse(0);
    pic_set_irq(&pic, 0, true);
    EXPECT_TRUE(pic_intr(&pic));
}

TEST_F(Pic, IntrLineIsDrivenOnlyOnChange)
{
    unmask_all();
    pulse(4);
    pulse(6);                         // INTR already high: no second call
    EXPECT_EQ(pic_inta(&pic), 0x0C);  // 6 waits below 4: low
    eoi();                            // 6 deliverable: high
    EXPECT_EQ((std::vector<bool>{true, false, true}), intr.changes);
}

TEST_F(Pic, OtherPortsReadOpenBus)
{
    EXPECT_EQ(pic_read(&pic, 0xA0), 0xFF);
    pic_write(&pic, 0x22, 0x00);
    EXPECT_EQ(pic_read(&pic, 0x21), 0xB8);
}

}  // namespace
