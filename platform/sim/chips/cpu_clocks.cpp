// The 386's and the 486's clock tables in real mode, one row per instruction
// form, and the decoder that finds an instruction's row from its bytes.
//
// 386 figures: Intel, 80386 Programmer's Reference Manual (1986), chapter 17,
// the real-address-mode counts. 486 figures: Intel, i486 Microprocessor
// Programmer's Reference Manual (1990) / Intel486 data book, instruction
// clock count summary, real-mode counts, cache hit.
#include "cpu_clocks.h"

#include <strings.h>

namespace {

// The models, slowest first. Am386 and Am486 parts (386sx33, 386dx40,
// 486dx2-80) run Intel's clock counts.
// clang-format off
const CpuModel MODELS[] = {
    {"386sx16", 386, 16000000, 16, 1, false},
    {"386dx16", 386, 16000000, 32, 1, false},
    {"386sx20", 386, 20000000, 16, 1, false},
    {"386dx20", 386, 20000000, 32, 1, false},
    {"386sx25", 386, 25000000, 16, 1, false},
    {"386dx25", 386, 25000000, 32, 1, false},
    {"386sx33", 386, 33333333, 16, 1, false},
    {"386dx33", 386, 33333333, 32, 1, false},
    {"386dx40", 386, 40000000, 32, 1, false},
    {"486sx20", 486, 20000000, 32, 1, false},
    {"486sx25", 486, 25000000, 32, 1, false},
    {"486dx25", 486, 25000000, 32, 1, true},
    {"486sx33", 486, 33333333, 32, 1, false},
    {"486dx33", 486, 33333333, 32, 1, true},
    {"486dx2-50", 486, 50000000, 32, 2, true},
    {"486dx50", 486, 50000000, 32, 1, true},
    {"486dx2-66", 486, 66666666, 32, 2, true},
    {"486dx4-75", 486, 75000000, 32, 3, true},
    {"486dx2-80", 486, 80000000, 32, 2, true},
    {"486dx4-100", 486, 100000000, 32, 3, true},
};
// clang-format on
const size_t MODEL_COUNT = sizeof MODELS / sizeof MODELS[0];
const char DEFAULT_MODEL[] = "386dx33";

// What follows the opcode (and ModRM, SIB, displacement) in the bytes.
enum Imm : uint8_t {
    I_NONE,
    I_B,      // one byte (imm8, rel8, port)
    I_W,      // two bytes whatever the operand size (RET imm16)
    I_V,      // operand size: 2, or 4 with 66h (imm, rel16/32)
    I_A,      // address size: 2, or 4 with 67h (moffs)
    I_P,      // far pointer: offset of the operand size, then a selector
    I_ENTER,  // imm16 then imm8
};

// How a row's figures are read.
enum Kind : uint8_t {
    K_PLAIN,   // [0] register form, [1] memory form (forms without ModRM: [0])
    K_BRANCH,  // [0] not taken, [1] taken
    K_STRING,  // [0] without REP; REP: rep[0] + rep[1] per iteration
    K_ENTER,   // by the nesting level in the bytes
};

// Row flags.
const uint8_t F_MODRM = 1;     // a ModRM byte follows the opcode
const uint8_t F_MEM = 2;       // the operand must be in memory (mod 3 invalid)
const uint8_t F_REGFORM = 4;   // ModRM names registers whatever its mod (no displacement)
const uint8_t F_PLUS_M = 8;    // the 386's figure (taken, for a branch) is "+m"
const uint8_t F_UNTIMED = 16;  // valid, but the tables give no figure (FPU, undocumented)
const uint8_t F_LOCK = 32;     // LOCK may precede its memory form (otherwise invalid opcode)

const uint8_t ANY = 0xFF;  // every ModRM reg field

struct Row {
    uint16_t op, last;  // opcodes op..last; 0x100 + second byte for 0Fh xx
    uint8_t exts;       // ModRM reg fields the row is for (bit n: /n)
    uint8_t osz;        // operand size the row is for: 0 either, 16, 32
    uint8_t kind, flags, imm;
    uint16_t c386[2], c486[2];
    uint16_t rep386[2], rep486[2];  // REP: start-up, per iteration
    uint8_t rep486_0, rep486_1;     // the 486's REP figure at 0 and at 1 iteration (0: formula)
    uint8_t mx;                     // operand-size transfers of the ModRM operand when in memory
    uint8_t sx;                     // operand-size transfers of the stack or strings (per iteration)
};

constexpr uint8_t ext(int n)
{
    return (uint8_t)(1u << n);
}

// An instruction with a register and a memory form (or one form).
constexpr Row op(uint16_t o, uint16_t last, uint8_t exts, uint8_t flags, uint8_t imm, uint16_t r386, uint16_t m386,
                 uint16_t r486, uint16_t m486, uint8_t mx = 0, uint8_t sx = 0)
{
    return Row{o, last, exts, 0, K_PLAIN, flags, imm, {r386, m386}, {r486, m486}, {0, 0}, {0, 0}, 0, 0, mx, sx};
}
// One opcode, any ModRM reg field.
constexpr Row op1(uint16_t o, uint8_t flags, uint8_t imm, uint16_t r386, uint16_t m386, uint16_t r486, uint16_t m486,
                  uint8_t mx = 0, uint8_t sx = 0)
{
    return op(o, o, ANY, flags, imm, r386, m386, r486, m486, mx, sx);
}
// The same form's row for one operand size.
constexpr Row sized(Row r, uint8_t osz)
{
    r.osz = osz;
    return r;
}
constexpr Row branch(uint16_t o, uint16_t last, uint8_t flags, uint8_t imm, uint16_t nt386, uint16_t t386,
                     uint16_t nt486, uint16_t t486)
{
    return Row{o, last, ANY, 0, K_BRANCH, flags, imm, {nt386, t386}, {nt486, t486}, {0, 0}, {0, 0}, 0, 0, 0, 0};
}
constexpr Row str_op(uint16_t o, uint16_t once386, uint16_t once486, uint16_t base386, uint16_t per386,
                     uint16_t base486, uint16_t per486, uint8_t at0_486, uint8_t at1_486, uint8_t sx)
{
    // clang-format off
    return Row{o, o, ANY, 0, K_STRING, 0, I_NONE, {once386, once386}, {once486, once486}, {base386, per386},
               {base486, per486}, at0_486, at1_486, 0, sx};
    // clang-format on
}
constexpr Row untimed(uint16_t o, uint16_t last, uint8_t flags)
{
    return op(o, last, ANY, (uint8_t)(flags | F_UNTIMED), I_NONE, 0, 0, 0, 0);
}

const uint8_t M = F_MODRM;
const uint8_t MM = F_MODRM | F_MEM;
const uint8_t ML = F_MODRM | F_LOCK;
const uint8_t PM = F_PLUS_M;
const uint8_t ROT = ext(0) | ext(1) | ext(4) | ext(5) | ext(6) | ext(7);  // ROL ROR SHL SHR SAL SAR
const uint8_t RC = ext(2) | ext(3);                                       // RCL RCR
const uint8_t ALU7 = 0x7F;                                                // ADD..XOR, not CMP

// The ALU group at base: Eb,Gb  Ev,Gv  Gb,Eb  Gv,Ev  AL,ib  eAX,iv.
// clang-format off
#define ALU_ROWS(base)                                  \
    op1(base + 0, ML, I_NONE, 2, 7, 1, 3),              \
    op1(base + 1, ML, I_NONE, 2, 7, 1, 3, 2),           \
    op1(base + 2, M, I_NONE, 2, 6, 1, 2),               \
    op1(base + 3, M, I_NONE, 2, 6, 1, 2, 1),            \
    op1(base + 4, 0, I_B, 2, 2, 1, 1),                  \
    op1(base + 5, 0, I_V, 2, 2, 1, 1)

const uint16_t X = 0x100;  // the 0Fh map

// Columns: op(first opcode, last opcode, ModRM reg fields, flags, immediate,
// 386 register form, 386 memory form, 486 register form, 486 memory form,
// 32-bit transfers of the memory operand, of the stack); op1: one opcode,
// any reg field; branch(..., not taken and taken on the 386, on the 486);
// str_op(opcode, once on the 386 and the 486, REP start-up and per
// iteration on the 386, on the 486, the 486 at 0 and 1 iteration, transfers
// per iteration).
constexpr Row ROWS[] = {
    ALU_ROWS(0x00),  // ADD
    ALU_ROWS(0x08),  // OR
    ALU_ROWS(0x10),  // ADC
    ALU_ROWS(0x18),  // SBB
    ALU_ROWS(0x20),  // AND
    ALU_ROWS(0x28),  // SUB
    ALU_ROWS(0x30),  // XOR
    // CMP
    op1(0x38, M, I_NONE, 2, 5, 1, 2),
    op1(0x39, M, I_NONE, 2, 5, 1, 2, 1),
    op1(0x3A, M, I_NONE, 2, 6, 1, 2),
    op1(0x3B, M, I_NONE, 2, 6, 1, 2, 1),
    op1(0x3C, 0, I_B, 2, 2, 1, 1),
    op1(0x3D, 0, I_V, 2, 2, 1, 1),
    // PUSH and POP of segment registers
    op1(0x06, 0, I_NONE, 2, 2, 3, 3, 0, 1),  // PUSH ES
    op1(0x07, 0, I_NONE, 7, 7, 3, 3, 0, 1),  // POP ES
    op1(0x0E, 0, I_NONE, 2, 2, 3, 3, 0, 1),  // PUSH CS
    op1(0x16, 0, I_NONE, 2, 2, 3, 3, 0, 1),  // PUSH SS
    op1(0x17, 0, I_NONE, 7, 7, 3, 3, 0, 1),  // POP SS
    op1(0x1E, 0, I_NONE, 2, 2, 3, 3, 0, 1),  // PUSH DS
    op1(0x1F, 0, I_NONE, 7, 7, 3, 3, 0, 1),  // POP DS
    // Decimal adjust
    op1(0x27, 0, I_NONE, 4, 4, 2, 2),  // DAA
    op1(0x2F, 0, I_NONE, 4, 4, 2, 2),  // DAS
    op1(0x37, 0, I_NONE, 4, 4, 3, 3),  // AAA
    op1(0x3F, 0, I_NONE, 4, 4, 3, 3),  // AAS
    op1(0xD4, 0, I_B, 17, 17, 15, 15),  // AAM
    op1(0xD5, 0, I_B, 19, 19, 14, 14),  // AAD
    // Registers
    op(0x40, 0x4F, ANY, 0, I_NONE, 2, 2, 1, 1),        // INC r, DEC r
    op(0x50, 0x57, ANY, 0, I_NONE, 2, 2, 1, 1, 0, 1),  // PUSH r
    op(0x58, 0x5F, ANY, 0, I_NONE, 4, 4, 1, 1, 0, 1),  // POP r
    op1(0x60, 0, I_NONE, 18, 18, 11, 11, 0, 8),        // PUSHA
    op1(0x61, 0, I_NONE, 24, 24, 9, 9, 0, 8),          // POPA
    op1(0x62, MM, I_NONE, 10, 10, 7, 7, 2),            // BOUND, in range
    op1(0x63, M, I_NONE, 20, 21, 9, 9),                // ARPL
    op1(0x68, 0, I_V, 2, 2, 1, 1, 0, 1),               // PUSH imm
    op1(0x6A, 0, I_B, 2, 2, 1, 1, 0, 1),               // PUSH imm8
    sized(op1(0x69, M, I_V, 22, 25, 26, 26, 1), 16),   // IMUL r,r/m,imm
    sized(op1(0x69, M, I_V, 38, 41, 42, 42, 1), 32),
    sized(op1(0x6B, M, I_B, 14, 17, 26, 26, 1), 16),   // IMUL r,r/m,imm8
    sized(op1(0x6B, M, I_B, 14, 17, 42, 42, 1), 32),
    // Strings: once; REP start-up + per iteration; the 486 at 0 and 1 iteration
    str_op(0x6C, 15, 17, 13, 6, 16, 8, 0, 0, 0),  // INSB
    str_op(0x6D, 15, 17, 13, 6, 16, 8, 0, 0, 1),  // INSW
    str_op(0x6E, 14, 17, 5, 12, 17, 5, 0, 0, 0),  // OUTSB
    str_op(0x6F, 14, 17, 5, 12, 17, 5, 0, 0, 1),  // OUTSW
    str_op(0xA4, 7, 7, 5, 4, 12, 3, 5, 13, 0),    // MOVSB
    str_op(0xA5, 7, 7, 5, 4, 12, 3, 5, 13, 2),    // MOVSW
    str_op(0xA6, 10, 8, 5, 9, 7, 7, 5, 0, 0),     // CMPSB
    str_op(0xA7, 10, 8, 5, 9, 7, 7, 5, 0, 2),     // CMPSW
    str_op(0xAA, 4, 5, 5, 5, 7, 4, 5, 0, 0),      // STOSB
    str_op(0xAB, 4, 5, 5, 5, 7, 4, 5, 0, 1),      // STOSW
    str_op(0xAC, 5, 5, 5, 5, 7, 4, 5, 0, 0),      // LODSB
    str_op(0xAD, 5, 5, 5, 5, 7, 4, 5, 0, 1),      // LODSW
    str_op(0xAE, 7, 6, 5, 8, 7, 5, 5, 0, 0),      // SCASB
    str_op(0xAF, 7, 6, 5, 8, 7, 5, 5, 0, 1),      // SCASW
    // Jumps, loops
    branch(0x70, 0x7F, PM, I_B, 3, 7, 1, 3),      // Jcc rel8
    branch(X + 0x80, X + 0x8F, PM, I_V, 3, 7, 1, 3),  // Jcc rel16/32
    branch(0xE0, 0xE0, PM, I_B, 11, 11, 6, 9),    // LOOPNE
    branch(0xE1, 0xE1, PM, I_B, 11, 11, 6, 9),    // LOOPE
    branch(0xE2, 0xE2, PM, I_B, 11, 11, 6, 7),    // LOOP
    branch(0xE3, 0xE3, PM, I_B, 5, 9, 5, 8),      // JCXZ
    op1(0xE8, PM, I_V, 7, 7, 3, 3, 0, 1),         // CALL rel
    op1(0xE9, PM, I_V, 7, 7, 3, 3),               // JMP rel
    op1(0xEA, PM, I_P, 12, 12, 17, 17),           // JMP ptr16:16
    op1(0xEB, PM, I_B, 7, 7, 3, 3),               // JMP rel8
    op1(0x9A, PM, I_P, 17, 17, 18, 18, 0, 2),     // CALL ptr16:16
    op1(0xC2, PM, I_W, 10, 10, 5, 5, 0, 1),       // RET imm16
    op1(0xC3, PM, I_NONE, 10, 10, 5, 5, 0, 1),    // RET
    op1(0xCA, PM, I_W, 18, 18, 14, 14, 0, 2),     // RETF imm16
    op1(0xCB, PM, I_NONE, 18, 18, 13, 13, 0, 2),  // RETF
    // Interrupts
    op1(0xCC, 0, I_NONE, 33, 33, 26, 26),          // INT 3
    op1(0xCD, 0, I_B, 37, 37, 30, 30),             // INT imm8
    branch(0xCE, 0xCE, 0, I_NONE, 3, 35, 3, 28),   // INTO: no trap, trap
    op1(0xCF, 0, I_NONE, 22, 22, 15, 15, 0, 3),    // IRET
    // Group 1: ALU r/m, imm
    op(0x80, 0x80, ALU7, ML, I_B, 2, 7, 1, 3),
    op(0x80, 0x80, ext(7), M, I_B, 2, 5, 1, 2),
    op(0x81, 0x81, ALU7, ML, I_V, 2, 7, 1, 3, 2),
    op(0x81, 0x81, ext(7), M, I_V, 2, 5, 1, 2, 1),
    op(0x82, 0x82, ALU7, ML, I_B, 2, 7, 1, 3),
    op(0x82, 0x82, ext(7), M, I_B, 2, 5, 1, 2),
    op(0x83, 0x83, ALU7, ML, I_B, 2, 7, 1, 3, 2),
    op(0x83, 0x83, ext(7), M, I_B, 2, 5, 1, 2, 1),
    // TEST, XCHG, MOV
    op1(0x84, M, I_NONE, 2, 5, 1, 2),
    op1(0x85, M, I_NONE, 2, 5, 1, 2, 1),
    op1(0x86, ML, I_NONE, 3, 5, 3, 5),
    op1(0x87, ML, I_NONE, 3, 5, 3, 5, 2),
    op1(0x88, M, I_NONE, 2, 2, 1, 1),
    op1(0x89, M, I_NONE, 2, 2, 1, 1, 1),
    op1(0x8A, M, I_NONE, 2, 4, 1, 1),
    op1(0x8B, M, I_NONE, 2, 4, 1, 1, 1),
    op(0x8C, 0x8C, 0x3F, M, I_NONE, 2, 2, 3, 3),   // MOV r/m,Sreg (ES CS SS DS FS GS)
    op1(0x8D, MM, I_NONE, 2, 2, 1, 1),             // LEA
    op(0x8E, 0x8E, 0x3D, M, I_NONE, 2, 5, 3, 3),   // MOV Sreg,r/m (not CS)
    op(0x8F, 0x8F, ext(0), M, I_NONE, 4, 5, 4, 6, 1, 1),  // POP r/m
    op1(0x90, 0, I_NONE, 3, 3, 1, 1),              // NOP
    op(0x91, 0x97, ANY, 0, I_NONE, 3, 3, 3, 3),    // XCHG r,eAX
    op1(0x98, 0, I_NONE, 3, 3, 3, 3),              // CBW
    op1(0x99, 0, I_NONE, 2, 2, 3, 3),              // CWD
    op1(0x9B, 0, I_NONE, 6, 6, 3, 3),              // WAIT
    op1(0x9C, 0, I_NONE, 4, 4, 4, 4, 0, 1),        // PUSHF
    op1(0x9D, 0, I_NONE, 5, 5, 9, 9, 0, 1),        // POPF
    op1(0x9E, 0, I_NONE, 3, 3, 2, 2),              // SAHF
    op1(0x9F, 0, I_NONE, 2, 2, 3, 3),              // LAHF
    op1(0xA0, 0, I_A, 4, 4, 1, 1),                 // MOV AL,moffs
    op1(0xA1, 0, I_A, 4, 4, 1, 1, 0, 1),           // MOV eAX,moffs
    op1(0xA2, 0, I_A, 2, 2, 1, 1),                 // MOV moffs,AL
    op1(0xA3, 0, I_A, 2, 2, 1, 1, 0, 1),           // MOV moffs,eAX
    op1(0xA8, 0, I_B, 2, 2, 1, 1),                 // TEST AL,imm8
    op1(0xA9, 0, I_V, 2, 2, 1, 1),                 // TEST eAX,imm
    op(0xB0, 0xB7, ANY, 0, I_B, 2, 2, 1, 1),       // MOV r8,imm8
    op(0xB8, 0xBF, ANY, 0, I_V, 2, 2, 1, 1),       // MOV r,imm
    op(0xC6, 0xC6, ext(0), M, I_B, 2, 2, 1, 1),    // MOV r/m8,imm8
    op(0xC7, 0xC7, ext(0), M, I_V, 2, 2, 1, 1, 1), // MOV r/m,imm
    // Group 2: shifts and rotates by imm8, 1, CL
    op(0xC0, 0xC0, ROT, M, I_B, 3, 7, 2, 4),
    op(0xC0, 0xC0, RC, M, I_B, 9, 10, 30, 31),
    op(0xC1, 0xC1, ROT, M, I_B, 3, 7, 2, 4, 2),
    op(0xC1, 0xC1, RC, M, I_B, 9, 10, 30, 31, 2),
    op(0xD0, 0xD0, ROT, M, I_NONE, 3, 7, 3, 4),
    op(0xD0, 0xD0, RC, M, I_NONE, 9, 10, 3, 4),
    op(0xD1, 0xD1, ROT, M, I_NONE, 3, 7, 3, 4, 2),
    op(0xD1, 0xD1, RC, M, I_NONE, 9, 10, 3, 4, 2),
    op(0xD2, 0xD2, ROT, M, I_NONE, 3, 7, 3, 4),
    op(0xD2, 0xD2, RC, M, I_NONE, 9, 10, 30, 31),
    op(0xD3, 0xD3, ROT, M, I_NONE, 3, 7, 3, 4, 2),
    op(0xD3, 0xD3, RC, M, I_NONE, 9, 10, 30, 31, 2),
    // Far pointers, frames
    op1(0xC4, MM, I_NONE, 7, 7, 6, 6, 1),          // LES
    op1(0xC5, MM, I_NONE, 7, 7, 6, 6, 1),          // LDS
    Row{0xC8, 0xC8, ANY, 0, K_ENTER, 0, I_ENTER, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0, 0, 0, 1},  // ENTER
    op1(0xC9, 0, I_NONE, 4, 4, 5, 5, 0, 1),        // LEAVE
    op1(0xD7, 0, I_NONE, 5, 5, 4, 4),              // XLAT
    // I/O: the CPU's part; the bus cycle is the bus's
    op1(0xE4, 0, I_B, 12, 12, 14, 14),             // IN AL,imm8
    op1(0xE5, 0, I_B, 12, 12, 14, 14),             // IN eAX,imm8
    op1(0xE6, 0, I_B, 10, 10, 16, 16),             // OUT imm8,AL
    op1(0xE7, 0, I_B, 10, 10, 16, 16),             // OUT imm8,eAX
    op1(0xEC, 0, I_NONE, 13, 13, 14, 14),          // IN AL,DX
    op1(0xED, 0, I_NONE, 13, 13, 14, 14),          // IN eAX,DX
    op1(0xEE, 0, I_NONE, 11, 11, 16, 16),          // OUT DX,AL
    op1(0xEF, 0, I_NONE, 11, 11, 16, 16),          // OUT DX,eAX
    // Flags, processor control
    op1(0xF4, 0, I_NONE, 5, 5, 4, 4),              // HLT
    op1(0xF5, 0, I_NONE, 2, 2, 2, 2),              // CMC
    op1(0xF8, 0, I_NONE, 2, 2, 2, 2),              // CLC
    op1(0xF9, 0, I_NONE, 2, 2, 2, 2),              // STC
    op1(0xFA, 0, I_NONE, 3, 3, 5, 5),              // CLI
    op1(0xFB, 0, I_NONE, 3, 3, 5, 5),              // STI
    op1(0xFC, 0, I_NONE, 2, 2, 2, 2),              // CLD
    op1(0xFD, 0, I_NONE, 2, 2, 2, 2),              // STD
    // Group 3: TEST NOT NEG MUL IMUL DIV IDIV; the largest figure of MUL and IMUL
    op(0xF6, 0xF6, ext(0) | ext(1), M, I_B, 2, 5, 1, 2),
    op(0xF6, 0xF6, ext(2) | ext(3), ML, I_NONE, 2, 6, 1, 3),
    op(0xF6, 0xF6, ext(4) | ext(5), M, I_NONE, 14, 17, 18, 18),
    op(0xF6, 0xF6, ext(6), M, I_NONE, 14, 17, 16, 16),
    op(0xF6, 0xF6, ext(7), M, I_NONE, 19, 22, 19, 20),
    op(0xF7, 0xF7, ext(0) | ext(1), M, I_V, 2, 5, 1, 2, 1),
    op(0xF7, 0xF7, ext(2) | ext(3), ML, I_NONE, 2, 6, 1, 3, 2),
    sized(op(0xF7, 0xF7, ext(4) | ext(5), M, I_NONE, 22, 25, 26, 26, 1), 16),
    sized(op(0xF7, 0xF7, ext(4) | ext(5), M, I_NONE, 38, 41, 42, 42, 1), 32),
    sized(op(0xF7, 0xF7, ext(6), M, I_NONE, 22, 25, 24, 24, 1), 16),
    sized(op(0xF7, 0xF7, ext(6), M, I_NONE, 38, 41, 40, 40, 1), 32),
    sized(op(0xF7, 0xF7, ext(7), M, I_NONE, 27, 30, 27, 28, 1), 16),
    sized(op(0xF7, 0xF7, ext(7), M, I_NONE, 43, 46, 43, 44, 1), 32),
    // Groups 4 and 5
    op(0xFE, 0xFE, ext(0) | ext(1), ML, I_NONE, 2, 6, 1, 3),          // INC, DEC r/m8
    op(0xFF, 0xFF, ext(0) | ext(1), ML, I_NONE, 2, 6, 1, 3, 2),       // INC, DEC r/m
    op(0xFF, 0xFF, ext(2), M | PM, I_NONE, 7, 10, 5, 5, 1, 1),       // CALL r/m
    op(0xFF, 0xFF, ext(3), MM | PM, I_NONE, 22, 22, 17, 17, 1, 2),   // CALL m16:16
    op(0xFF, 0xFF, ext(4), M | PM, I_NONE, 7, 10, 5, 5, 1),          // JMP r/m
    op(0xFF, 0xFF, ext(5), MM | PM, I_NONE, 43, 43, 13, 13, 1),      // JMP m16:16
    op(0xFF, 0xFF, ext(6), M, I_NONE, 5, 5, 4, 4, 1, 1),             // PUSH r/m
    // Valid, without a figure in the tables
    untimed(0xD6, 0xD6, 0),     // SALC (undocumented)
    untimed(0xF1, 0xF1, 0),     // INT1 (undocumented)
    untimed(0xD8, 0xDF, M),     // FPU escapes

    // The 0Fh map
    op(X + 0x00, X + 0x00, ext(0) | ext(1), M, I_NONE, 2, 2, 2, 3),  // SLDT, STR
    op(X + 0x00, X + 0x00, ext(2), M, I_NONE, 20, 24, 11, 11),       // LLDT
    op(X + 0x00, X + 0x00, ext(3), M, I_NONE, 23, 27, 20, 20),       // LTR
    op(X + 0x00, X + 0x00, ext(4), M, I_NONE, 10, 11, 11, 11),       // VERR
    op(X + 0x00, X + 0x00, ext(5), M, I_NONE, 15, 16, 11, 11),       // VERW
    op(X + 0x01, X + 0x01, ext(0) | ext(1), MM, I_NONE, 9, 9, 10, 10),    // SGDT, SIDT
    op(X + 0x01, X + 0x01, ext(2) | ext(3), MM, I_NONE, 11, 11, 11, 11),  // LGDT, LIDT
    op(X + 0x01, X + 0x01, ext(4), M, I_NONE, 2, 2, 2, 3),           // SMSW
    op(X + 0x01, X + 0x01, ext(6), M, I_NONE, 10, 13, 13, 13),       // LMSW
    op(X + 0x01, X + 0x01, ext(7), MM, I_NONE, 12, 12, 12, 12),      // INVLPG (486)
    op1(X + 0x02, M, I_NONE, 15, 16, 11, 11),      // LAR
    op1(X + 0x03, M, I_NONE, 20, 21, 10, 10),      // LSL
    op1(X + 0x06, 0, I_NONE, 5, 5, 7, 7),          // CLTS
    op1(X + 0x08, 0, I_NONE, 4, 4, 4, 4),          // INVD (486)
    op1(X + 0x09, 0, I_NONE, 5, 5, 5, 5),          // WBINVD (486)
    op(X + 0x20, X + 0x20, ext(0) | ext(2) | ext(3), M | F_REGFORM, I_NONE, 6, 6, 4, 4),  // MOV r32,CRn
    op(X + 0x22, X + 0x22, ext(0), M | F_REGFORM, I_NONE, 10, 10, 17, 17),  // MOV CR0,r32
    op(X + 0x22, X + 0x22, ext(2), M | F_REGFORM, I_NONE, 4, 4, 4, 4),      // MOV CR2,r32
    op(X + 0x22, X + 0x22, ext(3), M | F_REGFORM, I_NONE, 5, 5, 4, 4),      // MOV CR3,r32
    op(X + 0x21, X + 0x21, 0x0F, M | F_REGFORM, I_NONE, 22, 22, 9, 9),      // MOV r32,DR0-3
    op(X + 0x21, X + 0x21, 0xC0, M | F_REGFORM, I_NONE, 14, 14, 9, 9),      // MOV r32,DR6-7
    op(X + 0x23, X + 0x23, 0x0F, M | F_REGFORM, I_NONE, 22, 22, 10, 10),    // MOV DR0-3,r32
    op(X + 0x23, X + 0x23, 0xC0, M | F_REGFORM, I_NONE, 16, 16, 11, 11),    // MOV DR6-7,r32
    op(X + 0x24, X + 0x24, 0xF8, M | F_REGFORM, I_NONE, 12, 12, 4, 4),      // MOV r32,TR3-7
    op(X + 0x26, X + 0x26, 0xF8, M | F_REGFORM, I_NONE, 12, 12, 4, 4),      // MOV TR3-7,r32
    op(X + 0x90, X + 0x9F, ANY, M, I_NONE, 4, 5, 4, 4),   // SETcc
    op1(X + 0xA0, 0, I_NONE, 2, 2, 3, 3, 0, 1),    // PUSH FS
    op1(X + 0xA1, 0, I_NONE, 7, 7, 3, 3, 0, 1),    // POP FS
    untimed(X + 0xA2, X + 0xA2, 0),                // CPUID (later 486s)
    op1(X + 0xA3, ML, I_NONE, 3, 12, 3, 8, 1),      // BT r/m,r
    op1(X + 0xA4, M, I_B, 3, 7, 2, 3, 2),          // SHLD imm8
    op1(X + 0xA5, M, I_NONE, 3, 7, 3, 4, 2),       // SHLD CL
    op1(X + 0xA8, 0, I_NONE, 2, 2, 3, 3, 0, 1),    // PUSH GS
    op1(X + 0xA9, 0, I_NONE, 7, 7, 3, 3, 0, 1),    // POP GS
    op1(X + 0xAB, ML, I_NONE, 6, 13, 6, 13, 2),     // BTS r/m,r
    op1(X + 0xAC, M, I_B, 3, 7, 2, 3, 2),          // SHRD imm8
    op1(X + 0xAD, M, I_NONE, 3, 7, 3, 4, 2),       // SHRD CL
    sized(op1(X + 0xAF, M, I_NONE, 22, 25, 26, 26, 1), 16),  // IMUL r,r/m
    sized(op1(X + 0xAF, M, I_NONE, 38, 41, 42, 42, 1), 32),
    op1(X + 0xB0, ML, I_NONE, 6, 10, 6, 10),        // CMPXCHG r/m8 (486)
    op1(X + 0xB1, ML, I_NONE, 6, 10, 6, 10, 2),     // CMPXCHG r/m (486)
    op1(X + 0xB2, MM, I_NONE, 7, 7, 6, 6, 1),      // LSS
    op1(X + 0xB3, ML, I_NONE, 6, 13, 6, 13, 2),     // BTR r/m,r
    op1(X + 0xB4, MM, I_NONE, 7, 7, 6, 6, 1),      // LFS
    op1(X + 0xB5, MM, I_NONE, 7, 7, 6, 6, 1),      // LGS
    op1(X + 0xB6, M, I_NONE, 3, 6, 3, 3),          // MOVZX r,r/m8
    op1(X + 0xB7, M, I_NONE, 3, 6, 3, 3),          // MOVZX r,r/m16
    op(X + 0xBA, X + 0xBA, ext(4), ML, I_B, 3, 6, 3, 3, 1),                    // BT r/m,imm8
    op(X + 0xBA, X + 0xBA, ext(5) | ext(6) | ext(7), ML, I_B, 6, 8, 6, 8, 2),  // BTS BTR BTC r/m,imm8
    op1(X + 0xBB, ML, I_NONE, 6, 13, 6, 13, 2),     // BTC r/m,r
    sized(op1(X + 0xBC, M, I_NONE, 55, 55, 42, 43, 1), 16),    // BSF: 10+3n
    sized(op1(X + 0xBC, M, I_NONE, 103, 103, 42, 43, 1), 32),
    sized(op1(X + 0xBD, M, I_NONE, 55, 55, 103, 104, 1), 16),  // BSR: 10+3n
    sized(op1(X + 0xBD, M, I_NONE, 103, 103, 103, 104, 1), 32),
    op1(X + 0xBE, M, I_NONE, 3, 6, 3, 3),          // MOVSX r,r/m8
    op1(X + 0xBF, M, I_NONE, 3, 6, 3, 3),          // MOVSX r,r/m16
    op1(X + 0xC0, ML, I_NONE, 3, 4, 3, 4),          // XADD r/m8 (486)
    op1(X + 0xC1, ML, I_NONE, 3, 4, 3, 4, 2),       // XADD r/m (486)
    op(X + 0xC8, X + 0xCF, ANY, 0, I_NONE, 1, 1, 1, 1),  // BSWAP (486)
};
// clang-format on
const size_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

// The row of every (opcode, ModRM reg field, 32-bit operand size), built
// from ROWS when compiling: 1 + row number, 0 for none.
struct Index {
    uint16_t row[512][8][2];
    bool modrm[512];
    bool consistent;  // every opcode's rows agree on whether a ModRM follows, and none overlap
};

constexpr Index build_index()
{
    Index x{};
    bool seen[512] = {};
    x.consistent = true;
    for (size_t r = 0; r < ROW_COUNT; r++) {
        const Row &w = ROWS[r];
        for (unsigned o = w.op; o <= w.last; o++) {
            bool modrm = (w.flags & F_MODRM) != 0;
            if (seen[o] && x.modrm[o] != modrm)
                x.consistent = false;
            seen[o] = true;
            x.modrm[o] = modrm;
            for (unsigned e = 0; e < 8; e++) {
                if (!(w.exts >> e & 1))
                    continue;
                for (unsigned s = 0; s < 2; s++) {
                    if (w.osz != 0 && (w.osz == 32) != (s == 1))
                        continue;
                    if (x.row[o][e][s] != 0)
                        x.consistent = false;
                    x.row[o][e][s] = (uint16_t)(r + 1);
                }
            }
        }
    }
    return x;
}

constexpr Index INDEX = build_index();
static_assert(INDEX.consistent, "the clock rows overlap or disagree on ModRM");

// One instruction's decoding.
struct Decoded {
    const Row *row;
    unsigned length;
    unsigned prefixes;    // prefix bytes
    unsigned components;  // the 386's "m" of it
    bool rep;             // F2h or F3h
    bool osz32;
    bool asz32;
    bool mem;       // the ModRM operand is in memory
    bool two_regs;  // its effective address adds two registers
    uint8_t level;  // ENTER's nesting level
};

const unsigned MAX_LENGTH = 15;

bool decode(const uint8_t *code, unsigned len, Decoded *d)
{
    *d = Decoded{};
    unsigned i = 0;
    bool lock = false;
    for (;; i++) {
        if (i >= len || i >= MAX_LENGTH)
            return false;
        uint8_t b = code[i];
        if (b == 0x66)
            d->osz32 = true;
        else if (b == 0x67)
            d->asz32 = true;
        else if (b == 0xF2 || b == 0xF3)
            d->rep = true;
        else if (b == 0xF0)
            lock = true;
        else if (!(b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65))
            break;
    }
    d->prefixes = i;
    unsigned opcode = code[i++];
    if (opcode == 0x0F) {
        if (i >= len)
            return false;
        opcode = 0x100 + code[i++];
    }
    d->components = i;

    unsigned e = 0;
    uint8_t modrm = 0;
    if (INDEX.modrm[opcode]) {
        if (i >= len)
            return false;
        modrm = code[i++];
        e = modrm >> 3 & 7;
        d->components++;
    }
    unsigned r = INDEX.row[opcode][e][d->osz32];
    if (r == 0)
        return false;
    const Row &row = ROWS[r - 1];
    if (row.flags & F_MODRM && !(row.flags & F_REGFORM) && (modrm >> 6) != 3) {
        d->mem = true;
        unsigned mod = modrm >> 6, rm = modrm & 7, disp = 0;
        if (!d->asz32) {
            d->two_regs = rm < 4;
            disp = mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 6) ? 2 : 0;
        } else {
            disp = mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 5) ? 4 : 0;
            if (rm == 4) {
                if (i >= len)
                    return false;
                uint8_t sib = code[i++];
                d->components++;
                bool base = !(mod == 0 && (sib & 7) == 5);
                if (!base)
                    disp = 4;
                d->two_regs = base && (sib >> 3 & 7) != 4;
            }
        }
        i += disp;
        d->components += disp != 0;
    } else if (row.flags & F_MEM) {
        return false;
    }
    if (lock && !(d->mem && row.flags & F_LOCK))
        return false;

    unsigned v = d->osz32 ? 4 : 2;
    unsigned imm = 0;
    switch (row.imm) {
    case I_NONE:
        break;
    case I_B:
        imm = 1;
        break;
    case I_W:
        imm = 2;
        break;
    case I_V:
        imm = v;
        break;
    case I_A:
        imm = d->asz32 ? 4 : 2;
        break;
    case I_P:
        imm = v + 2;
        break;
    case I_ENTER:
        imm = 3;
        break;
    }
    if (row.imm == I_ENTER && i + 2 < len)
        d->level = code[i + 2] & 31;
    i += imm;
    d->components += imm != 0;
    if (i > len || i > MAX_LENGTH)
        return false;
    d->row = &row;
    d->length = i;
    return true;
}

// The 386's "m" of a transfer of control: components of the instruction
// it went to, or 1 when the caller did not give it.
unsigned next_components(const InsnOutcome &o)
{
    Decoded n;
    if (o.next && decode(o.next, o.next_len, &n))
        return n.components;
    return 1;
}

uint32_t enter_clocks(bool is486, unsigned level)
{
    if (is486)
        return level == 0 ? 14 : level == 1 ? 17 : 17 + 3 * level;
    return level == 0 ? 10 : level == 1 ? 12 : 15 + 4 * (level - 1);
}

uint32_t rep_clocks(const Row &w, bool is486, uint32_t n)
{
    if (!is486)
        return w.rep386[0] + w.rep386[1] * n;
    if (n == 0 && w.rep486_0)
        return w.rep486_0;
    if (n == 1 && w.rep486_1)
        return w.rep486_1;
    return w.rep486[0] + w.rep486[1] * n;
}

}  // namespace

const CpuModel *cpu_model_find(const char *name)
{
    for (size_t k = 0; k < MODEL_COUNT; k++)
        if (strcasecmp(MODELS[k].name, name) == 0)
            return &MODELS[k];
    return nullptr;
}

const CpuModel &cpu_model_default()
{
    static const CpuModel &model = *cpu_model_find(DEFAULT_MODEL);
    return model;
}

const CpuModel *cpu_models(size_t *count)
{
    *count = MODEL_COUNT;
    return MODELS;
}

uint32_t cpu_clocks(const CpuModel &model, const uint8_t *code, unsigned len, const InsnOutcome &o)
{
    Decoded d;
    if (!decode(code, len, &d) || d.row->flags & F_UNTIMED)
        return 1;
    const Row &w = *d.row;
    bool is486 = model.family == 486;
    const uint16_t *fig = is486 ? w.c486 : w.c386;
    bool repeated = w.kind == K_STRING && d.rep;
    uint32_t c = 0;
    switch (w.kind) {
    case K_PLAIN:
        c = fig[d.mem];
        if (!is486 && w.flags & F_PLUS_M)
            c += next_components(o);
        break;
    case K_BRANCH:
        c = fig[o.taken];
        if (!is486 && o.taken && w.flags & F_PLUS_M)
            c += next_components(o);
        break;
    case K_STRING:
        c = repeated ? rep_clocks(w, is486, o.reps) : fig[0];
        break;
    case K_ENTER:
        c = enter_clocks(is486, d.level);
        break;
    }
    if (d.mem && d.two_regs)
        c += 1;
    // The 486 decodes each prefix in a clock; a REP before a string
    // instruction is part of its REP figure.
    if (is486)
        c += d.prefixes - (repeated ? 1 : 0);
    // The 386SX moves a 32-bit operand in two bus cycles of 2 clocks.
    if (model.bus_bits == 16 && d.osz32) {
        uint32_t xfers = (d.mem ? w.mx : 0) + w.sx * (repeated ? o.reps : 1);
        c += 2 * xfers;
    }
    return c;
}

uint32_t cpu_interrupt_clocks(const CpuModel &model)
{
    static const uint8_t int_n[] = {0xCD, 0x08};
    return cpu_clocks(model, int_n, sizeof int_n, InsnOutcome());
}

unsigned cpu_insn_length(const uint8_t *code, unsigned len, InsnPrefixes *prefixes)
{
    Decoded d;
    bool valid = decode(code, len, &d);
    if (prefixes)
        *prefixes = valid ? InsnPrefixes{d.prefixes, d.rep, d.asz32} : InsnPrefixes{};
    return valid ? d.length : 0;
}

bool cpu_insn_timed(const uint8_t *code, unsigned len)
{
    Decoded d;
    return decode(code, len, &d) && !(d.row->flags & F_UNTIMED);
}

unsigned cpu_insn_components(const uint8_t *code, unsigned len)
{
    Decoded d;
    return decode(code, len, &d) ? d.components : 0;
}

simtime cpu_clocks_ns(const CpuModel &model, uint64_t clocks)
{
    if (clocks <= UINT64_MAX / 1000000000u)  // the product fits: a 64-bit division, the same result
        return (simtime)(clocks * 1000000000u / model.clock_hz);
    return (simtime)((unsigned __int128)clocks * 1000000000u / model.clock_hz);
}
