// How much faster than real time the simulated PC plays: a 500000-byte file
// at 44100 Hz (11.3 s of sound) through each engine, in this process, with no
// trace and no sound output; the built-in program, and WAV.COM on the CPU
// core (the default model).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../common/run_process.h"
#include "cpu_core.h"
#include "machine.h"

int program_main(int argc, farptr *argv);

namespace {

const char *fixture()
{
    static std::string path;
    if (path.empty()) {
        path = "/tmp/bench-500k.wav";
        if (run_mkwav(MKWAV_EXE, path, "rate=44100 len=500000 tone=440").status != 0)
            std::abort();
    }
    return path.c_str();
}

const std::vector<uint8_t> &wavcom()
{
    static std::vector<uint8_t> image;
    if (image.empty()) {
        std::string bytes = read_file(WAVCOM_FILE);
        image.assign(bytes.begin(), bytes.end());
    }
    return image;
}

void play(benchmark::State &state, bool timer, bool com)
{
    if (com && wavcom().empty()) {
        state.SkipWithError("no WAV.COM");
        return;
    }
    double simulated = 0, wall = 0;
    for (auto _ : state) {
        MachineConfig cfg;
        cfg.env = {"BLASTER=A220 I5"};
        cfg.heap_seg = 0x1000;
        Machine *m = sim_create(cfg);
        std::vector<std::string> args;
        if (timer)
            args.push_back("-t");
        args.push_back(fixture());
        auto t0 = std::chrono::steady_clock::now();
        int status = com ? sim_run_com(m, wavcom(), "WAV", args) : sim_run(m, program_main, "WAV", args);
        auto t1 = std::chrono::steady_clock::now();
        if (status != 0 || m->sb->dac_bytes != 500000) {
            state.SkipWithError("the file did not play whole");
            sim_destroy(m);
            break;
        }
        simulated += (double)m->now / 1e9;
        wall += std::chrono::duration<double>(t1 - t0).count();
        sim_destroy(m);
    }
    state.counters["sim_seconds"] = simulated / (double)state.iterations();
    state.counters["times_realtime"] = wall > 0 ? simulated / wall : 0;
}

void BM_TimerEngine(benchmark::State &state) { play(state, true, false); }
void BM_DmaEngine(benchmark::State &state) { play(state, false, false); }
void BM_TimerEngineWavCom(benchmark::State &state) { play(state, true, true); }
void BM_DmaEngineWavCom(benchmark::State &state) { play(state, false, true); }

BENCHMARK(BM_TimerEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DmaEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerEngineWavCom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DmaEngineWavCom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
