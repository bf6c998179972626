// What the simulated PC does at its edges: what it cannot take ends the run
// with 255 and a "pcsim:" line before the program changes anything; a
// console that cannot be written is no reason to stop; the program's files
// are closed at its end; opening a file never blocks.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "sim_fixture.h"

int program_main(int argc, farptr *argv);

namespace {

class MachineLimits : public SimTest {
protected:
    TempDir tmp{"wavlimits"};
    const std::string &dir = tmp.path;
    void make(const std::string &name, const std::string &fields)
    {
        ProcessResult made = run_mkwav(MKWAV_EXE, dir + "/" + name, fields);
        ASSERT_EQ(made.status, 0) << "mkwav " << name << " " << fields << ": " << made.err;
    }
    // A shell command line run in dir with the player's usual settings; its status.
    int sh(const std::string &line)
    {
        std::string cmd = "cd " + dir + " && export BLASTER='A220 I5' PCSIM_AUDIO=none PCSIM_REPORT=r.json && " + line;
        int ws = std::system(cmd.c_str());
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    std::string report() { return read_file(dir + "/r.json"); }
};

size_t open_descriptors()
{
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

TEST_F(MachineLimits, WhatTheMachineCannotTakeEndsWith255AndChangesNothing)
{
    make("song.wav", "len=1000");
    const std::string env_value = std::string(1000, 'v');
    std::string many_vars;
    for (int i = 0; i < 40; i++)
        many_vars += "V" + std::to_string(i) + "=" + env_value + " ";
    struct Row {
        const char *what;
        std::string line;
        const char *says;
    } rows[] = {
        {"environment", "env " + many_vars + WAV_EXE + " song.wav 2>err",
         "pcsim: the DOS environment holds more than 4624 bytes"},
        {"fault at 0", "PCSIM_FAULT=dsp@0 " + std::string(WAV_EXE) + " song.wav 2>err", "pcsim: PCSIM_FAULT=dsp@0: "},
        {"fault without N", "PCSIM_FAULT=read@ " + std::string(WAV_EXE) + " song.wav 2>err",
         "pcsim: PCSIM_FAULT=read@: "},
        {"unknown fault", "PCSIM_FAULT=nap@3 " + std::string(WAV_EXE) + " song.wav 2>err",
         "pcsim: PCSIM_FAULT=nap@3: "},
        {"negative N", "PCSIM_FAULT=short@-1 " + std::string(WAV_EXE) + " song.wav 2>err",
         "pcsim: PCSIM_FAULT=short@-1: "},
        {"unknown CPU", "PCSIM_CPU=8086 " + std::string(WAV_EXE) + " song.wav 2>err",
         "pcsim: PCSIM_CPU=8086: expected one of 386sx16, "},
        {"missing program", "PCSIM_PROGRAM=NONE.COM " + std::string(WAV_EXE) + " song.wav 2>err",
         "pcsim: PCSIM_PROGRAM=NONE.COM: No such file or directory"},
        {"program that cannot be read", "PCSIM_PROGRAM=. " + std::string(WAV_EXE) + " song.wav 2>err",
         "pcsim: PCSIM_PROGRAM=.: Is a directory"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::remove((dir + "/r.json").c_str());
        EXPECT_EQ(sh(r.line + " >out"), 255);
        EXPECT_EQ(read_file(dir + "/err").rfind(r.says, 0), 0u) << read_file(dir + "/err");
        std::string rep = report();
        if (!rep.empty()) {  // a machine was made: it stayed as it was
            EXPECT_EQ(report_left_changed(rep), "") << rep;
        }
    }
}

TEST_F(MachineLimits, AConsoleThatCannotBeWrittenDoesNotStopTheProgram)
{
    make("song.wav", "len=100000");
    const std::string wav = std::string(WAV_EXE) + " song.wav";
    const std::string lines[] = {
        wav + " >/dev/full", wav + " >&-", wav + " 2>/dev/full >/dev/null",
        "(sleep 0.2; " + wav + "; echo $? >status) | true; exit $(cat status)",  // a reader that left
    };
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(sh(line), 0);
        std::string rep = report();
        EXPECT_NE(rep.find("\"exit_status\": 0"), std::string::npos) << rep;
        EXPECT_EQ(report_left_changed(rep), "") << rep;
    }
    // The file error still gets its status with no standard error at all.
    EXPECT_EQ(sh(std::string(WAV_EXE) + " nosuch.wav 2>&- >/dev/null"), 2);
}

TEST_F(MachineLimits, TheProgramsFilesAreClosedWhenItEnds)
{
    // Runs that end with the file open: header errors, a failed read.
    make("riff.wav", "riff=RIFX");
    make("cut.wav", "len=100 cut=40");
    make("fmt.wav", "fmt=junk");
    make("song.wav", "len=100");
    struct Row {
        const char *file;
        Fault fault;
        int status;
    } rows[] = {
        {"riff.wav", Fault(), 4},
        {"cut.wav", Fault(), 7},
        {"fmt.wav", Fault(), 6},
        {"song.wav", Fault{FAULT_READ, 3}, 3},
        {"song.wav", Fault{FAULT_ALLOC, 1}, 1},
    };
    size_t before = open_descriptors();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        for (int i = 0; i < 3; i++) {
            MachineConfig cfg;
            cfg.env.push_back("BLASTER=A220 I5");
            cfg.fault = r.fault;
            boot(cfg);
            EXPECT_EQ(sim_run(m, program_main, "WAV", {dir + "/" + r.file}), r.status) << m->dos.out_text;
            EXPECT_EQ(left_changed(m), "");
        }
    }
    EXPECT_EQ(open_descriptors(), before);
}

// Programs whose interrupt routine calls DOS, or only writes a line (which
// waits for the foreground, as the console's own queue does).
void isr_allocates()
{
    pc::farmalloc(16);
}
void isr_opens()
{
    int16_t h;
    static char name[] = "x.wav";
    pc::_dos_open(pc::far_of(name, sizeof name), (int16_t)0x8001, &h);
}
void isr_prints()
{
    pc::printf("from the handler\n");
}
template <void (*Routine)()> int raises_interrupt(int, farptr *)
{
    pc::setvect(0x60, Routine);
    sim_interrupt(sim_current(), 0x60);
    return 0;
}

TEST_F(MachineLimits, ADosCallFromAnInterruptRoutineIsTheProgramsFault)
{
    EXPECT_EQ(sim_run(m, raises_interrupt<isr_allocates>, "X", {}), 255);
    boot();
    EXPECT_EQ(sim_run(m, raises_interrupt<isr_opens>, "X", {}), 255);
    boot();
    EXPECT_EQ(sim_run(m, raises_interrupt<isr_prints>, "X", {}), 0);
    EXPECT_EQ(m->dos.out_text, "from the handler\r\n");
}

// A program that unmasks DMA channel 1 (single mask register, bit 2 clear)
// and ends there.
int unmasks_channel1(int, farptr *)
{
    pc::outportb(0x0A, 0x01);
    return 0;
}

TEST_F(MachineLimits, TheReportSaysWhenDmaChannel1IsLeftUnmasked)
{
    MachineConfig cfg;
    cfg.report_path = dir + "/r.json";
    boot(cfg);
    ASSERT_EQ(sim_run(m, unmasks_channel1, "X", {}), 0);
    EXPECT_EQ(left_changed(m), "DMA channel 1 unmasked ");
    EXPECT_NE(report().find("\"dma_channel1_masked\": false,"), std::string::npos) << report();
    EXPECT_EQ(report_left_changed(report()), "DMA channel 1 unmasked ");
}

TEST_F(MachineLimits, OpeningNeverBlocksAndLongNamesAreNotFound)
{
    ASSERT_EQ(mkfifo((dir + "/fifo.wav").c_str(), 0644), 0);
    // A FIFO with no writer reads as an empty file.
    EXPECT_EQ(sh("timeout 20 " + std::string(WAV_EXE) + " fifo.wav >out 2>err"), 4);
    // A name longer than DOS's command tail is cut where DOS cuts it (125
    // characters after the blank), which the simulated PC says first, and
    // no such file is there.
    EXPECT_EQ(sh(std::string(WAV_EXE) + " " + std::string(5000, 'n') + ".wav >out 2>err"), 2);
    EXPECT_EQ(read_file(dir + "/err"), "pcsim: the command line is 5005 characters and DOS holds 126: the program "
                                       "gets the words \"" +
                                           std::string(125, 'n') +
                                           "\"\nError opening file: No such file or directory\r\n");
    EXPECT_NE(read_file(dir + "/out").find("Playing " + std::string(125, 'n') + " on SB"), std::string::npos);
}

}  // namespace
