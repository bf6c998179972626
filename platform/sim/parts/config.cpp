// The simulated machine's settings, from PCSIM_* variables; every other
// variable of the host's environment becomes the DOS environment.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cpu_clocks.h"
#include "config.h"
#include "say.h"

namespace {

// Always returns false, so a caller can report a wrong setting and refuse the configuration in one
// return statement.
bool bad(const char *name, const std::string &value, const std::string &why)
{
    sim_say(nullptr, "%s=%s: %s", name, value.c_str(), why.c_str());
    return false;
}

// The one grammar of the settings' numbers: digits only (no sign, blank or
// prefix), at most max_digits of them, and a value up to max.
bool parse_number(const std::string &s, int base, size_t max_digits, uint64_t max, uint64_t *out)
{
    // The length is checked before any digit is read, so leading zeros count: with max_digits 1,
    // "05" is refused although its value is 5.
    if (s.empty() || s.size() > max_digits)
        return false;
    // Wider than the result so that the step past max is seen rather than wrapped: v is at most
    // max before each digit, and 18446744073709551616 (20 digits) reaches 2^64 here, where 64 bits
    // would give 0.
    unsigned __int128 v = 0;
    for (char c : s) {
        // Any other character becomes 99, above both bases in use, so the one test against base
        // refuses it, as it does an "a" in a decimal number.
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
        if (d >= base)
            return false;
        v = v * base + d;
        if (v > max)
            return false;
    }
    *out = (uint64_t)v;
    return true;
}

// A segment: one to four hexadecimal digits.
bool parse_segment(const std::string &s, uint16_t *out)
{
    // Set only when parse_number succeeds; on a refusal *out keeps what it held.
    uint64_t v;
    if (!parse_number(s, 16, 4, 0xFFFF, &v))
        return false;
    *out = (uint16_t)v;
    return true;
}

// "A220 I5 T4": the card's jumpers and its type (T3 2.0, T4 Pro, T6 16),
// fields apart by blanks, each at most once. The DMA channel is always 1.
// Returns "" or why the text is refused.
std::string parse_card(const std::string &s, MachineConfig *cfg)
{
    // Only this exact lower-case word removes the card; the port, IRQ and type stay as they were.
    if (s == "none") {
        cfg->card = false;
        return "";
    }
    cfg->card = true;
    // The field letters met so far, in upper case, so that "a220 A240" counts as A given twice.
    std::string seen;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && s[i] == ' ')
            i++;
        if (i == s.size())
            break;
        // A field runs from its letter to the next blank or the end. In "A220 I5" the first has i
        // = 0, j = 4 and the text "220"; the second has i = 5, j = 7 and the text "5". "A 220"
        // leaves A with an empty text, which is refused.
        size_t j = s.find(' ', i);
        if (j == std::string::npos)
            j = s.size();
        char letter = s[i], c = (char)toupper((unsigned char)letter);
        std::string field = s.substr(i + 1, j - i - 1);
        i = j;
        if (seen.find(c) != std::string::npos)
            return std::string(1, c) + " given twice";
        seen += c;
        uint64_t v;
        if (c == 'A') {
            // v is read only after the parse has succeeded, so the order of these tests matters.
            // The low hexadecimal digit must be 0: 220 passes, 225 does not.
            if (!parse_number(field, 16, 3, 0x3F0, &v) || v < 0x200 || (v & 0xF))
                return "A takes the base port in hexadecimal, 200 to 3F0 in steps of 10";
            cfg->sb_base = (uint16_t)v;
        } else if (c == 'I') {
            if (!parse_number(field, 10, 1, 7, &v) || v < 2)
                return "I takes the IRQ line, 2 to 7";
            cfg->sb_irq = (int)v;
        } else if (c == 'D') {
            // Accepted so that a full card text can be given, but nothing is stored.
            if (field != "1")
                return "D takes 1 only: the card's DMA channel is 1";
        } else if (c == 'T') {
            // Without a T field sb_type keeps its earlier value, SB_TYPE_NONE by default.
            if (field == "3")
                cfg->sb_type = SB_TYPE_20;
            else if (field == "4")
                cfg->sb_type = SB_TYPE_PRO;
            else if (field == "6")
                cfg->sb_type = SB_TYPE_16;
            else
                return "T takes 3, 4 or 6";
        } else {
            return std::string("no field ") + letter + " (A, I, D and T are known)";
        }
    }
    // Reached with nothing seen when the text is empty or all blanks.
    if (seen.empty())
        return "empty";
    return "";
}

// "KIND@N": a fault at the N-th event of its kind (N from 1, within the
// count the machine keeps), or a break at N ns of simulated time (within
// the clock, which ends before SIM_NEVER).
bool parse_fault(const std::string &s, Fault *f)
{
    // Each kind has its own range: the events count from 1, while a break may come at time 0.
    static const struct {
        const char *name;
        FaultKind kind;
        uint64_t first, last;
    } kinds[] = {{"read", FAULT_READ, 1, UINT64_MAX},   {"short", FAULT_SHORT, 1, UINT64_MAX},
                 {"irq", FAULT_IRQ, 1, UINT32_MAX},     {"dsp", FAULT_DSP, 1, UINT64_MAX},
                 {"alloc", FAULT_ALLOC, 1, UINT64_MAX}, {"break", FAULT_BREAK, 0, (uint64_t)SIM_NEVER - 1}};
    // Split at the first "@": "read@5" gives the kind "read" and the number "5", and a second "@"
    // would fail as a digit.
    size_t at = s.find('@');
    if (at == std::string::npos)
        return false;
    for (const auto &k : kinds) {
        uint64_t n;
        if (s.compare(0, at, k.name) == 0 && strlen(k.name) == at) {
            // Twenty digits are enough for UINT64_MAX; k.last then bounds the value itself. *f is
            // written only once both parts are accepted.
            if (!parse_number(s.substr(at + 1), 10, 20, k.last, &n) || n < k.first)
                return false;
            f->kind = k.kind;
            f->at = n;
            return true;
        }
    }
    return false;
}

}  // namespace

// Goes through env once, up to its null entry, and stops at the first wrong setting, leaving cfg
// partly filled. Settings that are not given keep what cfg held on entry, so it should arrive with
// its defaults, apart from audio, which is set here.
bool sim_config_from_env(MachineConfig *cfg, char **env)
{
    char heap_why[160], memtop_why[160];
    snprintf(
        heap_why, sizeof heap_why,
        "expected a segment of one to four hexadecimal digits from %04X (above the program) up, below the memory top",
        HEAP_SEG_DEFAULT);
    snprintf(memtop_why, sizeof memtop_why,
             "expected a segment of one to four hexadecimal digits up to %04X (640 KB), above the heap's start",
             MEMTOP_MAX);
    std::string heap, memtop;  // the values given, for the check of the two together
    cfg->audio = true;         // PCSIM_AUDIO=auto
    for (char **e = env; *e; e++) {
        std::string var = *e;
        // The first "=" ends the name, so a value may contain more of them.
        size_t eq = var.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = var.substr(0, eq), value = var.substr(eq + 1);
        if (name.compare(0, 6, "PCSIM_") != 0) {
            // DOS keeps short variables only; a shell's long ones stay out.
            if (var.size() <= 1024)
                cfg->env.push_back(var);
            continue;
        }
        const char *n = name.c_str();
        if (name == "PCSIM_CARD") {
            std::string why = parse_card(value, cfg);
            if (!why.empty())
                return bad(n, value,
                           why + "; expected a text like \"A220 I5\" (T3, T4 or T6 for the type), or \"none\"");
        } else if (name == "PCSIM_HEAP") {
            if (!parse_segment(value, &cfg->heap_seg) || cfg->heap_seg < HEAP_SEG_DEFAULT)
                return bad(n, value, heap_why);
            // Kept as typed for the message of the final check. An accepted segment is never
            // empty, so an empty string there means the setting was not given.
            heap = value;
        } else if (name == "PCSIM_MEMTOP") {
            if (!parse_segment(value, &cfg->memtop) || cfg->memtop > MEMTOP_MAX)
                return bad(n, value, memtop_why);
            // When both settings are given and each is fine alone but they cross, the final check
            // names this one.
            memtop = value;
        } else if (name == "PCSIM_TRACE") {
            // Output paths are stored without a check here; an empty one asks for no output.
            cfg->trace_path = value;
        } else if (name == "PCSIM_TRACE_TICKS") {
            uint64_t k;
            // -1 stands for all and cannot be typed as a number, since parse_number takes no sign.
            if (value == "all")
                cfg->trace_ticks = -1;
            else if (parse_number(value, 10, 19, INT64_MAX, &k))
                cfg->trace_ticks = (int64_t)k;
            else
                return bad(n, value, "expected all, or how many timer ticks to trace in full (decimal digits)");
        } else if (name == "PCSIM_TIMELINE") {
            cfg->timeline_path = value;
        } else if (name == "PCSIM_DAC") {
            cfg->dac_path = value;
        } else if (name == "PCSIM_CAPTURE") {
            cfg->capture_path = value;
        } else if (name == "PCSIM_REPORT") {
            cfg->report_path = value;
        } else if (name == "PCSIM_AUDIO") {
            if (value != "auto" && value != "sdl" && value != "none")
                return bad(n, value, "expected auto, sdl or none");
            // auto gives live sound that the run can do without, sdl makes it required, and none
            // clears both flags.
            cfg->audio = value != "none";
            cfg->audio_required = value == "sdl";
        } else if (name == "PCSIM_SPEED") {
            if (value != "realtime" && value != "max")
                return bad(n, value, "expected realtime or max");
            // Two flags because there are three states: with the setting absent, neither is
            // changed, and both are false by default.
            cfg->realtime = value == "realtime";
            cfg->max_speed = value == "max";
        } else if (name == "PCSIM_POLLS") {
            if (value != "quick" && value != "stepped")
                return bad(n, value, "expected quick or stepped");
            cfg->quick_polls = value == "quick";
        } else if (name == "PCSIM_FAULT") {
            if (!parse_fault(value, &cfg->fault))
                return bad(n, value, "expected read@N, short@N, irq@N, dsp@N, alloc@N (N from 1) or break@T (ns)");
        } else if (name == "PCSIM_PROGRAM") {
            // An empty program_path means the built-in program, so an empty value is refused
            // rather than quietly running that one.
            if (value.empty())
                return bad(n, value, "expected the path of a .COM program");
            cfg->program_path = value;
        } else if (name == "PCSIM_CPU") {
            cfg->cpu_model = cpu_model_find(value.c_str());
            if (!cfg->cpu_model) {
                size_t count;
                const CpuModel *models = cpu_models(&count);
                // The list comes from the model table, so a model added there appears in the
                // message too.
                std::string why = "expected one of";
                for (size_t i = 0; i < count; i++)
                    why += std::string(i ? ", " : " ") + models[i].name;
                return bad(n, value, why);
            }
        } else {
            // A misspelt PCSIM_ name stops the run instead of being ignored or passed on to DOS.
            return bad(n, value, "no such setting of the simulated PC");
        }
    }
    // The heap begins below the memory top, whichever of the two was given.
    if (cfg->heap_seg >= cfg->memtop)
        return memtop.empty() ? bad("PCSIM_HEAP", heap, heap_why) : bad("PCSIM_MEMTOP", memtop, memtop_why);
    return true;
}
