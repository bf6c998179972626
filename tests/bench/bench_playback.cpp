// How much faster than real time the simulated PC plays: a 500000-byte file
// at 44100 Hz (11.3 s of sound) through each engine, in this process, with no
// trace and no sound output: the built-in program, and WAV.COM on the CPU
// core (the default model). The memory of the longest run memory allows
// (637164 bytes at 19 Hz with -t, 9.3 hours simulated) with every output
// on, without the timeline, and with the timeline alone: the peak resident
// size of a child process that makes the run, and the outputs' sizes. And
// what the timeline of the longest runs costs through build/wav: its peak
// memory, time and picture size; and what it costs for a program that
// loops calling its own interrupt, and the size of its model.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../common/run_process.h"
#include "bios.h"
#include "board.h"
#include "cpu.h"
#include "cpu_core.h"
#include "runtime.h"
#include "timeline_model.h"

int program_main(int argc, farptr *argv);

namespace {

// In a directory of this process's own: another process's benchmark
// writing the same file while a run reads it made that run fail.
const char *fixture()
{
    static TempDir dir{"bench-play"};
    static std::string path;
    if (path.empty()) {
        path = dir.path + "/500k.wav";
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
        if (status != 0 || m->sb->counts.dac_bytes != 500000) {
            state.SkipWithError("the file did not play whole");
            sim_destroy(m);
            break;
        }
        simulated += (double)m->sched.now / 1e9;
        wall += std::chrono::duration<double>(t1 - t0).count();
        sim_destroy(m);
    }
    state.counters["sim_seconds"] = simulated / (double)state.iterations();
    state.counters["times_realtime"] = wall > 0 ? simulated / wall : 0;
}

void BM_TimerEngine(benchmark::State &state)
{
    play(state, true, false);
}
void BM_DmaEngine(benchmark::State &state)
{
    play(state, false, false);
}
void BM_TimerEngineWavCom(benchmark::State &state)
{
    play(state, true, true);
}
void BM_DmaEngineWavCom(benchmark::State &state)
{
    play(state, false, true);
}

double megabytes_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (double)st.st_size / 1e6 : 0;
}

// Runs child() in a forked process, which exits with what it returns:
// whether that is 0, and the child's peak resident size in MB.
template <class F> bool run_child(F child, double *peak_mb)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(child());
    int ws = 0;
    rusage ru{};
    wait4(pid, &ws, 0, &ru);
    *peak_mb = (double)ru.ru_maxrss / 1024;
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// build/wav on a 637164-byte file (the most the heap holds) at `rate`,
// drawing its timeline: the child's peak memory and the picture's size.
void timeline_of_longest(benchmark::State &state, const char *rate, bool timer)
{
    TempDir tmp{"bench-tl"};
    std::string wav = tmp.path + "/long.wav", svg = tmp.path + "/t.svg";
    if (run_mkwav(MKWAV_EXE, wav, std::string("len=637164 rate=") + rate).status != 0)
        std::abort();
    double peak_mb = 0, picture_mb = 0;
    for (auto _ : state) {
        ProcessResult r = run_process(WAV_EXE, {timer ? "-t" : "-d", wav},
                                      {"BLASTER=A220 I5", "PCSIM_AUDIO=none", "PCSIM_TIMELINE=" + svg}, "", "");
        if (r.status != 0) {
            state.SkipWithError("build/wav did not play the file");
            break;
        }
        peak_mb = std::max(peak_mb, r.peak_mb);
        picture_mb = megabytes_of(svg);
    }
    state.counters["peak_MB"] = peak_mb;
    state.counters["picture_MB"] = picture_mb;
}

void BM_TimelineTimer19Hz(benchmark::State &state)
{
    timeline_of_longest(state, "19", true);
}
void BM_TimelineTimer8000Hz(benchmark::State &state)
{
    timeline_of_longest(state, "8000", true);
}
void BM_TimelineDma8000Hz(benchmark::State &state)
{
    timeline_of_longest(state, "8000", false);
}

// A .COM that calls its own INT 60h in a loop, the routine CLI, STI,
// IRET, until the stall watch ends it after 10 s of simulated time
// (millions of interrupts-off stretches); or with a port write in the
// routine, which the stall watch takes for progress, until a Ctrl-Break
// at 57 s: build/wav's peak memory with the timeline and without.
void interrupt_loop(benchmark::State &state, bool timeline, bool to_57s)
{
    TempDir tmp{"bench-loop"};
    std::string com = tmp.path + "/loop.com", wav = tmp.path + "/a.wav";
    // mov ax,2560h; mov dx,10Ch; int 21h; l: int 60h; jmp l; 10Ch: cli; [out 80h,al;] sti; iret
    write_file(com, std::string("\xb8\x60\x25\xba\x0c\x01\xcd\x21\xcd\x60\xeb\xfc\xfa") + (to_57s ? "\xe6\x80" : "") +
                        "\xfb\xcf");
    if (run_mkwav(MKWAV_EXE, wav, "len=1000").status != 0)
        std::abort();
    std::vector<std::string> env = {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + com};
    if (to_57s)
        env.push_back("PCSIM_FAULT=break@57000000000");
    if (timeline)
        env.push_back("PCSIM_TIMELINE=" + tmp.path + "/t.svg");
    double peak_mb = 0;
    for (auto _ : state) {
        ProcessResult r = run_process(WAV_EXE, {wav}, env, "", "");
        if (r.status != (to_57s ? 130 : 255)) {
            state.SkipWithError("the loop did not end as it should");
            break;
        }
        peak_mb = std::max(peak_mb, r.peak_mb);
    }
    state.counters["peak_MB"] = peak_mb;
    if (timeline)
        state.counters["picture_MB"] = megabytes_of(tmp.path + "/t.svg");
}

void BM_InterruptLoopTimeline(benchmark::State &state)
{
    interrupt_loop(state, true, false);
}
void BM_InterruptLoopNoTimeline(benchmark::State &state)
{
    interrupt_loop(state, false, false);
}
void BM_InterruptLoop57sTimeline(benchmark::State &state)
{
    interrupt_loop(state, true, true);
}
void BM_InterruptLoop57sNoTimeline(benchmark::State &state)
{
    interrupt_loop(state, false, true);
}

// The timeline's model fed 20 million interrupts-off stretches and as many
// routines entered and left (of 256 vectors), the CPU's events of a
// program that loops for minutes: the memory it holds.
void BM_TimelineModelOfALoop(benchmark::State &state)
{
    size_t bytes = 0;
    for (auto _ : state) {
        Timeline tl;
        for (uint64_t i = 0; i < 20000000; i++) {
            simtime t = (simtime)i * 3000;
            timeline_event(&tl, ev(t, EvIFLAG{false}));
            timeline_event(&tl, ev(t + 500, EvIFLAG{true}));
            timeline_event(&tl, ev(t + 1000, EvINT{(uint8_t)i, false, false, 0, 0x370, 0x10C}));
            timeline_event(&tl, ev(t + 2000, EvIRET{(uint8_t)i, 0}));
        }
        timeline_finish(&tl);
        bytes = timeline_bytes(&tl);
    }
    state.counters["model_MB"] = (double)bytes / 1e6;
}

BENCHMARK(BM_InterruptLoopTimeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InterruptLoopNoTimeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InterruptLoop57sTimeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InterruptLoop57sNoTimeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TimelineModelOfALoop)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_TimerEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DmaEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerEngineWavCom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DmaEngineWavCom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineTimer19Hz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineTimer8000Hz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimelineDma8000Hz)->Unit(benchmark::kMillisecond)->UseRealTime();

enum Outputs { EVERY_OUTPUT, NO_TIMELINE, TIMELINE_ONLY };

void longest_run(benchmark::State &state, Outputs outputs)
{
    TempDir tmp{"benchlong"};
    const std::string &dir = tmp.path;
    if (run_mkwav(MKWAV_EXE, dir + "/long.wav", "rate=19 len=637164 square=3").status != 0) {
        state.SkipWithError("mkwav failed");
        return;
    }
    for (auto _ : state) {
        double peak = 0;
        bool whole = run_child(
            [&] {
                MachineConfig cfg;
                cfg.env = {"BLASTER=A220 I5"};
                if (outputs != TIMELINE_ONLY) {
                    cfg.trace_path = dir + "/t.txt";
                    cfg.dac_path = dir + "/dac.bin";
                    cfg.capture_path = dir + "/cap.wav";
                    cfg.report_path = dir + "/r.json";
                }
                if (outputs != NO_TIMELINE)
                    cfg.timeline_path = dir + "/t.svg";
                Machine *m = sim_create(cfg);
                int status = sim_run(m, program_main, "WAV", {"-t", dir + "/long.wav"});
                bool all = m->sb->counts.dac_bytes == 637164;
                sim_destroy(m);
                return status == 0 && all ? 0 : 1;
            },
            &peak);
        if (!whole) {
            state.SkipWithError("the file did not play whole");
            break;
        }
        state.counters["peak_rss_MB"] = peak;
        state.counters["picture_MB"] = megabytes_of(dir + "/t.svg");
        state.counters["capture_MB"] = megabytes_of(dir + "/cap.wav");
        state.counters["trace_MB"] = megabytes_of(dir + "/t.txt");
        for (const char *f : {"/t.txt", "/dac.bin", "/cap.wav", "/r.json", "/t.svg"})
            std::remove((dir + f).c_str());
    }
}

void BM_LongestRunEveryOutput(benchmark::State &state)
{
    longest_run(state, EVERY_OUTPUT);
}
void BM_LongestRunNoTimeline(benchmark::State &state)
{
    longest_run(state, NO_TIMELINE);
}
void BM_LongestRunTimelineOnly(benchmark::State &state)
{
    longest_run(state, TIMELINE_ONLY);
}

BENCHMARK(BM_LongestRunEveryOutput)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_LongestRunNoTimeline)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_LongestRunTimelineOnly)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
