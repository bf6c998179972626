// What each playback engine asks of the CPU, with WAV.COM on the simulated
// PC's CPU core (run by hand, not part of the test run):
//   - for timer and DMA playback at 8000, 11025, 22050 and 44100 Hz, on
//     every CPU model, whether playback keeps its time and how close it
//     came, so that a model that fails between two that pass shows. Timer:
//     every sample reaches the DSP before the tick after its own (none lost
//     or late past the next), and the sound lasts its time within 0.5 %.
//     DMA: each next block starts before the card's next sample is due.
//   - the clocks of the card's completion routine for each block it starts,
//     on the default model;
//   - one timer tick of WAV.COM at 44100 Hz on the default model,
//     instruction by instruction with each one's clocks, and the total.
//
//   bench_cpu [WAV.COM]
#include <capstone/capstone.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../common/run_process.h"
#include "../common/watch.h"
#include "bios.h"
#include "board.h"
#include "cpu.h"
#include "cpu_core.h"
#include "runtime.h"

namespace {

std::vector<uint8_t> image;
TempDir tmp{"benchcpu"};

std::string wav_file(unsigned rate, unsigned len)
{
    std::string path = tmp.path + "/" + std::to_string(rate) + "-" + std::to_string(len) + ".wav";
    if (read_file(path).empty())
        run_mkwav(MKWAV_EXE, path, "rate=" + std::to_string(rate) + " len=" + std::to_string(len) + " tone=440");
    return path;
}

struct Outcome {
    bool kept;
    std::string figure;  // how close it came
};

// The machine of every run here: the card on A220 I5, the heap at heap_seg.
MachineConfig com_config(uint16_t heap_seg)
{
    MachineConfig cfg;
    cfg.env = {"BLASTER=A220 I5"};
    cfg.heap_seg = heap_seg;
    return cfg;
}

// The linear address of the routine on an interrupt vector.
uint32_t vector_routine(const Machine *m, uint8_t vector)
{
    const uint8_t *v = &m->mem.bytes[vector * 4];
    return ((uint32_t)(v[2] | v[3] << 8) << 4) + (uint32_t)(v[0] | v[1] << 8);
}

const unsigned RATES[] = {8000, 11025, 22050, 44100};

// Timer: half a second of sound; each sample's write to the DSP against the
// tick it belongs to, counted from the write that starts the timer.
Outcome timer_keeps_time(const CpuModel &model, unsigned rate)
{
    unsigned len = rate / 2;
    MachineConfig cfg = com_config(0x1000);
    cfg.cpu_model = &model;
    Machine *m = sim_create(cfg);
    Watched watch;
    watch.attach(m);
    int status = sim_run_com(m, image, "WAV", {"-t", wav_file(rate, len)});
    uint32_t divisor = (uint32_t)(PIT_HZ / rate);
    double period = divisor * 1e9 / (double)PIT_HZ;
    simtime loaded = -1;
    std::vector<simtime> samples;
    int pit_writes = 0;
    bool operand = false;
    for (const Watched::Port &p : watch.ports) {
        if (!p.out)
            continue;
        if (p.port == 0x40 && ++pit_writes == 2)
            loaded = p.t;
        if (p.port == 0x22C) {
            if (operand)
                samples.push_back(p.t);
            operand = !operand && p.value == 0x10;
        }
    }
    sim_destroy(m);
    if (status != 0 || samples.size() != len || loaded < 0)
        return {false, "did not play whole"};
    double worst = 0;
    for (size_t k = 0; k < samples.size(); k++)
        worst = std::max(worst, ((double)(samples[k] - loaded) - (double)(k + 1) * period) / period);
    double duration = (double)(samples.back() - samples.front()) / ((double)(len - 1) * period) - 1;
    bool kept = worst < 1 && duration < 0.005 && duration > -0.005;
    char text[64];
    if (kept)
        snprintf(text, sizeof text, "yes (%.2f)", worst);
    else
        snprintf(text, sizeof text, "**no** (%.1f, %+.2f %%)", worst, duration * 100);
    return {kept, text};
}

// DMA: two blocks (the buffer crosses a 64 KB page), the gap between them
// against the card's sample period.
Outcome dma_keeps_time(const CpuModel &model, unsigned rate)
{
    MachineConfig cfg = com_config(0x1FF0);
    cfg.cpu_model = &model;
    Machine *m = sim_create(cfg);
    int status = sim_run_com(m, image, "WAV", {wav_file(rate, rate / 4)});
    simtime gap = m->sb->counts.max_block_gap, period = sb_block_period(m->sb.get());
    uint32_t blocks = m->sb->counts.blocks_started;
    sim_destroy(m);
    if (status != 0 || blocks < 2)
        return {false, "did not play whole"};
    char text[64];
    snprintf(text, sizeof text, gap < period ? "yes (%.1f us)" : "**no** (%.1f us)", gap / 1e3);
    return {gap < period, text};
}

// One table per engine: a row per model, a column per rate. The rows go by
// family (386SX, 386DX, 486), each by its clock, so that a model that does
// not keep time between two that do stands out.
void every_model()
{
    size_t count;
    const CpuModel *all = cpu_models(&count);
    std::vector<CpuModel> models(all, all + count);
    auto family = [](const CpuModel &c) { return c.family == 386 ? c.bus_bits : 486u; };
    std::stable_sort(models.begin(), models.end(), [&](const CpuModel &a, const CpuModel &b) {
        return family(a) != family(b) ? family(a) < family(b) : a.clock_hz < b.clock_hz;
    });
    for (int timer = 1; timer >= 0; timer--) {
        if (timer)
            printf("Timer playback: does each model keep its time? (in brackets the latest sample, in ticks "
                   "after its own; when it does not, also the sound's length against its time)\n\n");
        else
            printf("\nDMA playback: does each model start the next block before the card's next sample is "
                   "due? (in brackets the longest gap from a block's end to the next start)\n\n");
        printf("| Model |");
        for (unsigned rate : RATES)
            printf(" %u Hz |", rate);
        printf("\n|---|");
        for (size_t k = 0; k < sizeof RATES / sizeof RATES[0]; k++)
            printf("---|");
        printf("\n");
        for (size_t i = 0; i < count; i++) {
            printf("| `%s` |", models[i].name);
            for (unsigned rate : RATES) {
                Outcome o = timer ? timer_keeps_time(models[i], rate) : dma_keeps_time(models[i], rate);
                printf(" %s |", o.figure.c_str());
            }
            printf("\n");
            fflush(stdout);
        }
    }
}

// ---- the completion routine's cost --------------------------------------------

// Clocks spent in the card's interrupt routine (vector 0Dh: IRQ 5), from
// its entry to its IRET, and how many times it ran.
struct RoutineClocks {
    Machine *m = nullptr;
    bool inside = false;
    uint32_t entries = 0;
    uint64_t clocks = 0;
};

void on_card_block(void *ctx, uint32_t at, const uint8_t *code, uint32_t size, uint32_t, uint64_t clocks)
{
    RoutineClocks *r = static_cast<RoutineClocks *>(ctx);
    if (!r->inside && at == vector_routine(r->m, 0x0D) && at < 0xF0000) {
        r->inside = true;
        r->entries++;
    }
    if (!r->inside)
        return;
    r->clocks += clocks;
    if (code[size - 1] == 0xCF && at < 0xF0000)  // the routine's IRET
        r->inside = false;
}

// DMA playback of three blocks on the default model: the completion
// routine's clocks for a block it starts, with the two lines it formats
// once the block has started.
void completion_routine()
{
    const CpuModel &model = cpu_model_default();
    RoutineClocks r;
    MachineConfig cfg = com_config(0x1FF0);
    cfg.cpu_block_done = on_card_block;
    cfg.cpu_block_ctx = &r;
    Machine *m = sim_create(cfg);
    r.m = m;
    int status = sim_run_com(m, image, "WAV", {wav_file(11025, 100000)});
    uint32_t started = m->sb->counts.blocks_started;
    sim_destroy(m);
    // Each block's end enters the routine; every entry but the last starts
    // the next block (the last only halts output, a few hundred clocks).
    if (status != 0 || r.entries != started || started < 2) {
        printf("\nThe completion routine: the run did not play whole\n");
        return;
    }
    printf("\nThe card's completion routine on the %s: %llu clocks in %u runs, some %llu for each block it "
           "starts with its two lines\n",
           model.name, (unsigned long long)r.clocks, r.entries, (unsigned long long)(r.clocks / (r.entries - 1)));
}

// ---- one tick, instruction by instruction -------------------------------------------

struct TickListing {
    Machine *m = nullptr;
    uint32_t handler = 0;  // the program's INT 8 routine, linear
    int ticks_seen = 0;
    bool recording = false, done = false, called_bios = false;
    struct Ran {
        uint32_t at;
        std::vector<uint8_t> code;
        uint32_t next;
        uint64_t clocks;
    };
    std::vector<Ran> blocks;
};

void on_block(void *ctx, uint32_t at, const uint8_t *code, uint32_t size, uint32_t next, uint64_t clocks)
{
    TickListing *t = static_cast<TickListing *>(ctx);
    if (t->done)
        return;
    uint32_t handler = vector_routine(t->m, 8);
    if (!t->recording && at == handler && at < 0xF0000 && ++t->ticks_seen >= 100) {
        t->recording = true;
        t->handler = handler;
        t->blocks.clear();
        t->called_bios = false;
    }
    if (!t->recording)
        return;
    t->blocks.push_back({at, std::vector<uint8_t>(code, code + size), next, clocks});
    t->called_bios |= at >= 0xF0000;
    if (code[size - 1] == 0xCF && at < 0xF0000) {  // the routine's IRET
        t->recording = false;
        t->done = !t->called_bios;  // a tick that also runs the BIOS's clock is not the usual one
    }
}

void list_tick()
{
    const CpuModel &model = cpu_model_default();
    TickListing t;
    MachineConfig cfg = com_config(0x1000);
    cfg.cpu_block_done = on_block;
    cfg.cpu_block_ctx = &t;
    Machine *m = sim_create(cfg);
    t.m = m;
    sim_run_com(m, image, "WAV", {"-t", wav_file(44100, 4410)});
    csh cs;
    cs_open(CS_ARCH_X86, CS_MODE_16, &cs);
    printf("\nOne timer tick of WAV.COM at 44100 Hz on the %s (clocks of each instruction):\n\n", model.name);
    uint32_t entry = cpu_interrupt_clocks(model);
    printf("           %-40s %5u\n", "(the interrupt taken: INT 08)", entry);
    uint64_t total = entry, sum_charged = 0, io = 0;
    for (const TickListing::Ran &b : t.blocks) {
        uint32_t off = 0;
        sum_charged += b.clocks;
        while (off < b.code.size()) {
            unsigned len = cpu_insn_length(b.code.data() + off, (unsigned)(b.code.size() - off));
            if (len == 0)
                len = 1;
            InsnOutcome o;
            if (off + len == b.code.size()) {
                o.taken = b.next != b.at + b.code.size();
                o.next = &m->mem.bytes[b.next & 0xFFFFF];
                o.next_len = 16;
            }
            uint32_t clocks = cpu_clocks(model, b.code.data() + off, len, o);
            uint8_t op = b.code[off];
            io += (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF);
            cs_insn *insn;
            uint32_t seg = b.at >= 0xF0000 ? 0xF000 : PSP_SEG;
            uint32_t ip = b.at + off - seg * 16;
            size_t n = cs_disasm(cs, b.code.data() + off, len, ip, 1, &insn);
            std::string words = n ? std::string(insn->mnemonic) + " " + insn->op_str : "?";
            if (n)
                cs_free(insn, n);
            printf("%04X:%04X  %-40s %5u\n", seg, ip, words.c_str(), clocks);
            total += clocks;
            off += len;
        }
    }
    cs_close(&cs);
    printf("\n%zu blocks, %llu clocks (the core charged %llu), %.2f us on the %s; %llu port accesses add %.2f us of "
           "ISA bus time\n",
           t.blocks.size(), (unsigned long long)total, (unsigned long long)(sum_charged + entry),
           cpu_clocks_ns(model, total) / 1e3, model.name, (unsigned long long)io, io * PORT_NS / 1e3);
    sim_destroy(m);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string path = argc > 1 ? argv[1] : WAVCOM_FILE;
    std::string bytes = read_file(path);
    if (bytes.empty()) {
        fprintf(stderr, "bench_cpu: cannot read %s\n", path.c_str());
        return 2;
    }
    image.assign(bytes.begin(), bytes.end());
    every_model();
    completion_routine();
    list_tick();
    return 0;
}
