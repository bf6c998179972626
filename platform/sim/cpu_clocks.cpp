// Stand-in until the clock tables arrive: every instruction 2 clocks, a
// taken jump 3 more, a string iteration 4; lengths from Capstone.
#include "cpu_clocks.h"

#include <capstone/capstone.h>
#include <string.h>

namespace {
const CpuModel MODELS[] = {
    {"386sx16", 386, 16000000, 16, 1, false},
    {"386dx33", 386, 33000000, 32, 1, false},
    {"486dx33", 486, 33000000, 32, 1, true},
    {"486dx2-66", 486, 66000000, 32, 2, true},
};
}  // namespace

const CpuModel *cpu_model_find(const char *name)
{
    for (const CpuModel &m : MODELS)
        if (strcmp(m.name, name) == 0)
            return &m;
    return nullptr;
}

const CpuModel &cpu_model_default() { return MODELS[2]; }

const CpuModel *cpu_models(size_t *count)
{
    *count = sizeof MODELS / sizeof MODELS[0];
    return MODELS;
}

uint32_t cpu_clocks(const CpuModel &, const uint8_t *, unsigned, const InsnOutcome &o)
{
    return 2 + (o.taken ? 3 : 0) + 4 * o.reps;
}

unsigned cpu_insn_length(const uint8_t *code, unsigned len)
{
    static csh h;
    static bool open = cs_open(CS_ARCH_X86, CS_MODE_16, &h) == CS_ERR_OK;
    if (!open)
        return 0;
    cs_insn *insn;
    size_t n = cs_disasm(h, code, len, 0, 1, &insn);
    if (n == 0)
        return 0;
    unsigned l = insn->size;
    cs_free(insn, n);
    return l;
}

bool cpu_insn_timed(const uint8_t *code, unsigned len) { return cpu_insn_length(code, len) != 0; }
unsigned cpu_insn_components(const uint8_t *code, unsigned len) { return cpu_insn_length(code, len); }

simtime cpu_clocks_ns(const CpuModel &m, uint64_t clocks)
{
    return (simtime)((unsigned __int128)clocks * 1000000000u / m.clock_hz);
}
