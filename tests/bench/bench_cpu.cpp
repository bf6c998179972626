// What each playback engine asks of the CPU, with WAV.COM on the simulated
// PC's CPU core (run by hand, not part of the test run):
//   - for DMA and timer playback at 8000, 11025, 22050 and 44100 Hz, the
//     slowest CPU model on which playback keeps its time. Timer: every
//     sample reaches the DSP before the tick after its own (none lost or
//     late past the next), and the sound lasts its time within 0.5 %.
//     DMA: each next block starts before the card's next sample is due.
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

// Timer: half a second of sound; each sample's write to the DSP against the
// tick it belongs to, counted from the write that starts the timer.
Outcome timer_keeps_time(const CpuModel &model, unsigned rate)
{
    unsigned len = rate / 2;
    MachineConfig cfg;
    cfg.env = {"BLASTER=A220 I5"};
    cfg.heap_seg = 0x1000;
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
    char text[96];
    snprintf(text, sizeof text, "latest sample %.2f ticks after its own, duration %+.3f %%", worst, duration * 100);
    return {worst < 1 && duration < 0.005 && duration > -0.005, text};
}

// DMA: two blocks (the buffer crosses a 64 KB page), the gap between them
// against the card's sample period.
Outcome dma_keeps_time(const CpuModel &model, unsigned rate)
{
    MachineConfig cfg;
    cfg.env = {"BLASTER=A220 I5"};
    cfg.heap_seg = 0x1FF0;
    cfg.cpu_model = &model;
    Machine *m = sim_create(cfg);
    int status = sim_run_com(m, image, "WAV", {wav_file(rate, rate / 4)});
    simtime gap = m->sb->counts.max_block_gap, period = sb_block_period(m->sb.get());
    uint32_t blocks = m->sb->counts.blocks_started;
    sim_destroy(m);
    if (status != 0 || blocks < 2)
        return {false, "did not play whole"};
    char text[96];
    snprintf(text, sizeof text, "gap %.1f us, sample period %.1f us", gap / 1e3, period / 1e3);
    return {gap < period, text};
}

void slowest_models()
{
    size_t count;
    const CpuModel *models = cpu_models(&count);
    printf("Slowest CPU model on which playback keeps its time (WAV.COM):\n\n");
    printf("| Engine | Rate | Slowest model | At that model |\n|---|---:|---|---|\n");
    for (int timer = 1; timer >= 0; timer--) {
        for (unsigned rate : {8000u, 11025u, 22050u, 44100u}) {
            std::string found = "none", figure;
            for (size_t i = 0; i < count; i++) {
                Outcome o = timer ? timer_keeps_time(models[i], rate) : dma_keeps_time(models[i], rate);
                if (o.kept) {
                    found = models[i].name;
                    figure = o.figure;
                    break;
                }
            }
            printf("| %s | %u Hz | %s | %s |\n", timer ? "timer" : "DMA", rate, found.c_str(), figure.c_str());
            fflush(stdout);
        }
    }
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
    const uint8_t *v = &t->m->mem.bytes[8 * 4];
    uint32_t handler = ((uint32_t)(v[2] | v[3] << 8) << 4) + (uint32_t)(v[0] | v[1] << 8);
    if (!t->recording && at == handler && (v[3] != 0xF0) && ++t->ticks_seen >= 100) {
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
    MachineConfig cfg;
    cfg.env = {"BLASTER=A220 I5"};
    cfg.heap_seg = 0x1000;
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
    slowest_models();
    list_tick();
    return 0;
}
