/* The G-machine's instruction set in one table, from which the interpreter, the disassembler, the
   compiler and the trace page take what they need. Plain C and C++; generated modules do not
   include it (they see the opcode macros of constants.h, which this header checks against the
   table).

   ZELK_INSTRUCTIONS(X, NONE) applies X to every instruction and NONE to every number without one,
   in opcode order from 0:
     X(MACRO, Constructor, number, words, wordsPerPair, reserved, effect)
   MACRO is the opcode macro of constants.h, Constructor the compiler's name of the instruction.
   words counts the opcode word and the fixed operand words; an instruction with wordsPerPair > 0
   takes its first operand m as a count of pairs that follow, and is words + wordsPerPair * m
   long. A reserved instruction has a name and a number but no behaviour: nothing generates it and
   the interpreter stops on it. effect is its operands and its effect on the stack (top on the
   right).

   The header defines no opcode macros itself, so that the compiler can use the table without
   them; included after constants.h, it also checks that every macro there expands to the number
   that the table gives it (see the end). */
#ifndef ZELK_INSTRUCTIONS_H
#define ZELK_INSTRUCTIONS_H

#define ZELK_INSTRUCTIONS(X, NONE)                                                                 \
  X(NOP, Nop, 0, 1, 0, 0, "nothing")                                                               \
  X(POP, Pop, 1, 2, 0, 0, "n: drops the top n entries")                                            \
  X(END, End, 2, 1, 0, 0, "stops the interpreter loop")                                            \
  X(JUMP, Jump, 3, 2, 0, 0, "offset: pc = this address + offset")                                  \
  X(PUSH, Push, 4, 2, 0, 0, "k: ... e_k ... e_0 -> ... e_0 e_k")                                   \
  X(UNWIND, Unwind, 5, 1, 0, 0, "unwinds the graph on top")                                        \
  X(EVAL, Eval, 6, 1, 0, 0, "x -> whnf(x), in a new frame")                                        \
  X(PRINT, Print, 7, 1, 0, 0, "x -> (prints x)")                                                   \
  X(PRINTSTRING, PrintString, 8, 1, 0, 1, "reserved")                                              \
  X(OUTPUT, Output, 9, 1, 0, 1, "reserved")                                                        \
  NONE(10)                                                                                         \
  X(MKAP, MkAp, 11, 1, 0, 0, "a f -> App(f, a)")                                                   \
  X(JAVACALL, JavaCall, 12, 1, 0, 1, "reserved")                                                   \
  X(PUSHGLOBAL, PushGlobal, 13, 2, 0, 0, "heap index of a global: -> g")                           \
  X(PUSHINT, PushInt, 14, 2, 0, 0, "value: -> Num")                                                \
  X(PUSHCHAR, PushChar, 15, 2, 0, 0, "code: -> Chr (low 8 bits, sign-extended)")                   \
  X(SLIDE, Slide, 16, 2, 0, 0, "n: e_n ... e_1 t -> t")                                            \
  X(UPDATE, Update, 17, 2, 0, 0,                                                                   \
    "n: root ... r -> root ... (entry n overwritten by Ind/Idn to r)")                             \
  X(PACK, Pack, 18, 3, 0, 0, "tag, n: f_(n-1) ... f_0 -> Con(tag, f_0 ... f_(n-1))")               \
  X(CASEJUMP, CaseJump, 19, 2, 2, 0, "m, then m (tag, offset) pairs: x -> x, jumps on x's tag")    \
  X(SPLIT, Split, 20, 2, 0, 0, "n: Con -> f_(n-1) ... f_0")                                        \
  X(ADD, Add, 21, 1, 0, 0, "y x -> Num(x + y)")                                                    \
  X(SUB, Sub, 22, 1, 0, 0, "y x -> Num(x - y)")                                                    \
  X(MULT, Mult, 23, 1, 0, 0, "y x -> Num(x * y)")                                                  \
  X(DIV, Div, 24, 1, 0, 0, "y x -> Num(x / y)")                                                    \
  X(LE, Le, 25, 1, 0, 0, "y x -> Bool(x <= y)")                                                    \
  X(GE, Ge, 26, 1, 0, 0, "y x -> Bool(x >= y)")                                                    \
  X(LT, Lt, 27, 1, 0, 0, "y x -> Bool(x < y)")                                                     \
  X(GT, Gt, 28, 1, 0, 0, "y x -> Bool(x > y)")                                                     \
  X(EQ, Eq, 29, 1, 0, 0, "y x -> Bool(x == y)")                                                    \
  X(STATICJAVACALL, StaticJavaCall, 30, 1, 0, 1, "reserved")                                       \
  X(GETRUNTIME, GetRuntime, 31, 1, 0, 0, "-> the list of the program's arguments")                 \
  X(CCALL, CCall, 32, 2, 0, 0,                                                                     \
    "wrapper: calls the C wrapper, which pops arguments and pushes a result")

/* Each instruction's position in the table, counted from 0 (a number without an instruction
   takes its place too), and the number of opcodes, one more than the largest. */
#define ZELK_INSTRUCTION_POSITION(macro, constructor, number, words, perPair, reserved, effect)   \
  zelk_position_##macro,
#define ZELK_NO_INSTRUCTION_POSITION(number) zelk_position_none_##number,
enum { ZELK_INSTRUCTIONS(ZELK_INSTRUCTION_POSITION, ZELK_NO_INSTRUCTION_POSITION) ZELK_OPCODES };
#undef ZELK_INSTRUCTION_POSITION
#undef ZELK_NO_INSTRUCTION_POSITION

/* Every row stands at its number. */
#ifdef __cplusplus
#define ZELK_INSTRUCTION_CHECK(condition, message) static_assert(condition, message);
#else
#define ZELK_INSTRUCTION_CHECK(condition, message) _Static_assert(condition, message);
#endif
#define ZELK_INSTRUCTION_CHECKS(macro, constructor, number, words, perPair, reserved, effect)     \
  ZELK_INSTRUCTION_CHECK(zelk_position_##macro == (number),                                        \
                         "the instruction table lists " #macro " out of opcode order")
#define ZELK_NO_INSTRUCTION_CHECKS(number)                                                         \
  ZELK_INSTRUCTION_CHECK(zelk_position_none_##number == (number),                                  \
                         "the instruction table lists number " #number " out of order")
ZELK_INSTRUCTIONS(ZELK_INSTRUCTION_CHECKS, ZELK_NO_INSTRUCTION_CHECKS)
#undef ZELK_INSTRUCTION_CHECKS
#undef ZELK_NO_INSTRUCTION_CHECKS

#ifdef __cplusplus
namespace zelk::isa {

// One row of the table without its effect text; a number without an instruction has a null name.
struct Instruction {
  const char* name;
  int words;
  int wordsPerPair;
  bool reserved;
};

#define ZELK_INSTRUCTION_ROW(macro, constructor, number, words, perPair, reserved, effect)        \
  {#macro, words, perPair, reserved != 0},
#define ZELK_NO_INSTRUCTION_ROW(number) {nullptr, 0, 0, false},
// Indexed by opcode number, 0 to ZELK_OPCODES - 1.
inline constexpr Instruction instructions[ZELK_OPCODES] = {
    ZELK_INSTRUCTIONS(ZELK_INSTRUCTION_ROW, ZELK_NO_INSTRUCTION_ROW)};
#undef ZELK_INSTRUCTION_ROW
#undef ZELK_NO_INSTRUCTION_ROW

// The row of an opcode word, or null for a word that is no instruction's number.
constexpr const Instruction* instruction(int opcode) {
  if (opcode < 0 || opcode >= ZELK_OPCODES || !instructions[opcode].name)
    return nullptr;
  return &instructions[opcode];
}

} // namespace zelk::isa
#endif

#endif

/* After constants.h (the interpreter includes both): every opcode macro expands to its number in
   the table, and an instruction without its macro does not compile. Outside the include guard, so
   that including constants.h and then this header again checks too. */
#if defined(ZELK_CONSTANTS_H) && !defined(ZELK_INSTRUCTIONS_MACROS_CHECKED)
#define ZELK_INSTRUCTIONS_MACROS_CHECKED
#define ZELK_MACRO_CHECK(macro, constructor, number, words, perPair, reserved, effect)            \
  ZELK_INSTRUCTION_CHECK((macro) == (number), "constants.h gives " #macro " another number")
#define ZELK_NO_MACRO_CHECK(number)
ZELK_INSTRUCTIONS(ZELK_MACRO_CHECK, ZELK_NO_MACRO_CHECK)
#undef ZELK_MACRO_CHECK
#undef ZELK_NO_MACRO_CHECK
#endif
