// The simulated machine's settings, from PCSIM_* variables; every other
// variable of the host's environment becomes the DOS environment.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cpu_clocks.h"
#include "machine.h"

namespace {

bool bad(const char *name, const std::string &value, const char *why)
{
    fprintf(stderr, "pcsim: %s=%s: %s\n", name, value.c_str(), why);
    return false;
}

bool parse_hex16(const std::string &s, uint16_t *out)
{
    if (s.empty() || s.size() > 4)
        return false;
    char *end;
    unsigned long v = strtoul(s.c_str(), &end, 16);
    if (*end != 0)
        return false;
    *out = (uint16_t)v;
    return true;
}

// "A220 I5 T4": the card's jumpers and its type (T3 2.0, T4 Pro, T6 16).
// The DMA channel is always 1.
bool parse_card(const std::string &s, MachineConfig *cfg)
{
    if (s == "none") {
        cfg->card = false;
        return true;
    }
    cfg->card = true;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        size_t j = s.find(' ', i);
        if (j == std::string::npos)
            j = s.size();
        std::string field = s.substr(i + 1, j - i - 1);
        char *end;
        if (c == 'A' || c == 'a') {
            unsigned long v = strtoul(field.c_str(), &end, 16);
            if (field.empty() || *end || v < 0x200 || v > 0x3F0 || (v & 0xF))
                return false;
            cfg->sb_base = (uint16_t)v;
        } else if (c == 'I' || c == 'i') {
            unsigned long v = strtoul(field.c_str(), &end, 10);
            if (field.empty() || *end || v > 7 || v == 0 || v == 1)
                return false;
            cfg->sb_irq = (int)v;
        } else if (c == 'D' || c == 'd') {
            if (field != "1")
                return false;
        } else if (c == 'T' || c == 't') {
            if (field == "3")
                cfg->sb_type = SB_TYPE_20;
            else if (field == "4")
                cfg->sb_type = SB_TYPE_PRO;
            else if (field == "6")
                cfg->sb_type = SB_TYPE_16;
            else
                return false;
        } else if (c != ' ') {
            return false;
        }
        i = j + 1;
    }
    return true;
}

// "KIND@N": a fault at the N-th event of its kind, or a break at N ns.
bool parse_fault(const std::string &s, Fault *f)
{
    static const struct {
        const char *name;
        FaultKind kind;
    } kinds[] = {{"read", FAULT_READ}, {"short", FAULT_SHORT}, {"irq", FAULT_IRQ},
                 {"dsp", FAULT_DSP},   {"alloc", FAULT_ALLOC}, {"break", FAULT_BREAK}};
    size_t at = s.find('@');
    if (at == std::string::npos || at + 1 == s.size() || s[at + 1] < '0' || s[at + 1] > '9')
        return false;
    char *end;
    errno = 0;
    unsigned long long n = strtoull(s.c_str() + at + 1, &end, 10);
    if (*end || errno)
        return false;
    for (const auto &k : kinds) {
        if (s.compare(0, at, k.name) == 0 && strlen(k.name) == at) {
            if (n == 0 && k.kind != FAULT_BREAK)
                return false;
            if (k.kind == FAULT_IRQ && n > UINT32_MAX)
                return false;
            f->kind = k.kind;
            f->at = n;
            return true;
        }
    }
    return false;
}

}  // namespace

bool sim_config_from_env(MachineConfig *cfg, char **env)
{
    cfg->audio = true;  // PCSIM_AUDIO=auto
    for (char **e = env; *e; e++) {
        std::string var = *e;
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
            if (!parse_card(value, cfg))
                return bad(n, value, "expected a text like \"A220 I5\" (T3, T4 or T6 for the type), or \"none\"");
        } else if (name == "PCSIM_HEAP") {
            if (!parse_hex16(value, &cfg->heap_seg) || cfg->heap_seg < HEAP_SEG_DEFAULT) {
                char why[64];
                snprintf(why, sizeof why, "expected a hexadecimal segment from %04X up, above the program",
                         HEAP_SEG_DEFAULT);
                return bad(n, value, why);
            }
        } else if (name == "PCSIM_MEMTOP") {
            if (!parse_hex16(value, &cfg->memtop) || cfg->memtop > 0xA000)
                return bad(n, value, "expected a hexadecimal segment up to A000");
        } else if (name == "PCSIM_TRACE") {
            cfg->trace_path = value;
        } else if (name == "PCSIM_TRACE_TICKS") {
            char *end;
            long long k = strtoll(value.c_str(), &end, 10);
            if (value == "all")
                cfg->trace_ticks = -1;
            else if (!value.empty() && *end == 0 && k >= 0)
                cfg->trace_ticks = k;
            else
                return bad(n, value, "expected all, or how many timer ticks to trace in full");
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
            cfg->audio = value != "none";
        } else if (name == "PCSIM_SPEED") {
            if (value != "realtime" && value != "max")
                return bad(n, value, "expected realtime or max");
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
            if (value.empty())
                return bad(n, value, "expected the path of a .COM program");
            cfg->program_path = value;
        } else if (name == "PCSIM_CPU") {
            cfg->cpu_model = cpu_model_find(value.c_str());
            if (!cfg->cpu_model) {
                size_t count;
                const CpuModel *models = cpu_models(&count);
                std::string why = "expected one of";
                for (size_t i = 0; i < count; i++)
                    why += std::string(i ? ", " : " ") + models[i].name;
                return bad(n, value, why.c_str());
            }
        } else {
            return bad(n, value, "no such setting of the simulated PC");
        }
    }
    return true;
}
