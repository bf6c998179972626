// libFuzzer target: each input is a .COM image run on the CPU core of a
// fresh simulated PC, in this process, with a WAV file as its argument.
//   byte 0     bits 0-1: 3 turns every output on (trace, capture, report,
//              timeline)
//   the rest   the image
// Each run has a budget of BUDGET_MS of the host's time: then the run gets
// what SIGTERM gives it (the flags its handler sets), and must end within
// the program's grace. A run fails (abort) on an ending that does not fit:
// a "pcsim: " line (a FAULT event) more than once, one with a status other
// than 255 or SIGTERM's, SIGTERM's status after the signal without its
// line; and, with the outputs on, a capture whose header does not match
// its size, a trace that does not end with the run's exit line (only
// console text after it), a report that does not give the status, or a
// picture that is not well-formed SVG. A crash, an abort of the engine or
// memory past -rss_limit_mb are libFuzzer's finds.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/machine_checks.h"
#include "../common/run_process.h"
#include "../common/xml_check.h"
#include "board.h"
#include "cpu_core.h"
#include "observer_wiring.h"

namespace {

const int BUDGET_MS = 300;

// The run's files, in the working folder (not /dev/shm: a run's trace and
// capture grow with the simulated time, and a campaign's would fill the
// host's memory): the WAV argument, kept, and the outputs, removed after
// each run's checks (kept when a run fails them, beside the find).
const char *const OUTPUTS[] = {"trace", "cap", "json", "svg"};

std::string file_path(const char *ext)
{
    static std::string base;
    if (base.empty()) {
        base = "corefuzz-" + std::to_string(getpid()) + ".";
        atexit([] { unlink((base + "wav").c_str()); });
    }
    return base + ext;
}

void remove_outputs()
{
    for (const char *e : OUTPUTS)
        unlink(file_path(e).c_str());
}

// A WAV file of a tenth of a second at 8000 Hz, the program's argument.
void write_wav()
{
    std::string w = "RIFF....WAVEfmt ";
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            w += (char)(v >> (8 * i));
    };
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(8000, 4), le(1, 2), le(8, 2);
    w += "data";
    le(800, 4);
    for (int i = 0; i < 800; i++)
        w += (char)(i & 16 ? 0xC0 : 0x40);
    w.replace(4, 4, std::string{(char)(w.size() - 8), (char)((w.size() - 8) >> 8), 0, 0});
    write_file(file_path("wav"), w);
}

[[noreturn]] void fail(const std::string &why, int status, const std::vector<std::string> &lines)
{
    fprintf(stderr, "fuzz_core: %s (status %d); the outputs are %s*\n", why.c_str(), status, file_path("").c_str());
    for (const std::string &l : lines)
        fprintf(stderr, "  line: %s\n", l.c_str());
    abort();
}

uint32_t le32(const std::string &b, size_t at)
{
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// The first n bytes of a file, or its last n when from_end, and its size.
std::string file_part(const std::string &path, size_t n, bool from_end, size_t *size)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    *size = in ? (size_t)in.tellg() : 0;
    size_t at = from_end && *size > n ? *size - n : 0;
    std::string b(std::min(n, *size - at), '\0');
    in.seekg((std::streamoff)at);
    in.read(&b[0], (std::streamsize)b.size());
    return b;
}

// Whether the trace's last line other than console text (which may follow
// the exit, and be of any length) is the run's exit line. Read as a
// stream: of each line, its start (time and kind) and its end are kept.
bool ends_with_exit(const std::string &path, int status)
{
    std::ifstream in(path, std::ios::binary);
    std::string start, end, last_end;
    bool at_start = true;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); i++) {
            char ch = chunk[i];
            if (ch == '\n') {
                if (start.find(" CONSOLE ") == std::string::npos)
                    last_end = end;
                start.clear();
                end.clear();
                at_start = true;
                continue;
            }
            if (at_start && start.size() < 40)
                start += ch;
            else
                at_start = false;
            end += ch;
            if (end.size() > 64)
                end.erase(0, end.size() - 32);
        }
    }
    std::string want = " EXIT " + std::to_string(status);
    return last_end.size() >= want.size() && last_end.compare(last_end.size() - want.size(), want.size(), want) == 0;
}

// The capture and the trace grow with the simulated time (a program that
// waits can pass hours of it), so only their header and their end are read.
std::string outputs_fault(int status)
{
    size_t size = 0;
    std::string cap = file_part(file_path("cap"), 44, false, &size);
    if (size < 44 || cap.compare(0, 4, "RIFF") != 0 || le32(cap, 4) != size - 8 || le32(cap, 40) != size - 44)
        return "the capture's header does not match its size";
    if (!ends_with_exit(file_path("trace"), status))
        return "the trace does not end with the exit line";
    std::string report = read_file(file_path("json"));
    if (report_number(report, "exit_status") != status)
        return "the report does not give the status";
    std::string svg = read_file(file_path("svg"));
    std::string xml = xml_fault(svg);
    if (!is_svg(svg) || !xml.empty())
        return "the picture is not well-formed SVG: " + xml;
    return "";
}

// The FAULT events of a run: each a "pcsim: " line.
struct Lines {
    std::vector<std::string> text;
    static void on_event(void *ctx, const SimEvent &e)
    {
        if (e.kind == EV_FAULT)
            static_cast<Lines *>(ctx)->text.push_back(e.fault.text);
    }
};

// After BUDGET_MS, what SIGTERM's handler does; nothing once the run ended.
class Budget {
public:
    Budget()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!wake_.wait_for(lock, std::chrono::milliseconds(BUDGET_MS), [this] { return done_; })) {
                  sim_host.end_signal = SIGTERM;
                  sim_host.break_pending = 1;
              }
          })
    {
    }
    ~Budget()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static bool wav_written = false;
    if (!wav_written) {
        write_wav();
        wav_written = true;
    }
    std::vector<uint8_t> image(data + 1, data + size);
    bool outputs = (data[0] & 3) == 3;
    MachineConfig cfg;
    cfg.env.push_back("BLASTER=A220 I5 D1 T4");
    if (outputs) {
        cfg.trace_path = file_path("trace");
        cfg.capture_path = file_path("cap");
        cfg.report_path = file_path("json");
        cfg.timeline_path = file_path("svg");
    }
    sim_host.end_signal = 0;
    sim_host.break_pending = 0;
    Machine *m = sim_create(cfg);
    Lines lines;
    obs_add(&m->obs, Observer{Lines::on_event, &lines, false, false, false, nullptr});
    int status;
    {
        Budget budget;
        status = sim_run_com(m, image, "PROG.COM", {file_path("wav")});
    }
    bool signalled = sim_host.end_signal != 0;
    sim_host.end_signal = 0;
    sim_host.break_pending = 0;
    if (status < 0 || status > 255)
        fail("a status outside 0-255", status, lines.text);
    if (lines.text.size() > 1)
        fail("more than one line", status, lines.text);
    if (lines.text.size() == 1 && status != 255 && status != 128 + SIGTERM)
        fail("a line with a status of the program's", status, lines.text);
    if (signalled && status == 128 + SIGTERM && lines.text.size() != 1)
        fail("SIGTERM's status without its line", status, lines.text);
    if (outputs) {
        std::string why = outputs_fault(status);
        if (!why.empty())
            fail(why, status, lines.text);
        remove_outputs();
    }
    sim_destroy(m);
    return 0;
}
