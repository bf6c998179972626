// Ctrl-C at the terminal during playback: the simulated keyboard's
// Ctrl-Break ends the playback cleanly, with the machine put back; during
// a read that waits on the host, it ends the program there. SIGTERM and
// SIGHUP come the same way and end the run with their own status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "../common/live_sound.h"
#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "../common/xml_check.h"
#include "ram.h"

namespace {

const std::string STOPPED = "Playback stopped by the user.\r\n";

// The report of a run that a break ended: vectors, PIC mask, timer, DMA
// channel 1's mask and the card's speaker as they were.
void expect_put_back(const std::string &report, bool timer)
{
    EXPECT_EQ(report_left_changed(report), "") << report;
    if (!timer) {  // timer playback leaves the speaker on, as at its normal end
        EXPECT_NE(report.find("\"speaker_on\": false"), std::string::npos) << report;
    }
}

class BreakDuringPlayback : public testing::TestWithParam<std::string> {};

TEST_P(BreakDuringPlayback, EndsWithStatusNineAndNothingLeftChanged)
{
    TempDir tmp{"wavbreak"};
    const std::string &dir = tmp.path;
    ASSERT_EQ(run_mkwav(MKWAV_EXE, dir + "/long.wav", "rate=11025 len=44100").status, 0);
    std::vector<std::string> env = {"BLASTER=A220 I5", "PCSIM_AUDIO=none", "PCSIM_SPEED=realtime",
                                    "PCSIM_REPORT=" + dir + "/report.json"};
    std::vector<std::string> args;
    bool timer = GetParam() == "-t";
    if (timer)
        args.push_back("-t");
    else
        args.push_back("-d");
    args.push_back("long.wav");
    ProcessResult r = run_process(WAV_EXE, args, env, "", dir, 700);
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    ASSERT_GE(r.out.size(), STOPPED.size());
    EXPECT_EQ(r.out.substr(r.out.size() - STOPPED.size()), STOPPED);
    expect_put_back(read_file(dir + "/report.json"), timer);
}

INSTANTIATE_TEST_SUITE_P(Engines, BreakDuringPlayback, testing::Values("-d", "-t"),
                         [](const testing::TestParamInfo<std::string> &i) {
                             return i.param == "-t" ? "timer" : "dma";
                         });

// While DMA playback runs in the background the program waits a second at a
// time; a break in the middle of a wait ends the run then, not when the
// second is over. Simulated times, so exact: the run ends within 5 ms of T.
TEST(BreakDuringDmaWait, EndsTheRunAtOnce)
{
    TempDir tmp{"wavbreak"};
    const std::string &dir = tmp.path;
    // Two blocks at 8000 Hz: 8.2 s and 1.8 s.
    ASSERT_EQ(run_mkwav(MKWAV_EXE, dir + "/ten.wav", "rate=8000 len=80000").status, 0);
    for (long long t : {1500000000LL, 4250000000LL, 8900000000LL}) {
        SCOPED_TRACE("break@" + std::to_string(t));
        std::vector<std::string> env = {"BLASTER=A220 I5", "PCSIM_AUDIO=none",
                                        "PCSIM_FAULT=break@" + std::to_string(t),
                                        "PCSIM_REPORT=" + dir + "/report.json"};
        ProcessResult r = run_process(WAV_EXE, {"ten.wav"}, env, "", dir);
        EXPECT_EQ(r.status, 9) << r.out << r.err;
        ASSERT_GE(r.out.size(), STOPPED.size());
        EXPECT_EQ(r.out.substr(r.out.size() - STOPPED.size()), STOPPED);
        std::string report = read_file(dir + "/report.json");
        std::optional<long long> elapsed = report_number(report, "elapsed_us");
        ASSERT_TRUE(elapsed) << report;
        long long elapsed_us = *elapsed;
        EXPECT_GE(elapsed_us, t / 1000);
        EXPECT_LT(elapsed_us, t / 1000 + 5000) << "the break waited for the end of the program's delay";
        expect_put_back(report, false);
    }
}

// A read that waits on the host (a FIFO whose writer sent "RIFF" and
// waits) hears Ctrl-C: the break ends the program there, as DOS's break
// handling does, with status 130 and nothing left changed. Were it not
// heard, the writer's close after 20 s would end the run as a short header.
TEST(BreakDuringABlockedRead, EndsTheRunAtOnce)
{
    TempDir tmp{"wavbreak"};
    const std::string &dir = tmp.path;
    const std::string fifo = dir + "/slow.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "RIFF", 4), 4);
    std::promise<void> ended;
    std::thread closer([writer, f = ended.get_future()] {
        f.wait_for(std::chrono::seconds(20));
        close(writer);
    });
    std::vector<std::string> env = {"BLASTER=A220 I5", "PCSIM_AUDIO=none", "PCSIM_REPORT=" + dir + "/report.json",
                                    "PCSIM_TRACE=" + dir + "/trace.txt"};
    double start = wall_seconds();
    ProcessResult r = run_process(WAV_EXE, {"slow.wav"}, env, "", dir, 500);
    double took = wall_seconds() - start;
    ended.set_value();
    closer.join();
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_LT(took, 10.0) << "the break waited for the writer";
    // The break comes in the header's read, after the bytes it got.
    std::string trace = read_file(dir + "/trace.txt");
    size_t got = trace.find(" DOS READ 5 "), broke = trace.find(" BREAK (ends the program)\n");
    ASSERT_NE(got, std::string::npos) << trace;
    EXPECT_NE(trace.find("-> 4\n", got), std::string::npos) << trace;
    ASSERT_NE(broke, std::string::npos) << trace;
    EXPECT_GT(broke, got);
    EXPECT_NE(trace.find(" EXIT 130\n", broke), std::string::npos) << trace;
    EXPECT_EQ(report_left_changed(read_file(dir + "/report.json")), "");
}

// SIGINT, SIGTERM and SIGHUP at points through a playback, on the built-in
// program and on WAV.COM on the CPU core, with every output on: the
// program puts the machine back, every output is whole, and the run ends
// with the program's status for a Ctrl-C (9), else 128 + the signal with
// one line that says so.
TEST(SignalsDuringPlayback, EndTheRunWithTheMachinePutBackAndWholeOutputs)
{
    TempDir tmp{"wavsignal"};
    const std::string &dir = tmp.path;
    ASSERT_EQ(run_mkwav(MKWAV_EXE, dir + "/long.wav", "rate=11025 len=33075").status, 0);
    struct Signal {
        int number, status;
        const char *line;
    } signals[] = {{SIGINT, 9, nullptr},
                   {SIGTERM, 143, "pcsim: the run was ended by SIGTERM\n"},
                   {SIGHUP, 129, "pcsim: the run was ended by SIGHUP\n"}};
    for (bool com : {false, true}) {
        for (const Signal &sig : signals) {
            for (int after_ms : {90, 470, 1300}) {
                SCOPED_TRACE(std::string(com ? "WAV.COM" : "built-in") + " signal " + std::to_string(sig.number) +
                             " after " + std::to_string(after_ms) + " ms");
                std::vector<std::string> env = {"BLASTER=A220 I5 D1 T4",
                                                "PCSIM_AUDIO=none",
                                                "PCSIM_SPEED=realtime",
                                                "PCSIM_REPORT=" + dir + "/report.json",
                                                "PCSIM_TRACE=" + dir + "/trace",
                                                "PCSIM_TIMELINE=" + dir + "/picture.svg",
                                                "PCSIM_CAPTURE=" + dir + "/capture.wav"};
                if (com)
                    env.push_back(std::string("PCSIM_PROGRAM=") + WAVCOM_FILE);
                ProcessResult r = run_process(WAV_EXE, {"long.wav"}, env, "", dir, after_ms, sig.number);
                std::string trace = read_file(dir + "/trace");
                // On a loaded machine the signal may come before the
                // program catches breaks: DOS ends it then.
                bool caught = trace.find(" BREAK (ends the program)") == std::string::npos;
                int status = sig.number == SIGINT && !caught ? 130 : sig.status;
                EXPECT_EQ(r.status, status) << r.out << r.err;
                if (caught) {
                    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), STOPPED.size())), STOPPED);
                }
                if (sig.line) {
                    EXPECT_EQ(r.err, sig.line);
                }
                std::string report = read_file(dir + "/report.json");
                EXPECT_EQ(report_number(report, "exit_status"), status) << report;
                expect_put_back(report, false);
                std::string exit_line = " EXIT " + std::to_string(status) + "\n";
                EXPECT_EQ(trace.size() >= exit_line.size() ? trace.substr(trace.size() - exit_line.size()) : trace,
                          exit_line);
                std::string svg = read_file(dir + "/picture.svg");
                EXPECT_TRUE(is_svg(svg) && xml_fault(svg).empty()) << xml_fault(svg);
                std::string cap = read_file(dir + "/capture.wav");
                ASSERT_GE(cap.size(), 44u);
                auto le32 = [&](size_t at) {
                    return (uint8_t)cap[at] | (uint8_t)cap[at + 1] << 8 | (uint8_t)cap[at + 2] << 16 |
                           (uint32_t)(uint8_t)cap[at + 3] << 24;
                };
                EXPECT_EQ(le32(4), cap.size() - 8);
                EXPECT_EQ(le32(40), cap.size() - 44);
            }
        }
    }
}

// A Ctrl-C reaches a program on the CPU core wherever it runs: one that
// spins with interrupts off is ended by DOS's break handling; one that
// catches breaks but never takes them (its INT 1Bh routine set, then a
// spin with interrupts off) is ended by the machine once its grace is
// over, with a line. Each run's time from the signal to its end is printed.
TEST(BreakOnTheCpuCore, EndsASpinningProgram)
{
    TempDir tmp{"wavspin"};
    struct {
        const char *name;
        std::string program;
        const char *line;
    } spins[] = {
        // cli; l: out 80h,al; jmp l (a port write each time round: progress)
        {"spin", std::string("\xfa\xe6\x80\xeb\xfc", 5), ""},
        // mov ax,251Bh; mov dx,10Dh; int 21h; cli; l: out 80h,al; jmp l; iret
        {"catches", std::string("\xb8\x1b\x25\xba\x0d\x01\xcd\x21\xfa\xe6\x80\xeb\xfc\xcf", 14),
         "pcsim: the program did not end within 400 ms of SIGINT; the machine ended it\n"},
    };
    for (const auto &s : spins) {
        SCOPED_TRACE(s.name);
        std::string com = tmp.path + "/" + s.name + ".com";
        write_file(com, s.program);
        double start = wall_seconds();
        ProcessResult r = run_process(WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + com}, "", tmp.path, 300);
        printf("%s: ended %.0f ms after the signal\n", s.name, (wall_seconds() - start - 0.3) * 1000);
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(r.err, s.line);
    }
}

// A fuzz find: a program whose break routine faults, given SIGTERM, ended
// with two lines (the fault's, then the signal's with 143). The run that
// ended with its own line keeps it alone, and its status.
TEST(BreakOnTheCpuCore, AFaultInTheProgramsGraceKeepsItsLineAlone)
{
    TempDir tmp{"wavspin"};
    std::string com = tmp.path + "/faults.com";
    // mov ax,251Bh; mov dx,10Ch; int 21h; l: out 80h,al; jmp l; ud2
    write_file(com, std::string("\xb8\x1b\x25\xba\x0c\x01\xcd\x21\xe6\x80\xeb\xfc\x0f\x0b", 14));
    ProcessResult r =
        run_process(WAV_EXE, {}, {"PCSIM_AUDIO=none", "PCSIM_PROGRAM=" + com}, "", tmp.path, 300, SIGTERM);
    EXPECT_EQ(r.status, 255);
    char psp[5];
    snprintf(psp, sizeof psp, "%04X", PSP_SEG);
    EXPECT_EQ(r.err,
              std::string("pcsim: the CPU raised exception 6 (invalid opcode), which ends the program here, at ") +
                  psp + ":010C (ud2)\n");
}

}  // namespace
