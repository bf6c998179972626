#include "sbdsp.h"

#include <string.h>

static simtime period_of(uint8_t tc)
{
    return (simtime)(256 - tc) * 1000;
}

static unsigned rate_of(uint8_t tc)
{
    return 1000000u / (256u - tc);
}

static void set_irq(SbDsp *s, bool level)
{
    if (s->irq_level != level) {
        s->irq_level = level;
        irq_set(s->hooks.irq, level);
    }
}

static void set_speaker(SbDsp *s, bool on, simtime now)
{
    if (s->hooks.speaker)
        s->hooks.speaker(s->hooks.out_ctx, now, on);
    s->speaker = on;
}

void sb_init(SbDsp *s, uint16_t base, SbHooks hooks)
{
    memset(s, 0, sizeof *s);
    s->base = base;
    s->hooks = hooks;
    sb_set_type(s, SB_TYPE_NONE);
    s->answer_at = SIM_NEVER;
    s->dac_value = 0x80;  // the DAC idles at its midpoint: silence
    s->last_block_end = -1;
    s->time_constant = SB_POWER_ON_TIME_CONSTANT;
}

// Whether the DSP has stopped taking bytes (its stop_at fault). One
// unsigned compare: without the fault (0) stop_at - 1 is above any count.
static inline bool stopped(const SbDsp *s)
{
    return s->counts.bytes_taken >= s->faults.stop_at - 1;
}

// The DSP is busy until t; a stopped one for good.
static inline void set_busy_until(SbDsp *s, simtime t)
{
    s->busy_until = __builtin_expect(stopped(s), 0) ? SIM_NEVER : t;
}

void sb_inject(SbDsp *s, SbFaults f)
{
    s->faults = f;
    set_busy_until(s, s->busy_until);
}

static unsigned version_of(const SbDsp *s)
{
    return s->version_major * 100u + s->version_minor;
}

// Versions (major * 100 + minor) beyond every DSP's: a card without a
// type's limits knows every command of the table; a byte that is no command
// came with no version.
static const uint16_t EVERY_VERSION = 0xFFFE;
static const uint16_t NO_VERSION = 0xFFFF;

// Normal-mode 8-bit output goes up to 23 kHz on the 2.0 and the Pro (time
// constant D4h, 22727 Hz, the fastest not above it) and to 45 kHz on the 16
// (EAh, 45454 Hz, the setting a 44.1 kHz file gets).
void sb_set_type(SbDsp *s, SbType type)
{
    s->type = type;
    switch (type) {
    case SB_TYPE_20:
        s->version_major = 2, s->version_minor = 1, s->max_time_constant = 0xD4;
        break;
    case SB_TYPE_PRO:
        s->version_major = 3, s->version_minor = 2, s->max_time_constant = 0xD4;
        break;
    case SB_TYPE_16:
        s->version_major = 4, s->version_minor = 5, s->max_time_constant = 0xEA;
        break;
    case SB_TYPE_NONE:
        s->version_major = SB_VERSION_MAJOR, s->version_minor = SB_VERSION_MINOR;
        s->max_time_constant = 0xFF;
        break;
    }
    s->knows_up_to = type == SB_TYPE_NONE ? EVERY_VERSION : version_of(s);
}

// ---- DMA block timing ----

// Puts `got` fetched bytes on the DAC, byte i of them at its due time.
static void play_fetched(SbDsp *s, uint32_t got, simtime first_time)
{
    if (got == 0)
        return;
    if (s->hooks.dac) {
        for (uint32_t i = 0; i < got; i++) {  // each byte's hook sees the level before it
            s->hooks.dac(s->hooks.out_ctx, first_time + (simtime)i * s->block_period, s->scratch[i]);
            s->dac_value = s->scratch[i];
        }
    } else {
        s->dac_value = s->scratch[got - 1];
    }
    s->counts.dac_bytes += got;
    s->block_done += got;
}

static uint32_t fetch(SbDsp *s, uint32_t n)
{
    if (!s->hooks.dma_fetch)
        return 0;
    bool tc = false;
    uint32_t got = s->hooks.dma_fetch(s->hooks.dma_ctx, s->scratch, n, &tc);
    s->terminal_count |= tc;
    return got < n ? got : n;
}

// The latest point of the block's byte grid at or before t (t >= origin).
static simtime grid_at(const SbDsp *s, simtime t)
{
    return s->origin + (t - s->origin) / s->block_period * s->block_period;
}

static void stall(SbDsp *s, simtime limit, simtime now)
{
    s->stall_tried = grid_at(s, limit);
    if (s->stalled)
        return;
    s->stalled = true;
    s->counts.stalls++;
    emit(s->hooks.ev,
         ev(now, EvDSP_STALL{s->block_done, s->block_len, s->origin + (simtime)s->block_done * s->block_period}));
}

// Fetches n more bytes in runs; a short run stalls the block.
static void pull(SbDsp *s, uint32_t n, simtime limit, simtime now)
{
    while (n > 0) {
        uint32_t chunk = n < SB_FETCH_CHUNK ? n : SB_FETCH_CHUNK;
        uint32_t got = fetch(s, chunk);
        play_fetched(s, got, s->origin + (simtime)s->block_done * s->block_period);
        n -= got;
        if (got < chunk) {
            stall(s, limit, now);
            return;
        }
    }
}

// A stalled block retries once per point of its byte grid; the first byte
// that comes is played at that grid time, and the rest of the block follows
// from there. Returns whether the block runs again.
static bool try_resume(SbDsp *s, simtime limit, simtime now)
{
    simtime grid = grid_at(s, limit);
    if (grid <= s->stall_tried)
        return false;
    if (fetch(s, 1) == 0) {
        s->stall_tried = grid;
        return false;
    }
    s->origin = grid - (simtime)s->block_done * s->block_period;
    s->stalled = false;
    play_fetched(s, 1, grid);
    emit(s->hooks.ev, ev(now, EvDSP_RESUME{s->block_done, s->block_len}));
    return true;
}

static void end_block(SbDsp *s, simtime t)
{
    s->dma_active = false;
    s->last_block_end = t;
    s->counts.blocks_ended++;
    s->counts.irq_raised++;
    bool lost = s->counts.irq_raised == s->faults.lose_irq;
    if (!lost)
        set_irq(s, true);
    emit(s->hooks.ev, ev(t, EvDSP_BLOCK_END{s->block_len, s->terminal_count, lost, s->hooks.irq.line, false}));
}

// While the reset input is held, the DSP stops once the hold would reset it.
static simtime run_limit(const SbDsp *s, simtime now)
{
    if (s->reset_high && s->reset_raised + SB_RESET_MIN_HOLD_NS < now)
        return s->reset_raised + SB_RESET_MIN_HOLD_NS;
    return now;
}

void sb_run(SbDsp *s, simtime now)
{
    if (!s->dma_active || s->dma_paused)
        return;
    simtime limit = run_limit(s, now);
    if (limit < s->origin)
        return;
    if (s->stalled && !try_resume(s, limit, now))
        return;
    simtime p = s->block_period;
    uint64_t due = (uint64_t)((limit - s->origin) / p) + 1;
    if (due > s->block_len)
        due = s->block_len;
    if (due > s->block_done)
        pull(s, (uint32_t)(due - s->block_done), limit, now);
    simtime end = s->origin + (simtime)s->block_len * p;
    if (!s->stalled && s->block_done == s->block_len && limit >= end)
        end_block(s, end);
}

simtime sb_next_event(const SbDsp *s, simtime now)
{
    if (!s->dma_active || s->dma_paused)
        return SIM_NEVER;
    simtime p = s->block_period;
    simtime t;
    if (s->stalled)
        t = now < s->origin ? s->origin : s->origin + ((now - s->origin) / p + 1) * p;
    else
        t = s->origin + (simtime)s->block_len * p;
    if (s->reset_high && t > s->reset_raised + SB_RESET_MIN_HOLD_NS)
        return SIM_NEVER;
    return t;
}

// ---- Reset ----

static void take_reset(SbDsp *s, simtime held, simtime now)
{
    if (s->dma_active)
        emit(s->hooks.ev, ev(now, EvDSP_RESET_STOPS_DMA{held, s->block_done, s->block_len}));
    else
        emit(s->hooks.ev, ev(now, EvDSP_RESET{held}));
    s->counts.resets++;
    s->dma_active = s->dma_paused = s->stalled = false;
    s->need = s->have = 0;
    s->answer_len = 0;
    s->direct_noted = false;
    set_irq(s, false);
    if (s->speaker)
        set_speaker(s, false, now);
    s->answer_at = now + SB_RESET_ANSWER_NS;
    // Initialising: no command taken before the answer (a stopped DSP none at all).
    set_busy_until(s, s->answer_at);
}

// Resets are rare: out of line, with their notes.
__attribute__((noinline)) static void write_reset(SbDsp *s, bool level, simtime now)
{
    if (level) {
        if (!s->reset_high) {
            s->reset_high = true;
            s->reset_raised = now;
        }
        return;
    }
    if (!s->reset_high)
        return;
    s->reset_high = false;
    simtime held = now - s->reset_raised;
    if (held >= SB_RESET_MIN_HOLD_NS) {
        take_reset(s, held, now);
        return;
    }
    s->counts.short_resets++;
    emit(s->hooks.ev, ev(now, EvDSP_RESET_SHORT{held}));
    sb_run(s, now);  // the DSP was never stopped: catch up
}

// ---- Commands ----

static void offer(SbDsp *s, uint8_t v)
{
    if (s->answer_len < sizeof s->answer)
        s->answer[s->answer_len++] = v;
}

static void start_block(SbDsp *s, uint16_t count, simtime now)
{
    if (s->dma_active)
        emit(s->hooks.ev,
             ev(now, EvDSP_DMA_RESTART{count, count + 1u, rate_of(s->time_constant), 0, s->block_done, s->block_len}));
    else
        emit(s->hooks.ev, ev(now, EvDSP_DMA_START{count, count + 1u, rate_of(s->time_constant), 0}));
    s->dma_active = true;
    s->dma_paused = false;
    s->stalled = false;
    s->block_len = count + 1u;
    s->block_done = 0;
    s->terminal_count = false;
    s->block_period = period_of(s->time_constant);
    s->origin = now;
    s->counts.blocks_started++;
    if (s->time_constant > s->max_time_constant) {
        // The generation's DSP cannot keep this rate in normal mode; the
        // model plays the block at it all the same.
        s->counts.over_rate++;
        emit(s->hooks.ev, ev(now, EvDSP_OVER_RATE{rate_of(s->time_constant), rate_of(s->max_time_constant),
                                                  s->version_major, s->version_minor}));
    }
    if (s->last_block_end >= 0 && now - s->last_block_end > s->counts.max_block_gap)
        s->counts.max_block_gap = now - s->last_block_end;
    sb_run(s, now);  // byte 0 is due at once
}

// The first byte of direct output since reset: its note, and the start of
// the stretch whose rate the machine's report gives.
__attribute__((noinline)) static void note_direct(SbDsp *s, simtime now)
{
    s->counts.direct_first = now;
    s->counts.direct_first_count = s->counts.direct_bytes;
    emit(s->hooks.ev, ev(now, EvDSP_DIRECT{s->args[0]}));
}

// A byte of direct output on the DAC.
static inline void count_direct_byte(SbDsp *s, uint8_t v, simtime now)
{
    s->counts.direct_last = now;
    s->dac_value = v;
    s->counts.dac_bytes++;
    s->counts.direct_bytes++;
}

// Direct output: one byte on the DAC now (the timer engine's every sample).
static void direct_out(SbDsp *s, simtime now)
{
    if (s->hooks.dac)
        s->hooks.dac(s->hooks.out_ctx, now, s->args[0]);
    count_direct_byte(s, s->args[0], now);
    if (__builtin_expect(!s->direct_noted, 0)) {  // one line per reset, not one per sample
        s->direct_noted = true;
        note_direct(s, now);
    }
}

// The commands the model carries out other than direct output, each once
// its operands are in (rare: out of line, with their notes).
__attribute__((noinline)) static void run_dma_output(SbDsp *s, simtime now)
{
    start_block(s, (uint16_t)(s->args[0] | s->args[1] << 8), now);  // count + 1 bytes
}

__attribute__((noinline)) static void run_time_constant(SbDsp *s, simtime now)
{
    s->time_constant = s->args[0];  // a byte every 256 - tc microseconds
    emit(s->hooks.ev, ev(now, EvDSP_RATE{s->args[0], rate_of(s->args[0]), s->dma_active}));
}

// Halt DMA: the block's time stands still.
__attribute__((noinline)) static void run_halt(SbDsp *s, simtime now)
{
    if (s->dma_active && !s->dma_paused) {
        s->dma_paused = true;
        s->paused_at = now;
        emit(s->hooks.ev, ev(now, EvDSP_HALT{s->block_done, s->block_len}));
    } else {
        emit(s->hooks.ev, ev(now, EvDSP_HALT_IDLE{0}));
    }
}

// Continue DMA: the block's times move on by the pause.
__attribute__((noinline)) static void run_continue(SbDsp *s, simtime now)
{
    if (s->dma_active && s->dma_paused) {
        s->dma_paused = false;
        s->origin += now - s->paused_at;
        s->stall_tried += now - s->paused_at;
        emit(s->hooks.ev, ev(now, EvDSP_CONTINUE{s->block_done, s->block_len}));
    } else {
        emit(s->hooks.ev, ev(now, EvDSP_CONTINUE_IDLE{0}));
    }
}

__attribute__((noinline)) static void run_speaker_on(SbDsp *s, simtime now)
{
    set_speaker(s, true, now);
    emit(s->hooks.ev, ev(now, EvDSP_SPEAKER{true}));
}

__attribute__((noinline)) static void run_speaker_off(SbDsp *s, simtime now)
{
    set_speaker(s, false, now);
    emit(s->hooks.ev, ev(now, EvDSP_SPEAKER{false}));
}

// Version: major, minor at base+0xA.
__attribute__((noinline)) static void run_version(SbDsp *s, simtime now)
{
    offer(s, s->version_major);
    offer(s, s->version_minor);
    emit(s->hooks.ev, ev(now, EvDSP_VERSION{s->version_major, s->version_minor}));
}

// The DSP's command set, one row per command byte: the trace's words for it,
// the operand bytes that follow it, the DSP version that brought it in
// (major * 100 + minor) and what the model does with it. A command without
// an action is one the model does not carry out: it takes its operands and
// is otherwise ignored. A byte without a name is no command at all (its
// version NO_VERSION).
struct DspCommand {
    const char *name;
    uint8_t operands;
    uint16_t since;
    void (*run)(SbDsp *s, simtime now);
};

struct DspCommandRange {
    uint8_t first, last;
    DspCommand command;
};

static constexpr DspCommandRange DSP_COMMAND_RANGES[] = {
    {0x10, 0x10, {"direct output", 1, 100, direct_out}},
    {0x14, 0x14, {"8-bit single-cycle DMA output", 2, 100, run_dma_output}},
    {0x16, 0x17, {"2-bit ADPCM DMA output", 2, 100, nullptr}},
    {0x1C, 0x1C, {"8-bit auto-init DMA output", 0, 200, nullptr}},
    {0x1F, 0x1F, {"2-bit ADPCM auto-init DMA output", 0, 200, nullptr}},
    {0x20, 0x20, {"direct input", 0, 100, nullptr}},
    {0x24, 0x24, {"8-bit single-cycle DMA input", 2, 100, nullptr}},
    {0x2C, 0x2C, {"8-bit auto-init DMA input", 0, 200, nullptr}},
    {0x30, 0x33, {"MIDI input", 0, 100, nullptr}},
    {0x34, 0x37, {"MIDI UART mode", 0, 200, nullptr}},
    {0x38, 0x38, {"MIDI output", 1, 100, nullptr}},
    {0x40, 0x40, {"time constant", 1, 100, run_time_constant}},
    {0x41, 0x42, {"sample rate", 2, 400, nullptr}},
    {0x45, 0x45, {"continue 8-bit auto-init DMA", 0, 400, nullptr}},
    {0x47, 0x47, {"continue 16-bit auto-init DMA", 0, 400, nullptr}},
    {0x48, 0x48, {"DMA block size", 2, 200, nullptr}},
    {0x74, 0x77, {"ADPCM DMA output", 2, 100, nullptr}},
    {0x7D, 0x7D, {"4-bit ADPCM auto-init DMA output", 0, 200, nullptr}},
    {0x7F, 0x7F, {"2.6-bit ADPCM auto-init DMA output", 0, 200, nullptr}},
    {0x80, 0x80, {"silence", 2, 100, nullptr}},
    {0x90, 0x90, {"8-bit high-speed auto-init DMA output", 0, 201, nullptr}},
    {0x91, 0x91, {"8-bit high-speed single-cycle DMA output", 0, 201, nullptr}},
    {0x98, 0x98, {"8-bit high-speed auto-init DMA input", 0, 201, nullptr}},
    {0x99, 0x99, {"8-bit high-speed single-cycle DMA input", 0, 201, nullptr}},
    {0xA0, 0xA0, {"mono input", 0, 300, nullptr}},
    {0xA8, 0xA8, {"stereo input", 0, 300, nullptr}},
    {0xB0, 0xBF, {"16-bit DMA", 3, 400, nullptr}},
    {0xC0, 0xCF, {"8-bit DMA, generic", 3, 400, nullptr}},
    {0xD0, 0xD0, {"halt 8-bit DMA", 0, 100, run_halt}},
    {0xD1, 0xD1, {"speaker on", 0, 100, run_speaker_on}},
    {0xD3, 0xD3, {"speaker off", 0, 100, run_speaker_off}},
    {0xD4, 0xD4, {"continue 8-bit DMA", 0, 100, run_continue}},
    {0xD5, 0xD5, {"halt 16-bit DMA", 0, 400, nullptr}},
    {0xD6, 0xD6, {"continue 16-bit DMA", 0, 400, nullptr}},
    {0xD8, 0xD8, {"speaker status", 0, 200, nullptr}},
    {0xD9, 0xD9, {"exit 16-bit auto-init DMA", 0, 400, nullptr}},
    {0xDA, 0xDA, {"exit 8-bit auto-init DMA", 0, 200, nullptr}},
    {0xE0, 0xE0, {"identification", 1, 200, nullptr}},
    {0xE1, 0xE1, {"version", 0, 100, run_version}},
    {0xE4, 0xE4, {"write test register", 1, 200, nullptr}},
    {0xE8, 0xE8, {"read test register", 0, 200, nullptr}},
    {0xF2, 0xF2, {"raise 8-bit interrupt", 0, 100, nullptr}},
    {0xF3, 0xF3, {"raise 16-bit interrupt", 0, 400, nullptr}},
};

struct DspCommandTable {
    DspCommand by_byte[256];
};

static constexpr DspCommandTable command_table()
{
    DspCommandTable t{};
    for (DspCommand &c : t.by_byte)
        c.since = NO_VERSION;
    for (const DspCommandRange &r : DSP_COMMAND_RANGES)
        for (unsigned v = r.first; v <= r.last; v++)
            t.by_byte[v] = r.command;
    return t;
}

static constexpr DspCommandTable DSP_COMMANDS = command_table();

static constexpr unsigned most_operands()
{
    unsigned most = 0;
    for (const DspCommandRange &r : DSP_COMMAND_RANGES)
        most = r.command.operands > most ? r.command.operands : most;
    return most;
}

static_assert(sizeof(SbDsp::args) >= most_operands(), "args holds the operands of every command");

// What a byte written at base+0xC is to the DSP in its state at now: the
// command writer acts on it and the trace's words say it.
enum DataByte : uint8_t {
    BYTE_LOST,     // busy or held in reset: dropped
    BYTE_OPERAND,  // of the command being collected
    BYTE_COMMAND,  // a command the card's version knows
    BYTE_UNKNOWN,  // no command, or one the card's version lacks: ignored
};

static inline DataByte data_byte(const SbDsp *s, uint8_t v, simtime now)
{
    if (!sb_takes_byte(s, now))
        return BYTE_LOST;
    if (s->have < s->need)
        return BYTE_OPERAND;
    return DSP_COMMANDS.by_byte[v].since <= s->knows_up_to ? BYTE_COMMAND : BYTE_UNKNOWN;
}

// The command writer takes a byte at base+0xC and says whether the card's
// next event may have moved (only a command that starts or continues a
// block moves it).
// Each case but the timer engine's two bytes a sample (direct output's
// command and its sample, with nothing listening to the DAC) is a function
// of its own that the writer ends in, so that those two bytes cost no call.

__attribute__((noinline)) static bool lose_write(SbDsp *s, uint8_t v, simtime now)
{
    s->counts.lost_writes++;
    emit(s->hooks.ev, ev(now, EvDSP_WRITE_LOST{v, s->reset_high}));
    return false;
}

__attribute__((noinline)) static bool run_command(SbDsp *s, simtime now)
{
    if (DSP_COMMANDS.by_byte[s->cmd].run)
        DSP_COMMANDS.by_byte[s->cmd].run(s, now);
    return sb_running(s);
}

// A command's operands are in: direct output's byte goes to the DAC at
// once when nothing listens to it and its first byte was noted.
static inline bool execute(SbDsp *s, simtime now)
{
    if (__builtin_expect(s->cmd != 0x10 || s->hooks.dac || !s->direct_noted, 0))
        return run_command(s, now);
    count_direct_byte(s, s->args[0], now);
    return false;
}

// A command byte the model does not carry out: no command, one the type's
// version lacks (both ignored as a DSP ignores a byte it does not know), or
// one the model lacks (its operands are taken all the same, and nothing
// is done with them). With a type, the note says which.
__attribute__((noinline)) static bool unknown_command(SbDsp *s, uint8_t v, bool known, simtime now)
{
    s->counts.unknown_commands++;
    if (s->type != SB_TYPE_NONE && !known) {
        s->counts.beyond_version++;
        emit(s->hooks.ev, ev(now, EvDSP_BEYOND_VERSION{v, s->version_major, s->version_minor}));
    } else if (s->type != SB_TYPE_NONE) {
        emit(s->hooks.ev, ev(now, EvDSP_NOT_MODELLED{v}));
    } else {
        emit(s->hooks.ev, ev(now, EvDSP_UNKNOWN{v}));
    }
    if (known) {
        s->cmd = v;
        s->need = DSP_COMMANDS.by_byte[v].operands;  // have is 0 between commands
    }
    return false;
}

// Collects an operand byte; true when it completes the command.
static inline bool add_operand(SbDsp *s, uint8_t v)
{
    s->args[s->have++] = v;
    if (s->have < s->need)
        return false;
    s->need = s->have = 0;
    return true;
}

// The byte once taken.
static inline bool act_on(SbDsp *s, DataByte kind, uint8_t v, simtime now)
{
    if (kind == BYTE_OPERAND)
        return add_operand(s, v) && execute(s, now);
    const DspCommand &c = DSP_COMMANDS.by_byte[v];
    if (__builtin_expect(kind == BYTE_UNKNOWN || !c.run, 0))
        return unknown_command(s, v, kind == BYTE_COMMAND, now);
    s->cmd = v;
    s->need = c.operands;  // have is 0 between commands
    return c.operands == 0 && execute(s, now);
}

// The byte that stops the DSP: noted before what it does.
__attribute__((noinline)) static bool take_last(SbDsp *s, DataByte kind, uint8_t v, simtime now)
{
    emit(s->hooks.ev, ev(now, EvDSP_STOPPED{0}));
    return act_on(s, kind, v, now);
}

__attribute__((always_inline)) static inline bool write_data(SbDsp *s, uint8_t v, simtime now)
{
    DataByte kind = data_byte(s, v, now);
    if (kind == BYTE_LOST)
        return lose_write(s, v, now);
    // Taken: busy for a while, or for good once stopped.
    s->counts.bytes_taken++;
    if (__builtin_expect(stopped(s), 0)) {
        s->busy_until = SIM_NEVER;
        return take_last(s, kind, v, now);
    }
    s->busy_until = now + SB_BUSY_NS;
    return act_on(s, kind, v, now);
}

// ---- Ports ----

void sb_write(SbDsp *s, uint16_t port, uint8_t v, simtime now)
{
    sb_run(s, now);
    if (port == s->base + 0x6)
        write_reset(s, v & 1, now);
    else if (port == s->base + 0xC)
        write_data(s, v, now);
}

uint8_t sb_read(SbDsp *s, uint16_t port, simtime now)
{
    sb_run(s, now);
    if (port == s->base + 0xC)  // the driver's every poll; the status is a function of the time
        return sb_write_status(s, now);
    if (now >= s->answer_at) {
        s->answer_at = SIM_NEVER;
        offer(s, 0xAA);
    }
    bool waiting = s->answer_len > 0 && !s->reset_high;
    if (port == s->base + 0xA) {  // read data: the oldest byte offered
        if (waiting) {
            s->last_read = s->answer[0];
            memmove(s->answer, s->answer + 1, --s->answer_len);
        }
        return s->last_read;
    }
    if (port == s->base + 0xE) {  // data available; acknowledges the 8-bit interrupt
        if (s->irq_level) {
            s->counts.irq_acks++;
            set_irq(s, false);
        }
        return waiting ? 0xFF : 0x7F;
    }
    return 0xFF;
}

// ---- What a port access means ----

// Operand byte v of the command being collected.
static void decode_operand(const SbDsp *s, uint8_t v, PortMeaning *pm)
{
    pm->value = v;
    switch (s->cmd) {
    case 0x10:
        pm->what = SB_SAMPLE;
        return;
    case 0x40:
        pm->what = SB_TIME_CONSTANT, pm->value2 = rate_of(v);
        return;
    case 0x14:
        if (s->have + 1 == s->need)
            pm->what = SB_LENGTH_HIGH, pm->value = (s->args[0] | v << 8) + 1u;
        else
            pm->what = SB_LENGTH_LOW;
        return;
    }
    pm->what = SB_OPERAND, pm->unit = s->cmd, pm->value = s->have + 1u;
}

PortMeaning sb_decode(const SbDsp *s, bool out, uint16_t port, uint8_t v, simtime now)
{
    PortMeaning pm = {PORT_SB, 0, 0, 0, v, 0, nullptr};
    int reg = port - s->base;
    if (!out) {
        switch (reg) {
        case 0xA:  // read data
            pm.what = SB_READ_DATA;
            break;
        case 0xC:  // write status
            pm.what = SB_WRITE_STATUS, pm.flags = v & 0x80 ? 1 : 0;
            break;
        case 0xE:  // data available; the read acknowledges the 8-bit interrupt
            pm.what = SB_DATA_STATUS, pm.flags = v & 0x80 ? 1 : 0;
            break;
        default:
            pm.what = SB_NOT_READABLE, pm.value = (uint32_t)reg;
            break;
        }
        return pm;
    }
    if (reg == 0x6) {
        pm.what = SB_RESET, pm.flags = v & 1;
        return pm;
    }
    if (reg != 0xC) {
        pm.what = SB_NOT_WRITABLE, pm.value = (uint32_t)reg;
        return pm;
    }
    const DspCommand &c = DSP_COMMANDS.by_byte[v];
    switch (data_byte(s, v, now)) {
    case BYTE_LOST:
        pm.what = SB_LOST, pm.flags = s->reset_high ? 1 : 0;
        break;
    case BYTE_OPERAND:
        decode_operand(s, v, &pm);
        break;
    case BYTE_UNKNOWN:
        pm.name = c.name;
        pm.what = c.name ? SB_BEYOND_VERSION : SB_NOT_A_COMMAND;
        pm.value2 = (uint32_t)s->version_major << 8 | s->version_minor;
        break;
    case BYTE_COMMAND:
        pm.what = SB_COMMAND, pm.name = c.name;
        break;
    }
    return pm;
}

// ---- Ports and timing for the machine ----

static uint8_t port_read(void *ctx, uint16_t port, simtime now)
{
    return sb_read(static_cast<SbDsp *>(ctx), port, now);
}

// With no block running before the write or after it, there is no event
// to move.
static bool port_write(void *ctx, uint16_t port, uint8_t v, simtime now)
{
    SbDsp *s = static_cast<SbDsp *>(ctx);
    bool was_running = sb_running(s);
    sb_write(s, port, v, now);
    return was_running || sb_running(s);
}

__attribute__((noinline)) static bool write_while_running(SbDsp *s, uint8_t v, simtime now)
{
    sb_run(s, now);
    write_data(s, v, now);
    return true;
}

// The data port, as sb_write has it: with no block running there is
// nothing to fetch first.
static bool data_write(void *ctx, uint16_t, uint8_t v, simtime now)
{
    SbDsp *s = static_cast<SbDsp *>(ctx);
    if (__builtin_expect(sb_running(s), 0))
        return write_while_running(s, v, now);
    return write_data(s, v, now);
}

static PortMeaning port_decode(const void *ctx, bool out, uint16_t port, uint8_t v, simtime now)
{
    return sb_decode(static_cast<const SbDsp *>(ctx), out, port, v, now);
}

// The status at base+0xC, as sb_write_status has it: busy before the last
// byte taken is done with. With no event coming and the reset line low no
// block runs, so there is no DMA byte to fetch before a poll (a block's
// bytes up to a reset held past its length are fetched by the read).
static QuietStatus write_status(const void *ctx)
{
    const SbDsp *s = static_cast<const SbDsp *>(ctx);
    return QuietStatus{&s->busy_until, &s->reset_high, 0xFF, 0x7F};
}

const PortIo SB_PORTS[] = {
    {0x0, 0xC, port_read, port_write, port_decode, nullptr},
    {0xC, 0x1, port_read, data_write, port_decode, write_status},
    {0xD, 0x3, port_read, port_write, port_decode, nullptr},
    {0, 0, nullptr, nullptr, nullptr, nullptr},
};

static simtime timing_next(void *ctx, simtime now)
{
    return sb_next_event(static_cast<const SbDsp *>(ctx), now);
}

static simtime timing_run(void *ctx, simtime now)
{
    SbDsp *s = static_cast<SbDsp *>(ctx);
    sb_run(s, now);
    return sb_next_event(s, now);
}

const DeviceTiming SB_TIMING = {timing_next, timing_run};
