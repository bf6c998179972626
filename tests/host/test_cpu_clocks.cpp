// The 386 and 486 clock tables: single instructions against the manuals'
// figures, hand-counted sequences, the decoder against Capstone, the models.
#include <gtest/gtest.h>

#include <capstone/capstone.h>

#include <set>
#include <string>
#include <vector>

#include "cpu_clocks.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const CpuModel &model(const char *name)
{
    const CpuModel *found = cpu_model_find(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? *found : cpu_model_default();
}

uint32_t clocks(const char *name, const Bytes &b, InsnOutcome o = InsnOutcome())
{
    return cpu_clocks(model(name), b.data(), (unsigned)b.size(), o);
}

InsnOutcome taken()
{
    InsnOutcome o;
    o.taken = true;
    return o;
}

// A transfer of control to the instruction in target (the 386's "+m").
InsnOutcome going_to(const Bytes &target, bool taken = false)
{
    InsnOutcome o;
    o.taken = taken;
    o.next = target.data();
    o.next_len = (unsigned)target.size();
    return o;
}

InsnOutcome reps(uint32_t n)
{
    InsnOutcome o;
    o.reps = n;
    return o;
}

std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (uint8_t x : b) {
        snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    return s;
}

// One instruction on a 386DX, a 386SX and a 486, each figure from the
// manuals: the 386's real-mode count (+1 for an effective address of two
// registers, m = 1 for a jump's target, +2 per 32-bit transfer on the SX),
// the 486's (+1 per prefix byte).
struct Case {
    const char *what;
    Bytes code;
    InsnOutcome outcome;
    uint32_t dx386, sx386, i486;
};

const Case CASES[] = {
    {"MOV AX,1234h", {0xB8, 0x34, 0x12}, {}, 2, 2, 1},
    {"MOV AL,[BX]", {0x8A, 0x07}, {}, 4, 4, 1},
    {"MOV [BX],AL", {0x88, 0x07}, {}, 2, 2, 1},
    {"ADD [BX],AX", {0x01, 0x07}, {}, 7, 7, 3},
    {"ADD AX,[BX]", {0x03, 0x07}, {}, 6, 6, 2},
    {"CMP [BX],AX", {0x39, 0x07}, {}, 5, 5, 2},
    {"ADD [BX],EAX: a read and a write", {0x66, 0x01, 0x07}, {}, 7, 11, 4},
    {"MOV EAX,[BX]", {0x66, 0x8B, 0x07}, {}, 4, 6, 2},
    {"MOV EAX,EBX: no memory", {0x66, 0x8B, 0xC3}, {}, 2, 2, 2},
    {"ADD AL,[BX+SI]: two registers", {0x02, 0x00}, {}, 7, 7, 3},
    {"MOV AL,[BP+DI+8]: two registers", {0x8A, 0x43, 0x08}, {}, 5, 5, 2},
    {"MOV AL,[BP+8]: one", {0x8A, 0x46, 0x08}, {}, 4, 4, 1},
    {"MOV AL,ES:[BX]", {0x26, 0x8A, 0x07}, {}, 4, 4, 2},
    {"MOV AL,[EAX+EBX*2]", {0x67, 0x8A, 0x04, 0x58}, {}, 5, 5, 3},
    {"MOV AL,[EBX*2+disp32]: one register", {0x67, 0x8A, 0x04, 0x5D, 0, 0, 0, 0}, {}, 4, 4, 2},
    {"LEA SI,[BX+DI+4]", {0x8D, 0x71, 0x04}, {}, 3, 3, 2},
    {"INC SI", {0x46}, {}, 2, 2, 1},
    {"XCHG AX,BX", {0x93}, {}, 3, 3, 3},
    {"PUSH AX", {0x50}, {}, 2, 2, 1},
    {"PUSH EAX", {0x66, 0x50}, {}, 2, 4, 2},
    {"PUSHA", {0x60}, {}, 18, 18, 11},
    {"POPA", {0x61}, {}, 24, 24, 9},
    {"PUSHAD: 8 dwords", {0x66, 0x60}, {}, 18, 34, 12},
    {"POPAD", {0x66, 0x61}, {}, 24, 40, 10},
    {"PUSHF", {0x9C}, {}, 4, 4, 4},
    {"POPF", {0x9D}, {}, 5, 5, 9},
    {"MOV DS,AX", {0x8E, 0xD8}, {}, 2, 2, 3},
    {"MOV DS,[BX]", {0x8E, 0x1F}, {}, 5, 5, 3},
    {"LES BX,[SI]", {0xC4, 0x1C}, {}, 7, 7, 6},
    {"POP DS", {0x1F}, {}, 7, 7, 3},
    {"OUT DX,AL", {0xEE}, {}, 11, 11, 16},
    {"OUT 20h,AL", {0xE6, 0x20}, {}, 10, 10, 16},
    {"IN AL,DX", {0xEC}, {}, 13, 13, 14},
    {"IN AL,60h", {0xE4, 0x60}, {}, 12, 12, 14},
    {"INT 21h", {0xCD, 0x21}, {}, 37, 37, 30},
    {"INT 3", {0xCC}, {}, 33, 33, 26},
    {"IRET", {0xCF}, {}, 22, 22, 15},
    {"IRETD: 3 dwords", {0x66, 0xCF}, {}, 22, 28, 16},
    {"INTO, no overflow", {0xCE}, {}, 3, 3, 3},
    {"INTO, trap", {0xCE}, taken(), 35, 35, 28},
    {"CLI", {0xFA}, {}, 3, 3, 5},
    {"STI", {0xFB}, {}, 3, 3, 5},
    {"JNZ rel8, taken", {0x75, 0xF7}, taken(), 8, 8, 3},
    {"JNZ rel8, not taken", {0x75, 0xF7}, {}, 3, 3, 1},
    {"JZ rel16, taken", {0x0F, 0x84, 0x00, 0x01}, taken(), 8, 8, 3},
    {"JZ rel16, not taken", {0x0F, 0x84, 0x00, 0x01}, {}, 3, 3, 1},
    {"JCXZ, taken", {0xE3, 0x10}, taken(), 10, 10, 8},
    {"JCXZ, not taken", {0xE3, 0x10}, {}, 5, 5, 5},
    {"LOOP, taken", {0xE2, 0xFE}, taken(), 12, 12, 7},
    {"LOOP, not taken", {0xE2, 0xFE}, {}, 11, 11, 6},
    {"LOOPNE, taken", {0xE0, 0xFE}, taken(), 12, 12, 9},
    {"JMP rel8", {0xEB, 0x10}, {}, 8, 8, 3},
    {"JMP ptr16:16", {0xEA, 0x00, 0x01, 0x00, 0xF0}, {}, 13, 13, 17},
    {"CALL rel16", {0xE8, 0x00, 0x01}, {}, 8, 8, 3},
    {"CALL ptr16:16", {0x9A, 0x00, 0x01, 0x00, 0xF0}, {}, 18, 18, 18},
    {"CALL [BX]", {0xFF, 0x17}, {}, 11, 11, 5},
    {"RET", {0xC3}, {}, 11, 11, 5},
    {"RETF", {0xCB}, {}, 19, 19, 13},
    {"RETF 4", {0xCA, 0x04, 0x00}, {}, 19, 19, 14},
    {"MUL BX: the largest figure", {0xF7, 0xE3}, {}, 22, 22, 26},
    {"MUL EBX", {0x66, 0xF7, 0xE3}, {}, 38, 38, 43},
    {"DIV byte [BX]", {0xF6, 0x37}, {}, 17, 17, 16},
    {"IMUL AX,BX,5", {0x6B, 0xC3, 0x05}, {}, 14, 14, 26},
    {"SHL AX,1", {0xD1, 0xE0}, {}, 3, 3, 3},
    {"SHL AX,4", {0xC1, 0xE0, 0x04}, {}, 3, 3, 2},
    {"SHL word [BX],CL", {0xD3, 0x27}, {}, 7, 7, 4},
    {"RCR AX,CL", {0xD3, 0xD8}, {}, 9, 9, 30},
    {"ENTER 16,0", {0xC8, 0x10, 0x00, 0x00}, {}, 10, 10, 14},
    {"ENTER 16,1", {0xC8, 0x10, 0x00, 0x01}, {}, 12, 12, 17},
    {"ENTER 16,3", {0xC8, 0x10, 0x00, 0x03}, {}, 23, 23, 26},
    {"MOVSB", {0xA4}, {}, 7, 7, 7},
    {"REP MOVSB, 0 iterations", {0xF3, 0xA4}, reps(0), 5, 5, 5},
    {"REP MOVSB, 1 iteration", {0xF3, 0xA4}, reps(1), 9, 9, 13},
    {"REP MOVSB, 5 iterations", {0xF3, 0xA4}, reps(5), 25, 25, 27},
    {"REP MOVSW, 100 iterations", {0xF3, 0xA5}, reps(100), 405, 405, 312},
    {"REP MOVSD, 10 iterations: 20 dword transfers", {0xF3, 0x66, 0xA5}, reps(10), 45, 85, 43},
    {"ES: REP MOVSB, 5 iterations", {0x26, 0xF3, 0xA4}, reps(5), 25, 25, 28},
    {"REP STOSB, 8 iterations", {0xF3, 0xAA}, reps(8), 45, 45, 39},
    {"REPE CMPSB, 4 iterations", {0xF3, 0xA6}, reps(4), 41, 41, 35},
    {"REP OUTSB, 3 iterations", {0xF3, 0x6E}, reps(3), 41, 41, 32},
    {"LOCK ADD [BX],AX", {0xF0, 0x01, 0x07}, {}, 7, 7, 4},
    {"MOVZX AX,byte [BX]", {0x0F, 0xB6, 0x07}, {}, 6, 6, 3},
    {"BSWAP EAX", {0x66, 0x0F, 0xC8}, {}, 1, 1, 2},
};

TEST(CpuClocks, SingleInstructionsTakeTheManualsFigures)
{
    for (const Case &c : CASES) {
        EXPECT_EQ(clocks("386dx33", c.code, c.outcome), c.dx386) << c.what;
        EXPECT_EQ(clocks("386sx16", c.code, c.outcome), c.sx386) << c.what;
        EXPECT_EQ(clocks("486dx33", c.code, c.outcome), c.i486) << c.what;
        // Every model of a family runs the same table.
        EXPECT_EQ(clocks("386dx40", c.code, c.outcome), c.dx386) << c.what;
        EXPECT_EQ(clocks("486dx4-100", c.code, c.outcome), c.i486) << c.what;
    }
}

// A loop executed by hand: the instructions in the order the CPU runs them,
// each with its outcome, summed.
struct Step {
    Bytes code;
    bool taken;
    const Bytes *next;  // the jump's target, for the 386's "+m"
};

uint32_t run(const char *name, const std::vector<Step> &steps)
{
    uint32_t sum = 0;
    for (const Step &s : steps) {
        InsnOutcome o;
        if (s.next)
            o = going_to(*s.next, s.taken);
        else
            o.taken = s.taken;
        sum += clocks(name, s.code, o);
    }
    return sum;
}

TEST(CpuClocks, ATinyLoopCostsItsHandCountedSum)
{
    // MOV CX,10 / top: MOV AL,[SI] / ADD [DI],AL / INC SI / INC DI / DEC CX / JNZ top
    const Bytes top = {0x8A, 0x04};
    std::vector<Step> steps = {{{0xB9, 0x0A, 0x00}, false, nullptr}};
    for (int k = 0; k < 10; k++) {
        steps.push_back({top, false, nullptr});
        steps.push_back({{0x00, 0x05}, false, nullptr});
        steps.push_back({{0x46}, false, nullptr});
        steps.push_back({{0x47}, false, nullptr});
        steps.push_back({{0x49}, false, nullptr});
        steps.push_back({{0x75, 0xF7}, k < 9, &top});
    }
    // 386: 2 + 10 * (4 + 7 + 2 + 2 + 2) + 9 taken JNZ * (7 + m = 2: opcode, ModRM) + 3 untaken
    EXPECT_EQ(run("386dx33", steps), 2u + 170 + 81 + 3);
    EXPECT_EQ(run("386sx16", steps), 256u);
    // 486: 1 + 10 * (1 + 3 + 1 + 1 + 1) + 9 * 3 + 1
    EXPECT_EQ(run("486dx2-66", steps), 1u + 70 + 27 + 1);
}

TEST(CpuClocks, The386JumpAddsTheComponentsOfItsTarget)
{
    const Bytes jmp = {0xEB, 0x10};
    // clang-format off
    struct {
        Bytes target;
        uint32_t components;
    } targets[] = {
        {{0xAC}, 1},                                       // LODSB
        {{0x8B, 0x80, 0x34, 0x12}, 3},                     // MOV AX,[BX+SI+1234h]: opcode, ModRM, disp
        {{0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, 3},         // MOV EAX,imm32: prefix, opcode, imm
        {{0x67, 0x8B, 0x44, 0x24, 0x08}, 5},               // MOV AX,[ESP+8]: prefix, opcode, ModRM, SIB, disp
        {{0xC7, 0x06, 0x34, 0x12, 0x78, 0x56}, 4},         // MOV word [1234h],5678h
    };
    // clang-format on
    for (const auto &t : targets) {
        InsnOutcome o = going_to(t.target);
        EXPECT_EQ(cpu_insn_components(t.target.data(), (unsigned)t.target.size()), t.components) << hex(t.target);
        EXPECT_EQ(clocks("386dx25", jmp, o), 7 + t.components) << hex(t.target);
        EXPECT_EQ(clocks("486dx33", jmp, o), 3u) << hex(t.target);
    }
    // Undecodable target bytes: m = 1.
    const Bytes bad = {0x0F, 0x0B};
    EXPECT_EQ(clocks("386dx25", jmp, going_to(bad)), 8u);
}

// A timer tick: the interrupt taken, then a routine that sends the next
// sample byte to the DSP:
//   PUSH AX / PUSH DX / PUSH SI / PUSH DS / MOV AX,seg / MOV DS,AX / MOV SI,[ptr]
//   LODSB / MOV [ptr],SI / MOV DX,22Ch / OUT DX,AL / MOV AL,20h / OUT 20h,AL
//   POP DS / POP SI / POP DX / POP AX / IRET
// clang-format off
const Bytes TICK[] = {
    {0x50}, {0x52}, {0x56}, {0x1E}, {0xB8, 0x00, 0x20}, {0x8E, 0xD8}, {0x8B, 0x36, 0x00, 0x01},
    {0xAC}, {0x89, 0x36, 0x00, 0x01}, {0xBA, 0x2C, 0x02}, {0xEE}, {0xB0, 0x20}, {0xE6, 0x20},
    {0x1F}, {0x5E}, {0x5A}, {0x58}, {0xCF},
};
// clang-format on

TEST(CpuClocks, ATimerTickCostsItsHandCountedSumOnEveryModel)
{
    // 386: the interrupt 37, pushes 2+2+2+2, MOV 2, MOV DS 2, MOV SI,[m] 4,
    // LODSB 5, MOV [m],SI 2, MOV DX 2, OUT DX 11, MOV AL 2, OUT imm 10,
    // POP DS 7, pops 4+4+4, IRET 22.
    const uint32_t c386 = 37 + 8 + 2 + 2 + 4 + 5 + 2 + 2 + 11 + 2 + 10 + 7 + 12 + 22;
    // 486: the interrupt 30, pushes 1+1+1+3, MOV 1, MOV DS 3, MOV SI,[m] 1,
    // LODSB 5, MOV [m],SI 1, MOV DX 1, OUT DX 16, MOV AL 1, OUT imm 16,
    // POP DS 3, pops 1+1+1, IRET 15.
    const uint32_t c486 = 30 + 6 + 1 + 3 + 1 + 5 + 1 + 1 + 16 + 1 + 16 + 3 + 3 + 15;
    // clang-format off
    struct {
        const char *name;
        uint32_t clocks;
        simtime ns;
    } expect[] = {
        {"386sx16", c386, 7875},     // 126 clocks / 16 MHz
        {"386dx25", c386, 5040},
        {"386dx33", c386, 3780},     // 126 / 33.333333 MHz = 3780.0000378 ns
        {"486sx25", c486, 4080},     // 102 clocks / 25 MHz
        {"486dx33", c486, 3060},
        {"486dx2-66", c486, 1530},
        {"486dx4-100", c486, 1020},
    };
    // clang-format on
    for (const auto &e : expect) {
        uint32_t sum = cpu_interrupt_clocks(model(e.name));
        for (const Bytes &b : TICK)
            sum += clocks(e.name, b);
        EXPECT_EQ(sum, e.clocks) << e.name;
        EXPECT_EQ(cpu_clocks_ns(model(e.name), sum), e.ns) << e.name;
    }
}

TEST(CpuInsnLength, TrickyEncodings)
{
    // clang-format off
    struct {
        Bytes code;
        unsigned length;
    } cases[] = {
        {{0x90}, 1},
        {{0x8B, 0x06, 0x34, 0x12}, 4},                         // [disp16]
        {{0x8B, 0x46, 0x10}, 3},                               // [BP+disp8]
        {{0x8B, 0x86, 0x34, 0x12}, 4},                         // [BP+disp16]
        {{0x67, 0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, 7},       // [disp32]
        {{0x67, 0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, 8}, // SIB without base: disp32
        {{0x67, 0x8B, 0x84, 0x8B, 0x78, 0x56, 0x34, 0x12}, 8}, // SIB + disp32
        {{0x67, 0x8B, 0x44, 0x24, 0x08}, 5},                   // SIB + disp8
        {{0x67, 0x8B, 0x06}, 3},                               // [ESI]: no displacement
        {{0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, 6},             // imm32
        {{0x66, 0x81, 0xC3, 0x78, 0x56, 0x34, 0x12}, 7},
        {{0x66, 0x83, 0xC3, 0x05}, 4},                         // imm8 whatever the size
        {{0x66, 0x67, 0x81, 0x84, 0x24, 0x11, 0x22, 0x33, 0x44, 0x78, 0x56, 0x34, 0x12}, 13},
        {{0x0F, 0x84, 0x34, 0x12}, 4},                         // Jcc rel16
        {{0x66, 0x0F, 0x84, 0x78, 0x56, 0x34, 0x12}, 7},       // Jcc rel32
        {{0xA1, 0x34, 0x12}, 3},                               // moffs16
        {{0x67, 0xA1, 0x78, 0x56, 0x34, 0x12}, 6},             // moffs32
        {{0x66, 0xA1, 0x34, 0x12}, 4},                         // moffs by address size only
        {{0xEA, 0x34, 0x12, 0x00, 0xF0}, 5},                   // ptr16:16
        {{0x66, 0xEA, 0x78, 0x56, 0x34, 0x12, 0x00, 0xF0}, 8}, // ptr16:32
        {{0xC8, 0x10, 0x00, 0x01}, 4},                         // ENTER
        {{0x66, 0xC2, 0x08, 0x00}, 4},                         // RET imm16 whatever the size
        {{0xF6, 0x06, 0x34, 0x12, 0x56}, 5},                   // TEST byte [1234h],56h
        {{0xF6, 0x16, 0x34, 0x12}, 4},                         // NOT byte [1234h]
        {{0x0F, 0x20, 0x00}, 3},                               // MOV EAX,CR0 whatever the mod
        {{0x0F, 0xBA, 0xE0, 0x03}, 4},                         // BT AX,3
        {{0xF0, 0x01, 0x07}, 3},                               // LOCK on a memory destination
        {{0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x90}, 15},
        // Not instructions
        {{0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x90}, 0},
        {{0x66, 0xB8, 0x78, 0x56}, 0},                         // runs out
        {{0x67, 0x8B, 0x04}, 0},                               // runs out before the SIB
        {{0x0F}, 0},
        {{0xF0, 0x01, 0xC0}, 0},                               // LOCK on a register
        {{0xF0, 0x90}, 0},
        {{0x8E, 0xC8}, 0},                                     // MOV CS,AX
        {{0x8D, 0xC0}, 0},                                     // LEA from a register
        {{0xC4, 0xC0}, 0},
        {{0xFF, 0xFF}, 0},
        {{0x0F, 0x0B}, 0},                                     // UD2: not a 486 instruction
        {{0x0F, 0x40, 0xC0}, 0},                               // CMOVcc: nor this
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(cpu_insn_length(c.code.data(), (unsigned)c.code.size()), c.length) << hex(c.code);
}

bool is_prefix_or_escape(unsigned op)
{
    static const std::set<unsigned> bytes = {0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    return bytes.count(op) != 0;
}

// The 0Fh opcodes of the 486, from its opcode map.
// clang-format off
const std::set<unsigned> MAP486_0F = {
    0x00, 0x01, 0x02, 0x03, 0x06, 0x08, 0x09, 0x20, 0x21, 0x22, 0x23, 0x24, 0x26,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA8, 0xA9, 0xAB, 0xAC, 0xAD, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
};
// clang-format on

// Forms Capstone decodes that are no 486 instruction: later processors'
// opcodes, and encodings the 386 and 486 reject.
bool not_on_a_486(unsigned op, uint8_t modrm)
{
    unsigned reg = modrm >> 3 & 7, mod = modrm >> 6;
    if (op >= 0x100)
        return !MAP486_0F.count(op - 0x100) || (op == 0x101 && mod == 3) ||  // VMX, MONITOR, SWAPGS...
               ((op == 0x120 || op == 0x122) && (reg == 1 || reg >= 4)) ||   // CR1, CR4 and up
               ((op == 0x121 || op == 0x123) && (reg == 4 || reg == 5));     // DR4, DR5
    return (op == 0x8E && reg == 1) ||                                       // MOV CS,r/m
           ((op == 0xC6 || op == 0xC7) && modrm == 0xF8);                    // XABORT, XBEGIN
}

// Forms of the 486 Capstone does not know: the test registers' moves (gone
// after the 486), and the FPU's escapes with encodings its FPU leaves
// undefined (the integer unit takes each as an escape with a ModRM).
bool unknown_to_capstone(unsigned op)
{
    return op == 0x124 || op == 0x126 || (op >= 0xD8 && op <= 0xDF);
}

TEST(CpuInsnLength, AgreesWithCapstoneOnEveryOpcodeModRMAndPrefix)
{
    csh cs;
    ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_16, &cs), CS_ERR_OK);
    // Without LOCK: Capstone takes it on forms the 386 rejects, and rejects
    // it on BT, which the 386 takes (LockGoesOnlyWhereThe386TakesIt checks it).
    const Bytes prefix_sets[] = {{}, {0x66}, {0x67}, {0x66, 0x67}, {0xF3}, {0x2E, 0xF2}, {0x64, 0x66, 0x67, 0x26}};
    const uint8_t sibs[] = {0x24, 0x25, 0x8D};
    unsigned checked = 0, mismatches = 0;
    for (const Bytes &prefixes : prefix_sets) {
        for (unsigned op = 0; op < 0x200; op++) {
            if (is_prefix_or_escape(op))
                continue;
            for (unsigned modrm = 0; modrm < 256; modrm++) {
                for (uint8_t sib : sibs) {
                    if ((modrm & 7) != 4 && sib != sibs[0])
                        continue;
                    Bytes b = prefixes;
                    if (op >= 0x100)
                        b.push_back(0x0F);
                    b.push_back((uint8_t)op);
                    b.push_back((uint8_t)modrm);
                    b.push_back(sib);
                    for (uint8_t k = 0; k < 10; k++)
                        b.push_back((uint8_t)(0x11 * (k + 1)));
                    unsigned mine = cpu_insn_length(b.data(), (unsigned)b.size());
                    cs_insn *insn;
                    size_t n = cs_disasm(cs, b.data(), b.size(), 0, 1, &insn);
                    unsigned theirs = n ? insn[0].size : 0;
                    if (n)
                        cs_free(insn, n);
                    checked++;
                    bool ok = mine == theirs || (mine == 0 && not_on_a_486(op, (uint8_t)modrm)) ||
                              (theirs == 0 && unknown_to_capstone(op));
                    if (!ok && ++mismatches <= 20)
                        ADD_FAILURE() << hex(b) << ": length " << mine << ", Capstone " << theirs;
                }
            }
        }
    }
    cs_close(&cs);
    EXPECT_EQ(mismatches, 0u) << "of " << checked;
}

// The instructions LOCK may precede, with a memory destination, from the
// 80386 manual's LOCK page (and the 486's CMPXCHG and XADD): (opcode, reg
// fields as a bit mask).
// clang-format off
const std::vector<std::pair<unsigned, unsigned>> LOCKABLE = {
    {0x00, 0xFF}, {0x01, 0xFF}, {0x08, 0xFF}, {0x09, 0xFF}, {0x10, 0xFF}, {0x11, 0xFF}, {0x18, 0xFF},
    {0x19, 0xFF}, {0x20, 0xFF}, {0x21, 0xFF}, {0x28, 0xFF}, {0x29, 0xFF}, {0x30, 0xFF}, {0x31, 0xFF},
    {0x80, 0x7F}, {0x81, 0x7F}, {0x82, 0x7F}, {0x83, 0x7F},  // not CMP
    {0x86, 0xFF}, {0x87, 0xFF},                              // XCHG
    {0xF6, 0x0C}, {0xF7, 0x0C},                              // NOT, NEG
    {0xFE, 0x03}, {0xFF, 0x03},                              // INC, DEC
    {0x1A3, 0xFF}, {0x1AB, 0xFF}, {0x1B3, 0xFF}, {0x1BB, 0xFF}, {0x1BA, 0xF0},  // BT BTS BTR BTC
    {0x1B0, 0xFF}, {0x1B1, 0xFF}, {0x1C0, 0xFF}, {0x1C1, 0xFF},                 // CMPXCHG, XADD
};
// clang-format on

TEST(CpuInsnLength, LockGoesOnlyWhereThe386TakesIt)
{
    for (unsigned op = 0; op < 0x200; op++) {
        if (is_prefix_or_escape(op))
            continue;
        for (unsigned reg = 0; reg < 8; reg++) {
            unsigned lockable = 0;
            for (const auto &l : LOCKABLE)
                lockable |= l.first == op && (l.second >> reg & 1);
            for (uint8_t mod : {0x00, 0xC0}) {
                Bytes b = {0xF0};
                if (op >= 0x100)
                    b.push_back(0x0F);
                b.push_back((uint8_t)op);
                b.push_back((uint8_t)(mod | reg << 3 | 7));  // [BX] or DI
                for (int k = 0; k < 6; k++)
                    b.push_back(0x01);
                unsigned plain = cpu_insn_length(b.data() + 1, (unsigned)b.size() - 1);
                unsigned locked = cpu_insn_length(b.data(), (unsigned)b.size());
                if (lockable && mod == 0x00) {
                    EXPECT_NE(plain, 0u) << hex(b);
                    EXPECT_EQ(locked, plain + 1) << hex(b);
                } else {
                    EXPECT_EQ(locked, 0u) << hex(b);
                }
            }
        }
    }
}

TEST(CpuClocks, EveryTimedFormHasAFigureOnBothFamilies)
{
    // A row whose figure was left out would cost nothing.
    for (unsigned op = 0; op < 0x200; op++) {
        for (unsigned modrm = 0; modrm < 256; modrm += 7) {
            Bytes b;
            if (op >= 0x100)
                b.push_back(0x0F);
            b.push_back((uint8_t)op);
            b.push_back((uint8_t)modrm);
            for (int k = 0; k < 8; k++)
                b.push_back(0);
            if (!cpu_insn_timed(b.data(), (unsigned)b.size()))
                continue;
            for (bool t : {false, true}) {
                InsnOutcome o;
                o.taken = t;
                EXPECT_GT(clocks("386dx33", b, o), 0u) << hex(b);
                EXPECT_GT(clocks("486dx33", b, o), 0u) << hex(b);
            }
        }
    }
}

TEST(CpuClocks, FormsOutsideTheTablesCostOneClockAndSaySo)
{
    const Bytes forms[] = {
        {0xD9, 0xC0},  // FLD ST0: the FPU
        {0xDB, 0xE3},  // FNINIT
        {0xD6},        // SALC
        {0x0F, 0xA2},  // CPUID
        {0x0F, 0x0B},  // not an instruction
        {0x66},        // a prefix alone
    };
    for (const Bytes &b : forms) {
        EXPECT_FALSE(cpu_insn_timed(b.data(), (unsigned)b.size())) << hex(b);
        EXPECT_EQ(clocks("386dx33", b), 1u) << hex(b);
        EXPECT_EQ(clocks("486dx33", b), 1u) << hex(b);
    }
    const Bytes fld = {0xD9, 0xC0};
    EXPECT_EQ(cpu_insn_length(fld.data(), 2), 2u);
    const Bytes add = {0x01, 0x07};
    EXPECT_TRUE(cpu_insn_timed(add.data(), 2));
}

TEST(CpuClocksNs, ConvertsASumOfClocksExactly)
{
    const CpuModel &dx33 = model("386dx33");  // 33333333 Hz
    EXPECT_EQ(cpu_clocks_ns(dx33, 0), 0);
    EXPECT_EQ(cpu_clocks_ns(dx33, 1), 30);  // 30.0000003 ns
    EXPECT_EQ(cpu_clocks_ns(dx33, 33333333), 1000000000);
    EXPECT_EQ(cpu_clocks_ns(dx33, 3), 90);
    const CpuModel &sx16 = model("386sx16");
    EXPECT_EQ(cpu_clocks_ns(sx16, 1), 62);  // 62.5 ns, rounded down
    EXPECT_EQ(cpu_clocks_ns(sx16, 2), 125);
    // An hour of a 100 MHz clock, and far beyond, without overflow.
    const CpuModel &dx4 = model("486dx4-100");
    EXPECT_EQ(cpu_clocks_ns(dx4, 360000000000ull), 3600000000000ll);
    EXPECT_EQ(cpu_clocks_ns(dx4, 1ull << 62), (simtime)((1ull << 62) * 10));
    // Summing clocks then converting never drifts from the exact time, while
    // converting each instruction alone would lose up to 1 ns per instruction.
    uint64_t sum = 0;
    simtime piecewise = 0;
    for (int k = 0; k < 1000; k++) {
        sum += 1;
        piecewise += cpu_clocks_ns(sx16, 1);
    }
    EXPECT_EQ(cpu_clocks_ns(sx16, sum), 62500);
    EXPECT_EQ(piecewise, 62000);
}

TEST(CpuModels, KnowsTheCommonModelsByName)
{
    struct {
        const char *name;
        int family;
        uint32_t hz;
        unsigned bus, multiplier;
        bool fpu;
    } expect[] = {
        {"386sx16", 386, 16000000, 16, 1, false},  {"386sx20", 386, 20000000, 16, 1, false},
        {"386dx25", 386, 25000000, 32, 1, false},  {"386dx33", 386, 33333333, 32, 1, false},
        {"386dx40", 386, 40000000, 32, 1, false},  {"486sx25", 486, 25000000, 32, 1, false},
        {"486dx33", 486, 33333333, 32, 1, true},   {"486dx2-50", 486, 50000000, 32, 2, true},
        {"486dx2-66", 486, 66666666, 32, 2, true}, {"486dx4-100", 486, 100000000, 32, 3, true},
    };
    for (const auto &e : expect) {
        const CpuModel *found = cpu_model_find(e.name);
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_STREQ(found->name, e.name);
        EXPECT_EQ(found->family, e.family) << e.name;
        EXPECT_EQ(found->clock_hz, e.hz) << e.name;
        EXPECT_EQ(found->bus_bits, e.bus) << e.name;
        EXPECT_EQ(found->multiplier, e.multiplier) << e.name;
        EXPECT_EQ(found->fpu, e.fpu) << e.name;
    }
    EXPECT_EQ(cpu_model_find("486DX2-66"), cpu_model_find("486dx2-66"));
    EXPECT_EQ(cpu_model_find("8088"), nullptr);
    EXPECT_EQ(cpu_model_find("486dx2"), nullptr);
    EXPECT_EQ(cpu_model_find(""), nullptr);
    EXPECT_STREQ(cpu_model_default().name, "386dx33");
}

TEST(CpuModels, ListsEveryModelOnceSlowestFirst)
{
    size_t n = 0;
    const CpuModel *all = cpu_models(&n);
    ASSERT_GE(n, 10u);
    std::set<std::string> names;
    bool default_listed = false;
    for (size_t k = 0; k < n; k++) {
        EXPECT_TRUE(names.insert(all[k].name).second) << all[k].name;
        EXPECT_EQ(cpu_model_find(all[k].name), &all[k]);
        default_listed |= &all[k] == &cpu_model_default();
        EXPECT_TRUE(all[k].family == 386 || all[k].family == 486) << all[k].name;
        EXPECT_EQ(all[k].bus_bits == 16, all[k].family == 386 && all[k].name[3] == 's') << all[k].name;
        if (k == 0)
            continue;
        const CpuModel &a = all[k - 1], &b = all[k];
        bool ordered = a.family < b.family ||
                       (a.family == b.family &&
                        (a.clock_hz < b.clock_hz || (a.clock_hz == b.clock_hz && a.bus_bits <= b.bus_bits)));
        EXPECT_TRUE(ordered) << a.name << " before " << b.name;
    }
    EXPECT_TRUE(default_listed);
}

}  // namespace
