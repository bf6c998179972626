// libFuzzer target: each input is one whole run of the player on a fresh
// simulated PC, in this process. An input is
//   byte 0     bit 0: timer playback (-t); bit 1: BLASTER is set (else the
//              text answers the console prompts); bits 2-3: where the far
//              heap begins (64 KB of it); bits 4-6: a fault to inject
//              (PCSIM_FAULT: 1 read, 2 short, 3 irq, 4 dsp, 5 alloc,
//              6 break; 0 and 7 none); bit 7: every output on (trace,
//              DAC file, capture, report, timeline), and with fault code 7
//              WAV.COM on the CPU core instead of the built-in program, for
//              a file of at most a second of sound (WAV.COM plays in
//              simulated time, some 20 times faster than real time, and
//              slower under the sanitizers; the fault sweep runs every fault
//              on it)
//   text       up to the first 0 byte: BLASTER's value or the console input
//   N          with a fault, 2 bytes (little-endian): the fault's N - 1, or
//              for a break its time in tenths of a millisecond
//   file       the rest: the WAV file's bytes
// A run fails (abort) on a status outside the program's table (130 only
// after a break), an ending that does not fit its status, a machine not put
// back, a DOS call from an interrupt routine (the machine's fault, status
// 255), or a DAC stream that is not the data chunk (0x80 where the file is
// short, and from where a short read cut it), or not its start for a run
// that did not finish; with the outputs on, also on a DAC file that is not
// the DAC's bytes, a capture whose header does not match its size, a trace
// that does not end with the run's exit line (only console text after it),
// a report that does not give the status or says the machine was not put
// back, or a picture that is not well-formed SVG.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "../common/watch.h"
#include "../common/xml_check.h"
#include "bios.h"
#include "board.h"
#include "cpu.h"
#include "cpu_core.h"
#include "runtime.h"

int program_main(int argc, farptr *argv);

namespace {

const uint16_t HEAPS[4] = {0x1000, 0x1FF0, 0x2A3B, 0x8FF0};

// The files of this process, by extension: "wav" for each input's bytes,
// the others for the outputs; removed when the process ends.
std::string file_path(const char *ext = "wav")
{
    static const char *const exts[] = {"wav", "trace", "dac", "cap", "json", "svg"};
    static std::string base;
    if (base.empty()) {
        base = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/wavfuzz-" +
               std::to_string(getpid()) + ".";
        atexit([] {
            for (const char *e : exts)
                unlink((base + e).c_str());
        });
    }
    return base + ext;
}

[[noreturn]] void fail(const char *why, const Machine *m, int status)
{
    fprintf(stderr, "fuzz_player: %s (status %d)\n--- stdout\n%s\n--- stderr\n%s\n", why, status,
            m->dos.out_text.c_str(), m->dos.err_text.c_str());
    abort();
}

// The little-endian 32-bit number at b[at].
uint32_t le32(const std::string &b, size_t at)
{
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// The DAC bytes a whole playback gives: the data chunk, as far as the file
// holds it.
std::vector<uint8_t> data_chunk(const std::string &file)
{
    std::vector<uint8_t> d;
    if (file.size() < 44)
        return d;
    uint32_t len = le32(file, 40);
    if (len > 0x100000)
        return d;  // larger than memory: never played
    d.assign(file.begin() + 44, file.begin() + 44 + std::min<size_t>(len, file.size() - 44));
    return d;
}

// WAV.COM's image, read once.
const std::vector<uint8_t> &wavcom()
{
    static std::vector<uint8_t> image;
    if (image.empty()) {
        std::string bytes = read_file(WAVCOM_FILE);
        if (bytes.empty()) {
            fprintf(stderr, "fuzz_player: cannot read %s\n", WAVCOM_FILE);
            abort();
        }
        image.assign(bytes.begin(), bytes.end());
    }
    return image;
}

// Whether the header's rate and data length make at most a second of sound.
bool at_most_a_second(const std::string &file)
{
    if (file.size() < 44)
        return true;
    uint32_t rate = le32(file, 24), len = le32(file, 40);
    return rate != 0 && len <= rate;
}

const FaultKind FAULTS[8] = {FAULT_NONE, FAULT_READ,  FAULT_SHORT, FAULT_IRQ,
                             FAULT_DSP,  FAULT_ALLOC, FAULT_BREAK, FAULT_NONE};

// Whether the DAC's bytes are the start of want, or all of it for a whole
// playback of a file that was not cut short by a read.
bool dac_fits(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, bool whole, bool cut)
{
    if (got.size() > want.size() || (whole && !cut && got.size() != want.size()))
        return false;
    return std::equal(got.begin(), got.end(), want.begin());
}

// What is wrong with the outputs of a run that ended with status, or "".
std::string outputs_fault(const Machine *m, const std::vector<uint8_t> &dac_bytes, int status)
{
    std::string dac = read_file(file_path("dac"));
    if (dac != std::string(dac_bytes.begin(), dac_bytes.end()))
        return "the DAC file is not the DAC's bytes";
    std::string cap = read_file(file_path("cap"));
    if (cap.size() < 44 || cap.compare(0, 4, "RIFF") != 0 || le32(cap, 4) != cap.size() - 8 ||
        le32(cap, 40) != cap.size() - 44 || cap.size() % 2 != 0)
        return "the capture's header does not match its size";
    std::vector<std::string> trace;
    std::string text = read_file(file_path("trace"));
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        trace.push_back(text.substr(at, nl - at));
    size_t exit_line = trace.size();
    while (exit_line > 0 && trace[exit_line - 1].find(" CONSOLE ") != std::string::npos)
        exit_line--;
    std::string want = " EXIT " + std::to_string(status);
    if (exit_line == 0 || trace[exit_line - 1].size() < want.size() ||
        trace[exit_line - 1].compare(trace[exit_line - 1].size() - want.size(), want.size(), want) != 0)
        return "the trace does not end with the exit line";
    std::string report = read_file(file_path("json"));
    if (report_number(report, "exit_status") != status || !report_left_changed(report).empty())
        return "the report does not give the status and the machine put back";
    std::string svg = read_file(file_path("svg"));
    std::string xml = xml_fault(svg);
    if (!is_svg(svg) || !xml.empty())
        return "the picture is not well-formed SVG: " + xml;
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t mode = data[0];
    std::string rest((const char *)data + 1, size - 1);
    size_t nul = rest.find('\0');
    std::string text = nul == std::string::npos ? "" : rest.substr(0, nul);
    std::string file = nul == std::string::npos ? rest : rest.substr(nul + 1);
    Fault fault;
    fault.kind = FAULTS[(mode >> 4) & 7];
    if (fault.kind != FAULT_NONE) {
        if (file.size() < 2)
            return 0;
        uint64_t n = (uint8_t)file[0] | (uint8_t)file[1] << 8;
        fault.at = fault.kind == FAULT_BREAK ? n * 100000 : n + 1;
        file = file.substr(2);
    }
    write_file(file_path(), file);

    MachineConfig cfg;
    if (mode & 2)
        cfg.env.push_back("BLASTER=" + text);
    else
        cfg.in_text = text;
    cfg.heap_seg = HEAPS[(mode >> 2) & 3];
    cfg.memtop = (uint16_t)(cfg.heap_seg + 0x1000);
    cfg.fault = fault;
    bool outputs = mode & 0x80;
    if (outputs) {
        cfg.trace_path = file_path("trace");
        cfg.dac_path = file_path("dac");
        cfg.capture_path = file_path("cap");
        cfg.report_path = file_path("json");
        cfg.timeline_path = file_path("svg");
    }
    Machine *m = sim_create(cfg);
    Watched watch;
    watch.attach(m, false);
    std::vector<std::string> args;
    if (mode & 1)
        args.push_back("-t");
    args.push_back(file_path());
    bool com = (mode & 0xF0) == 0xF0 && at_most_a_second(file);
    int status = com ? sim_run_com(m, wavcom(), "WAV", args) : sim_run(m, program_main, "WAV", args);

    if (status > 9 && !(status == 130 && fault.kind == FAULT_BREAK))
        fail("status outside the table", m, status);
    if (!ending_fits(status, m->dos.out_text, m->dos.err_text))
        fail("an ending that does not fit the status", m, status);
    std::string changed = left_changed(m);
    if (!changed.empty())
        fail(("left changed: " + changed).c_str(), m, status);
    std::vector<uint8_t> want = data_chunk(file);
    const std::vector<uint8_t> &got = watch.dac;
    if (!dac_fits(got, want, status == 0, fault.kind == FAULT_SHORT))
        fail(status == 0 ? "the DAC did not get the data chunk" : "the DAC got what is not the data chunk's start", m,
             status);
    if (outputs) {
        std::string fault_text = outputs_fault(m, watch.dac, status);
        if (!fault_text.empty())
            fail(fault_text.c_str(), m, status);
    }
    sim_destroy(m);
    return 0;
}
