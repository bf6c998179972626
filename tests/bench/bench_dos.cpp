// What WAV.COM costs in DOSBox, run by hand (not part of the test run):
//
//   build/tests/bench_dos [timer|memory] [WAV.COM]
//
// (timer or memory: only those figures; WAV.COM: another build of it)
// - the size of WAV.COM;
// - the largest WAV file that loads in DOSBox's default memory, and the
//   program's footprint: what DOS gives a .COM at start less that file;
// - for timer playback at 44100 Hz and 22050 Hz, the lowest fixed DOSBox
//   cycles at which a 1 s tone keeps its time: duration within 0.5 % and
//   pitch within 0.2 % of the card's real rate, measured on DOSBox's
//   recording as the end-to-end tests measure them. Found by bisection
//   to 50 cycles; the lowest passing figure is played again to confirm.
//
// DOSBox runs in real time, so a busy machine makes a run fail that would
// pass; the two rates are bisected side by side, two DOSBox at a time.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/run_process.h"
#include "../e2e/sound.h"
#include "dosbox_session.h"

namespace {

std::string wavcom = WAVCOM_FILE;
std::mutex out_mutex;

void say(const std::string &line)
{
    std::lock_guard<std::mutex> lock(out_mutex);
    std::cout << line << std::endl;
}

// A WAV file made by mkwav on the session's drive.
bool make_wav(DosboxSession &s, const std::string &name, const std::vector<std::string> &fields)
{
    return run_mkwav(MKWAV_EXE, s.host_path(name), fields).status == 0;
}

// ---- timer playback ---------------------------------------------------------

const double DURATION_LIMIT = 0.005;
const double PITCH_LIMIT = 0.002;
const unsigned TONE = 1000;
const int STEP = 50;

// One timer playback of a 1 s tone at rate Hz at fixed cycles; true when
// it keeps its time. note says what was measured.
bool keeps_time(unsigned rate, int cycles, std::string *note)
{
    DosboxSession s("benchdos");
    std::string sound = s.root() + "/sound.raw";
    s.set_option("sblaster", "irq", "7");
    s.set_option("cpu", "cycles", "fixed " + std::to_string(cycles));
    s.record_sound(sound);
    s.put_wait("WAIT.COM", 500000);
    if (!s.put_file("WAV.COM", wavcom) || !make_wav(s, "T.WAV",
                                                    {"rate=" + std::to_string(rate), "len=" + std::to_string(rate),
                                                     "tone=" + std::to_string(TONE), "amp=100"})) {
        *note = "cannot set up the session";
        return false;
    }
    DosboxRun r = s.run({"WAV.COM -t T.WAV > O.TXT", DosboxSession::status_call("S.TXT"), "WAIT.COM"}, 15);
    if (!r.ran) {
        *note = r.error;
        return false;
    }
    if (s.status("S.TXT") != 0) {
        *note = "status " + std::to_string(s.status("S.TXT"));
        return false;
    }
    e2e::Recording rec;
    try {
        rec = e2e::load_recording(sound);
    } catch (const std::exception &e) {
        *note = e.what();
        return false;
    }
    std::vector<e2e::Span> spans = e2e::sounds_in(rec);
    if (spans.size() != 1) {
        *note = std::to_string(spans.size()) + " sounds, not one";
        return false;
    }
    e2e::Timing t = e2e::timing(rec, spans[0], rate, rate, e2e::timer_rate(rate), TONE);
    std::ostringstream n;
    n << std::fixed << std::setprecision(3) << "duration " << 100 * t.duration_error << " %, pitch "
      << 100 * t.pitch_error << " %";
    *note = n.str();
    return std::fabs(t.duration_error) <= DURATION_LIMIT && std::fabs(t.pitch_error) <= PITCH_LIMIT;
}

bool trial(unsigned rate, int cycles)
{
    std::string note;
    bool ok = keeps_time(rate, cycles, &note);
    say("  " + std::to_string(rate) + " Hz at " + std::to_string(cycles) + " cycles: " + (ok ? "keeps" : "LOSES") +
        " its time (" + note + ")");
    return ok;
}

// The lowest cycles in [low, high], to STEP, at which timer playback at
// rate keeps its time; 0 when even high does not, low when low does. Low is
// tried only when the search comes down to it: a playback that falls far
// behind lasts long.
int lowest_cycles(unsigned rate, int low, int high)
{
    if (!trial(rate, high))
        return 0;
    int fails = low, holds = high;
    for (;;) {
        while (holds - fails > STEP) {
            int mid = (fails + holds) / 2 / STEP * STEP;
            if (mid <= fails)
                mid = fails + STEP;
            if (trial(rate, mid))
                holds = mid;
            else
                fails = mid;
        }
        if (holds - STEP == low && fails == low && trial(rate, low))
            return low;
        // A borderline pass must hold twice.
        if (holds == high || trial(rate, holds))
            return holds;
        fails = holds;
        holds = std::min(high, holds + 4 * STEP);
    }
}

// ---- memory -------------------------------------------------------------------

// PRB.COM: writes the size of its own memory block in paragraphs (the word
// at offset 3 of its memory control block, the paragraph before the PSP)
// as two bytes to standard output. Its name is as long as WAV.COM's, so
// DOS gives both the same environment block and the same memory.
const unsigned char PROBE[] = {
    0x8C, 0xC8,              // mov ax, cs
    0x48,                    // dec ax
    0x8E, 0xC0,              // mov es, ax
    0x26, 0xA1, 0x03, 0x00,  // mov ax, es:[3]
    0xA3, 0x1A, 0x01,        // mov [word], ax
    0xB4, 0x40,              // mov ah, 40h
    0xBB, 0x01, 0x00,        // mov bx, 1
    0xB9, 0x02, 0x00,        // mov cx, 2
    0xBA, 0x1A, 0x01,        // mov dx, word
    0xCD, 0x21,              // int 21h
    0xC3,                    // ret
    0x00, 0x00,              // word (at 011Ah)
};

// Runs WAV.COM on WAV files of the given data lengths in one session with
// no card: a file that loaded ends in "Error resetting SB", one that did
// not in "Not enough memory for fx data". Fills loads; returns the size of
// the block DOS gives a .COM there, in bytes (0 when the session failed).
uint32_t try_loads(const std::vector<uint32_t> &lengths, std::map<uint32_t, bool> *loads)
{
    DosboxSession s("benchmem");
    s.set_option("sblaster", "sbtype", "none");
    s.put("PRB.COM", std::string((const char *)PROBE, sizeof PROBE));
    if (!s.put_file("WAV.COM", wavcom))
        return 0;
    std::vector<std::string> cmds = {"set BLASTER=A220 I7 D1", "PRB.COM > BLOCK.BIN"};
    for (size_t i = 0; i < lengths.size(); i++) {
        std::string f = "L" + std::to_string(i) + ".WAV";
        if (!make_wav(s, f, {"rate=8000", "len=" + std::to_string(lengths[i])}))
            return 0;
        cmds.push_back("WAV.COM " + f + " > O" + std::to_string(i) + ".TXT");
        cmds.push_back("del " + f);
    }
    DosboxRun r = s.run(cmds, 120);
    if (!r.ran) {
        say("memory session failed: " + r.error);
        return 0;
    }
    for (size_t i = 0; i < lengths.size(); i++) {
        std::string out = s.get("O" + std::to_string(i) + ".TXT");
        bool loaded = out.find("Error resetting SB") != std::string::npos;
        bool refused = out.find("Not enough memory for fx data") != std::string::npos;
        if (loaded == refused) {
            say("unexpected output for " + std::to_string(lengths[i]) + " bytes:\n" + out);
            return 0;
        }
        (*loads)[lengths[i]] = loaded;
    }
    std::string b = s.get("BLOCK.BIN");
    if (b.size() != 2)
        return 0;
    return 16u * ((uint8_t)b[0] | (uint8_t)b[1] << 8);
}

// The largest data length that loads, to the byte, with a few sessions of
// many files each; the program's block comes first in memory, so every
// length up to the largest loads.
bool largest_load(uint32_t *largest, uint32_t *block)
{
    const size_t PER_SESSION = 12;
    std::map<uint32_t, bool> loads;
    *block = try_loads({1}, &loads);
    if (*block == 0 || !loads[1])
        return false;
    uint32_t holds = 1, fails = *block;
    while (fails - holds > 1) {
        std::vector<uint32_t> lengths;
        for (size_t k = 1; k <= PER_SESSION; k++) {
            uint32_t l = holds + (uint32_t)((uint64_t)(fails - holds) * k / (PER_SESSION + 1));
            if (l > holds && l < fails && (lengths.empty() || l != lengths.back()))
                lengths.push_back(l);
        }
        if (try_loads(lengths, &loads) == 0)
            return false;
        for (uint32_t l : lengths) {
            if (loads[l])
                holds = std::max(holds, l);
            else
                fails = std::min(fails, l);
        }
        say("  loads " + std::to_string(holds) + " bytes, not " + std::to_string(fails));
    }
    *largest = holds;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    bool timer = true, memory = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "timer")
            memory = false;
        else if (a == "memory")
            timer = false;
        else
            wavcom = a;
    }
    struct stat st;
    if (stat(wavcom.c_str(), &st) != 0) {
        std::cerr << wavcom << ": not found\n";
        return 1;
    }
    if (dosbox_program().empty()) {
        std::cerr << "DOSBox is not installed\n";
        return 1;
    }
    say("WAV.COM: " + wavcom);

    int cycles[2] = {0, 0};
    const unsigned rates[2] = {44100, 22050};
    std::thread bisect[2];
    for (int i = 0; i < 2 && timer; i++)
        bisect[i] = std::thread([&, i] { cycles[i] = lowest_cycles(rates[i], 1000, 30000); });
    for (int i = 0; i < 2 && timer; i++)
        bisect[i].join();

    uint32_t largest = 0, block = 0;
    bool mem = memory && largest_load(&largest, &block);

    std::cout << "\nsize of WAV.COM: " << st.st_size << " bytes\n";
    for (int i = 0; i < 2 && timer; i++) {
        std::cout << "timer playback at " << rates[i] << " Hz keeps its time from ";
        if (cycles[i] == 0)
            std::cout << "(not even at 30000) cycles\n";
        else
            std::cout << cycles[i] << " cycles\n";
    }
    if (mem) {
        std::cout << "largest file that loads: " << largest << " bytes of samples (" << std::fixed
                  << std::setprecision(1) << largest / 1024.0 << " KB)\n"
                  << "memory DOS gives a .COM: " << block << " bytes; the program's footprint: " << block - largest
                  << " bytes (" << (block - largest) / 1024.0 << " KB)\n";
    } else if (memory) {
        std::cout << "largest file that loads: not measured (a DOSBox session failed)\n";
    }
    return 0;
}
