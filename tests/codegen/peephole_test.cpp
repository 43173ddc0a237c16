// The peephole pass and the evaluated flag; instruction sizes and module text.
#include "compiler/codegen/peephole.h"
#include "compiler/codegen/compile.h"
#include "tests/codegen/tree_builders.h"

#include <climits>
#include <gtest/gtest.h>

namespace zelk {
namespace {

using I = Instr;

// The pass walks forward with one flag, whether the top of the stack is known to be evaluated. An
// Eval is dropped when the flag is set and otherwise kept, and it sets the flag for what follows.
// Nop, Slide 0 and Pop 0 are dropped without touching it.
TEST(Peephole, DropsOnlyInstructionsWithoutEffect) {
  struct Case {
    const char* what;
    // The flag's value before the first instruction, that is, what the caller knows about the top
    // of the stack.
    bool evaluated;
    std::vector<Instr> input, expected;
  };
  // In the newline row PushChar sets the flag and its Eval goes; Push 2 clears it, so the next
  // Eval stays. Pop 1 clears the flag because it uncovers an entry nothing is known about, while
  // Slide 2 keeps the top entry and so the flag. Behind a Jump or CaseJump everything is copied
  // unchanged, even an Eval or Nop that would otherwise go.
  const Case cases[] = {
      {"an empty list stays empty", false, {}, {}},
      {"a first Eval stays", false, {I::eval(), I::eval()}, {I::eval()}},
      {"a first Eval goes if the caller knows the top is evaluated", true, {I::eval()}, {}},
      {"Evals behind a literal", false, {I::pushInt(5), I::eval(), I::eval()}, {I::pushInt(5)}},
      {"a second Eval behind Push",
       false,
       {I::push(0), I::eval(), I::eval()},
       {I::push(0), I::eval()}},
      {"Slide 0 leaves the flag", false, {I::pushInt(1), I::slide(0), I::eval()}, {I::pushInt(1)}},
      {"Slide 2 stays and leaves the flag",
       false,
       {I::pack(2, 0), I::slide(2), I::eval()},
       {I::pack(2, 0), I::slide(2)}},
      {"Pop 0 goes and leaves the flag",
       false,
       {I::pushChar('a'), I::pop(0), I::eval()},
       {I::pushChar('a')}},
      {"Pop 1 clears the flag",
       false,
       {I::pushInt(1), I::pop(1), I::eval()},
       {I::pushInt(1), I::pop(1), I::eval()}},
      {"Nop goes and leaves the flag",
       false,
       {I::nop(), I::getRuntime(), I::nop(), I::eval()},
       {I::getRuntime()}},
      {"End stays and leaves the flag",
       false,
       {I::simple(Op::Lt), I::end(), I::eval()},
       {I::simple(Op::Lt), I::end()}},
      {"Unwind and CCall set the flag",
       false,
       {I::unwind(), I::eval(), I::cCall("f"), I::eval()},
       {I::unwind(), I::cCall("f")}},
      {"comparison and arithmetic set the flag",
       false,
       {I::simple(Op::Eq), I::eval(), I::simple(Op::Div), I::eval()},
       {I::simple(Op::Eq), I::simple(Op::Div)}},
      {"the pass stops at a Jump",
       false,
       {I::pushInt(1), I::jump(4), I::eval(), I::slide(0)},
       {I::pushInt(1), I::jump(4), I::eval(), I::slide(0)}},
      {"the pass stops at a CaseJump",
       true,
       {I::eval(), I::caseJump({{3, 4}}), I::eval(), I::nop()},
       {I::caseJump({{3, 4}}), I::eval(), I::nop()}},
      {"the newline comparison",
       false,
       {I::pushChar('\n'), I::eval(), I::push(2), I::eval(), I::simple(Op::Eq)},
       {I::pushChar('\n'), I::push(2), I::eval(), I::simple(Op::Eq)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(peephole(c.evaluated, c.input), c.expected);
  }
}

TEST(Peephole, InstructionsThatClearTheFlag) {
  const Instr clearing[] = {I::push(1),  I::pushGlobal("f"), I::mkAp(),
                            I::split(2), I::update(1),       I::print()};
  for (const Instr& instr : clearing) {
    SCOPED_TRACE(printInstruction(instr));
    // Starting with the flag set is what makes this a test: the Eval can survive only if the
    // instruction before it cleared the flag. The parentheses around the vector protect its comma
    // from the macro.
    EXPECT_EQ(peephole(true, {instr, I::eval()}), (std::vector<Instr>{instr, I::eval()}));
  }
}

TEST(PeepholeInPlace, OptimisesOnlyBehindTheStart) {
  std::vector<Instr> code{I::pushInt(1), I::eval(),   I::split(0), I::pushInt(2),
                          I::eval(),     I::slide(0), I::jump(2)};
  // The start is an index into the instructions, not a word offset: 2 is the Split, which lies at
  // word 3. The Eval at index 1 follows a literal but lies before the start, so it stays. Behind
  // the start the Eval and Slide 0 go, Split 0 stays, and the Jump ends the pass.
  peepholeInPlace(false, code, 2);
  EXPECT_EQ(code,
            (std::vector<Instr>{I::pushInt(1), I::eval(), I::split(0), I::pushInt(2), I::jump(2)}));
}

TEST(InstrSize, WordsPerInstruction) {
  struct Case {
    Instr instr;
    std::int64_t words;
  };
  // One word for the instruction plus one for each operand. CaseJump also stores its number of
  // pairs, so it takes 2 + 2 * pairs: 2 when empty, 6 with two pairs. The jump offsets are sums of
  // these sizes, so a wrong size would misplace the targets.
  const Case cases[] = {
      {I::nop(), 1},         {I::unwind(), 1},     {I::simple(Op::Add), 1},
      {I::getRuntime(), 1},  {I::push(3), 2},      {I::pushGlobal("main"), 2},
      {I::pushChar('x'), 2}, {I::jump(5), 2},      {I::cCall("f"), 2},
      {I::pack(3, 2), 3},    {I::caseJump({}), 2}, {I::caseJump({{1, 6}, {0, 14}}), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printInstruction(c.instr));
    EXPECT_EQ(instrSize(c.instr), c.words);
  }
  // 2 for Push, 1 for Eval and 2 + 2 = 4 for a CaseJump with one pair.
  EXPECT_EQ(codeSize({I::push(0), I::eval(), I::caseJump({{5, 6}})}), 7);
}

TEST(PrintInstruction, ModuleText) {
  struct Case {
    Instr instr;
    std::string text;
  };
  // The text is meant to be read by a C compiler, so newline, carriage return, backslash and
  // single quote are escaped. Tab, double quote, 0x7f and 0xe9 go out as the raw byte. CaseJump
  // prints its pairs in the order given, without sorting by tag.
  const Case cases[] = {
      {I::mkAp(), "MKAP"},
      {I::simple(Op::Mult), "MULT"},
      {I::getRuntime(), "GETRUNTIME"},
      {I::simple(Op::StaticJavaCall), "STATICJAVACALL"},
      {I::update(12), "UPDATE,12"},
      {I::pack(6, 0), "PACK,6,0"},
      {I::caseJump({{6, 14}, {5, 6}}), "CASEJUMP,2,6,14,5,6"},
      {I::pushGlobal("inc"), "PUSHGLOBAL,FUNCTION_INDEX_inc"},
      {I::cCall("traceThis"), "CCALL,(int)cfunction_traceThis"},
      {I::pushInt(2147483647), "PUSHINT,2147483647"},
      // Literals past 2^31 - 1 wrap; C reads the decimal text back as the same int.
      {I::pushInt(-5), "PUSHINT,-5"},
      {I::pushInt(INT_MIN), "PUSHINT,-2147483648"},
      {I::pushChar('a'), "PUSHCHAR,'a'"},
      {I::pushChar(' '), "PUSHCHAR,' '"},
      {I::pushChar('\n'), "PUSHCHAR,'\\n'"},
      {I::pushChar('\\'), "PUSHCHAR,'\\\\'"},
      {I::pushChar('\''), "PUSHCHAR,'\\''"},
      {I::pushChar('\r'), "PUSHCHAR,'\\r'"},
      {I::pushChar('\t'), "PUSHCHAR,'\t'"},
      {I::pushChar('"'), "PUSHCHAR,'\"'"},
      {I::pushChar('\xe9'), "PUSHCHAR,'\xe9'"},
      {I::pushChar('\x7f'), "PUSHCHAR,'\x7f'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printInstruction(c.instr), c.text);
  }
}

// An alternative's pass ends at the CaseJump of a case inside it. The code generator runs it
// as soon as that CaseJump is reached, so that nothing behind it has to move: here the Eval
// behind the comparison goes, and the offsets of both cases count the words as they end up.
// f c = case c of Cons h t -> (case h = 1 of True -> 1; False -> 2); Nil -> 3
TEST(Peephole, RunsOnAnAlternativeUpToTheCaseInsideIt) {
  using namespace test;
  const FunDef f =
      fun("f", {"c"},
          caseOf(var("c"), {alt("Cons", {"h", "t"},
                                caseOf(op(var("h"), "=", num(1)),
                                       {alt("True", {}, num(1)), alt("False", {}, num(2))})),
                            alt("Nil", {}, num(3))}));
  // This list gives True 0, False 1, Nil 2 and Cons 3, the tags in the tables below.
  const std::string listing =
      printListing(compileFunction(f, {"f"}, {}, {"True", "False", "Nil", "Cons"}));
  // EQ at 16 is followed directly by the inner CASEJUMP. The Cons block thus runs from 9 to 42, 34
  // words, and Nil's offset is 6 + 34 = 40, its code starting at 3 + 40 = 43. Had the Eval behind
  // EQ been removed only after the offsets were computed, that 40 would be 41 and point one word
  // too far.
  EXPECT_EQ(listing, "0 PUSH,0\n"
                     "2 EVAL\n"
                     "3 CASEJUMP,2,2,40,3,6\n"
                     "9 SPLIT,2\n"
                     "11 PUSHINT,1\n"
                     "13 PUSH,1\n"
                     "15 EVAL\n"
                     "16 EQ\n"
                     "17 CASEJUMP,2,1,14,0,6\n"
                     "23 SPLIT,0\n"
                     "25 PUSHINT,1\n"
                     "27 SLIDE,0\n"
                     "29 JUMP,10\n"
                     "31 SPLIT,0\n"
                     "33 PUSHINT,2\n"
                     "35 SLIDE,0\n"
                     "37 JUMP,2\n"
                     "39 SLIDE,2\n"
                     "41 JUMP,10\n"
                     "43 SPLIT,0\n"
                     "45 PUSHINT,3\n"
                     "47 SLIDE,0\n"
                     "49 JUMP,2\n"
                     "51 UPDATE,1\n"
                     "53 POP,1\n"
                     "55 UNWIND\n");
}

} // namespace
} // namespace zelk
