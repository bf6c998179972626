// Every output of every whole-program case and of a fault sweep, written to
// a folder, so that two builds can be compared with `diff -r`: a change of
// the simulator that must not change what it shows is checked that way.
//
//   snapshot WAV MKWAV CASES_DIR OUT_DIR [WAV.COM]
//
// For each host case of CASES_DIR (and, given a .COM, each again with it on
// the CPU core), OUT_DIR/NAME/ holds stdout, stderr, status, trace, report,
// dac, capture.wav and timeline.svg. The fault sweep plays the fault
// sweep's engines (those on the CPU core only given a .COM) with each fault
// kind at every point its clean run has: each DOS read failing and coming
// short, each card interrupt lost, each byte the DSP takes, each
// allocation, one more of each, and a Ctrl-Break at each block end or tick. An output over 1 MB is kept as its
// sha256 sum (FILE.sha256). Runs are made in a fixed folder
// under /tmp, the programs copied there, so paths in the outputs are the
// same for every build; one snapshot runs at a time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "../common/cases.h"
#include "../common/run_process.h"
#include "../common/sweep.h"

namespace {

struct Job {
    RunCase c;                // its name names the run's folder
    const char *mark = "";    // a sweep's clean run: the lines breaks aim at
    bool keep_trace = false;  // in the work folder, for the sweep's points
};

const char *const WORK = "/tmp/wav-snapshot-work";
const off_t LARGE = 1 << 20;

std::string wav_exe, mkwav_exe, out_dir;

void run_job(const Job &j)
{
    std::string dir = std::string(WORK) + "/" + j.c.name;
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    std::vector<std::string> env = case_prepare(j.c, dir, mkwav_exe);
    env.insert(env.end(),
               {"PCSIM_TRACE=" + dir + "/trace", "PCSIM_REPORT=" + dir + "/report", "PCSIM_DAC=" + dir + "/dac",
                "PCSIM_CAPTURE=" + dir + "/capture.wav", "PCSIM_TIMELINE=" + dir + "/timeline.svg"});
    ProcessResult r = run_process(wav_exe, j.c.args, env, j.c.stdin_text, dir);
    std::string to = out_dir + "/" + j.c.name;
    std::system(("mkdir -p '" + to + "'").c_str());
    write_file(to + "/stdout", r.out);
    write_file(to + "/stderr", r.err);
    write_file(to + "/status", std::to_string(r.status) + "\n");
    // A large output is kept as its checksum, which tells as well whether
    // two builds agree; the run can be made again to see it whole.
    for (const char *f : {"trace", "report", "dac", "capture.wav", "timeline.svg"}) {
        std::string from = dir + "/" + f;
        struct stat st;
        if (stat(from.c_str(), &st) != 0)
            continue;
        if (st.st_size <= LARGE && !(j.keep_trace && f == std::string("trace")))
            std::rename(from.c_str(), (to + "/" + f).c_str());
        else if (st.st_size <= LARGE)
            std::system(("cp '" + from + "' '" + to + "/'").c_str());
        else
            std::system(("cd '" + dir + "' && sha256sum " + f + " > '" + to + "/" + f + ".sha256'").c_str());
    }
    if (!j.keep_trace)
        std::system(("rm -rf '" + dir + "'").c_str());
}

// False when a run could not be made.
bool run_all(const std::vector<Job> &jobs)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> pool;
    unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; i++)
        pool.emplace_back([&] {
            for (size_t k; (k = next++) < jobs.size();) {
                try {
                    run_job(jobs[k]);
                } catch (const std::exception &e) {
                    fprintf(stderr, "snapshot: %s: %s\n", jobs[k].c.name.c_str(), e.what());
                    ok = false;
                }
            }
        });
    for (std::thread &t : pool)
        t.join();
    return ok;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The fault points of a clean run: every DOS read (failing, short), card
// interrupt (each block end raises one), byte the DSP takes, allocation,
// and a break at each mark.
std::vector<Job> sweep(const Job &clean)
{
    std::string trace = read_file(std::string(WORK) + "/" + clean.c.name + "/trace");
    std::vector<std::pair<std::string, size_t>> kinds = {
        {"read", count_of(trace, " DOS READ ") + 1},     {"short", count_of(trace, " DOS READ ") + 1},
        {"irq", count_of(trace, " DSP BLOCK-END ") + 1}, {"dsp", count_of(trace, " OUT 022C ") + 1},
        {"alloc", count_of(trace, " DOS ALLOC ") + 1},
    };
    std::vector<Job> jobs;
    for (const auto &k : kinds)
        for (size_t n = 1; n <= k.second; n++) {
            Job j = clean;
            j.keep_trace = false;
            j.c.name = clean.c.name + "-" + k.first + "@" + std::to_string(n);
            j.c.env.push_back("PCSIM_FAULT=" + k.first + "@" + std::to_string(n));
            jobs.push_back(j);
        }
    for (int64_t t : trace_times(trace, clean.mark)) {
        Job j = clean;
        j.keep_trace = false;
        j.c.name = clean.c.name + "-break@" + std::to_string(t);
        j.c.env.push_back("PCSIM_FAULT=break@" + std::to_string(t));
        jobs.push_back(j);
    }
    return jobs;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: snapshot WAV MKWAV CASES_DIR OUT_DIR [WAV.COM]\n");
        return 2;
    }
    // The runs are made in their own folders: every path made whole.
    auto whole = [](const std::string &p) {
        char cwd[4096];
        return p.empty() || p[0] == '/' ? p : std::string(getcwd(cwd, sizeof cwd)) + "/" + p;
    };
    wav_exe = whole(argv[1]);
    mkwav_exe = whole(argv[2]);
    out_dir = whole(argv[4]);
    std::string com = whole(argc == 6 ? argv[5] : "");
    // One snapshot at a time: the runs share the work folder, and the
    // programs are run from one place there, since the program prints the
    // path it was started by.
    int lock = open("/tmp/wav-snapshot.lock", O_CREAT | O_RDWR, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        perror("snapshot: /tmp/wav-snapshot.lock");
        return 1;
    }
    std::string bin = std::string(WORK) + "/bin";
    std::system(("rm -rf '" + std::string(WORK) + "' && mkdir -p '" + out_dir + "' '" + bin + "'").c_str());
    std::system(("cp '" + wav_exe + "' '" + bin + "/wav'").c_str());
    wav_exe = bin + "/wav";
    if (!com.empty()) {
        std::system(("cp '" + com + "' '" + bin + "/WAV.COM'").c_str());
        com = bin + "/WAV.COM";
    }

    std::vector<Job> jobs;
    for (const RunCase &c : cases_in(argv[3], "dos")) {
        Job j{c};
        jobs.push_back(j);
        if (!com.empty()) {
            j.c.name += "-com";
            j.c.env.push_back("PCSIM_PROGRAM=" + com);
            jobs.push_back(j);
        }
    }
    std::vector<Job> clean;
    for (const SweepEngine &e : SWEEP_ENGINES) {
        if (e.com && com.empty())
            continue;
        Job j;
        j.c.name = "sweep-" + replace_all(e.name, "_", "-");
        j.c.files = {std::string("song.wav ") + e.fields};
        j.c.args = sweep_args(e, "song.wav");
        j.c.has_blaster = true;
        j.c.blaster = SWEEP_BLASTER;
        char heap[32];
        snprintf(heap, sizeof heap, "PCSIM_HEAP=%04X", e.heap);
        j.c.env = {heap};
        if (e.com)
            j.c.env.push_back("PCSIM_PROGRAM=" + com);
        j.mark = e.mark;
        j.keep_trace = true;
        clean.push_back(j);
    }
    jobs.insert(jobs.end(), clean.begin(), clean.end());
    bool ok = run_all(jobs);

    std::vector<Job> faults;
    for (const Job &c : clean) {
        std::vector<Job> s = sweep(c);
        faults.insert(faults.end(), s.begin(), s.end());
    }
    ok = run_all(faults) && ok;
    std::system(("rm -rf '" + std::string(WORK) + "'").c_str());
    if (!ok)
        return 1;
    printf("snapshot: %zu runs in %s\n", jobs.size() + faults.size(), out_dir.c_str());
    return 0;
}
