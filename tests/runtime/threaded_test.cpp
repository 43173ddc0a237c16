// eval runs threaded code, with one handler for each of the frequent instruction sequences; step
// executes the plain instructions one at a time. Run to the end both ways, a program must leave
// the same machine: heap cells, stack, pc, collector reports, and the same message and pc when it
// stops on an error.
#include "tests/runtime/machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace zelk::test;

namespace {

// The whole observable machine, as text: pc, sizes, stack entries and every heap cell in use.
std::string machineText() {
  std::string text = "pc " + std::to_string(pc) + " heapSize " + std::to_string(heapSize) +
                     " nextHeap " + std::to_string(nextHeap) + " lastUsed " +
                     std::to_string(lastUsed) + " stackBottom " + std::to_string(stackBottom) +
                     "\nstack";
  for (int j = 0; j < nextStack; ++j)
    (text += ' ') += std::to_string(stack[j]);
  text += "\nheap";
  for (int j = 0; j < nextHeap; ++j)
    (text += ' ') += std::to_string(heap[j]);
  return text + "\n";
}

// Sets the machine up with setup, runs it with eval or with step until pc is negative, and
// writes the machine to standard output.
Outcome runWith(const std::function<void()>& setup, bool threaded) {
  return runChild([&] {
    resetMachine();
    setup();
    if (threaded) {
      eval();
    } else {
      while (pc >= 0)
        step();
    }
    std::fputs(machineText().c_str(), stdout);
  });
}

void expectSameMachine(const std::function<void()>& setup) {
  Outcome threaded = runWith(setup, true);
  Outcome plain = runWith(setup, false);
  EXPECT_EQ(threaded.out, plain.out);
  EXPECT_EQ(threaded.err, plain.err);
  EXPECT_EQ(threaded.status, plain.status);
}

// The module of `nfib n = case n < 2 of True -> 1; False -> nfib (n - 1) + nfib (n - 2) + 1`,
// main = nfib k, as the compiler writes it: every fused sequence occurs in it.
void loadNfib(int k) {
  loadProgram({PUSHGLOBAL, 3,    EVAL,     END, NOP, PUSHINT,  2,        PUSH,    1,       EVAL,
               LT,         CASEJUMP, 2,    1,   14,  0,        6,        SPLIT,   0,       PUSHINT,
               1,          SLIDE,    0,    JUMP, 32, SPLIT,    0,        PUSHINT, 1,       PUSHINT,
               2,          PUSH,     2,    EVAL, SUB, PUSHGLOBAL, 0,     MKAP,    EVAL,    PUSHINT,
               1,          PUSH,     3,    EVAL, SUB, PUSHGLOBAL, 0,     MKAP,    EVAL,    ADD,
               ADD,        SLIDE,    0,    JUMP, 2,  UPDATE,   1,        POP,     1,       UNWIND,
               PUSHINT,    k,        PUSHGLOBAL, 0, MKAP,      UNWIND},
              {{1, 5}, {0, 60}});
}

} // namespace

TEST(ThreadedCode, RunsACompiledFunctionAsThePlainInstructionsDo) {
  // nfib 16 allocates enough to collect many times, at every kind of instruction.
  expectSameMachine([] { loadNfib(16); });
  Outcome run = runChild([] {
    resetMachine();
    loadNfib(16);
    eval();
    std::printf("%d", valueAt(stack[nextStack - 1]));
  });
  EXPECT_EQ(run.out, "3193");
  EXPECT_NE(run.err.find("gc: old heap"), std::string::npos);
}

TEST(ThreadedCode, FusedSequencesCollectWhereTheirInstructionsWould) {
  // PUSHGLOBAL g MKAP MKAP and PUSHGLOBAL g MKAP EVAL with the heap filled so that the first,
  // the second or no allocation of the sequence starts a collection.
  struct Case {
    int freeCells;
    bool evaluate;
  };
  const Case cases[] = {{0, false}, {3, false}, {4, false}, {6, false},
                        {0, true},  {2, true},  {3, true},  {6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freeCells << (c.evaluate ? " EVAL" : " MKAP"));
    expectSameMachine([&] {
      // global 0 at 20: f x = x, as compiled (PUSH 0 EVAL, SLIDE 0 JUMP to UPDATE 1 POP 1 UNWIND)
      loadProgram({PUSHINT, 7, PUSHINT, 8, PUSHGLOBAL, 0, MKAP, c.evaluate ? EVAL : MKAP, END},
                  {{c.evaluate ? 1 : 2, 20}});
      placeCode(20, {PUSH, 0, EVAL, SLIDE, 0, JUMP, 2, UPDATE, 1, POP, 1, UNWIND});
      int garbage = heapSize - nextHeap - 4 - c.freeCells;
      int filler = nidn(0, garbage); // the collector drops it
      for (int j = 3; j < garbage; ++j)
        heap[filler + j] = 0;
    });
  }
}

TEST(ThreadedCode, CaseJumpIntoSplitTakesTheFieldsOfTheTestedNode) {
  // The tested node is reached through an indirection and has two fields.
  expectSameMachine([] {
    int pair = con(tagPair, {nnum(1), nnum(2)});
    push(nind(pair));
    placeCode(0, {CASEJUMP, 2, tagCons, 9, tagPair, 6, SPLIT, 2, ADD, END, SPLIT, 0, END});
  });
}

TEST(ThreadedCode, StopsInAFusedSequenceWithThePlainMessageAndPc) {
  const std::initializer_list<int> programs[] = {
      {PUSHINT, 1, PUSH, 1, EVAL, END},                 // PUSH k EVAL beyond the frame
      {PUSHGLOBAL, 0, MKAP, END},                       // MKAP with only the global
      {PUSHGLOBAL, 0, MKAP, EVAL, END},                 // the same, before EVAL
      {PUSHINT, 1, PUSHINT, 2, UPDATE, 0, POP, 3, UNWIND}, // POP more than the frame
      {PUSHINT, 1, UPDATE, 1, POP, 0, UNWIND},          // UPDATE beyond the frame
      {SLIDE, 0, JUMP, 2, END},                         // SLIDE of an empty frame
      {PUSHINT, 1, SLIDE, 0, JUMP, -100},               // a jump out of the code
      {PUSH, maxStackSize - 3, EVAL, END},              // PUSH k EVAL near the stack's end
  };
  for (const auto& words : programs) {
    SCOPED_TRACE(testing::Message() << "program of " << words.size() << " words, "
                                    << *(words.begin() + 0));
    expectSameMachine([&] {
      loadProgram(words, {{0, 0}});
      if (*words.begin() == PUSH)
        nextStack = maxStackSize - 2;
    });
  }
}

TEST(ThreadedCode, ANewMachineTranslatesItsNewCode) {
  // The same addresses hold different code in two machines one after the other.
  Outcome run = runChild([] {
    resetMachine();
    loadProgram({PUSHINT, 1, PUSH, 0, EVAL, ADD, END});
    eval();
    std::printf("%d ", valueAt(stack[nextStack - 1]));
    resetMachine();
    loadProgram({PUSHINT, 5, PUSH, 0, PUSHINT, 3, SUB, END});
    eval();
    std::printf("%d", valueAt(stack[nextStack - 1]));
  });
  EXPECT_EQ(run.out, "2 -2");
  EXPECT_EQ(run.status, 0);
}

namespace {

// EVAL and PUSH k EVAL hand a value straight to the instruction after them; the tested program
// evaluates x (a number, or an application of the identity that has to be entered) with each
// form, then applies op to y and x, with the heap filled so that op's allocation collects or not.
enum class Form { eval, pushEval, evalPushEval };

void loadEvaluatingProgram(Form form, int op, bool unevaluated, int freeCells) {
  // global 0 at 40: f x = x, as compiled
  const int y = 3, x = op == DIV ? 14 : 5;
  switch (form) {
  case Form::eval: // y x -> y whnf(x)
    loadProgram({EVAL, op, END}, {{1, 40}});
    break;
  case Form::pushEval: // y x -> y x' with x' = whnf(x) on top: op takes x' and x
    loadProgram({PUSH, 0, EVAL, op, END}, {{1, 40}});
    break;
  case Form::evalPushEval: // y x -> y whnf(x), then the copy of y evaluated: op takes y' and x
    loadProgram({EVAL, PUSH, 1, EVAL, op, END}, {{1, 40}});
    break;
  }
  placeCode(40, {PUSH, 0, EVAL, SLIDE, 0, JUMP, 2, UPDATE, 1, POP, 1, UNWIND});
  push(nnum(y));
  push(unevaluated ? napp(0, nnum(x)) : nnum(x));
  int garbage = heapSize - nextHeap - freeCells;
  if (garbage >= 3) {
    int filler = nidn(0, garbage); // the collector drops it
    for (int j = 3; j < garbage; ++j)
      heap[filler + j] = 0;
  }
}

} // namespace

TEST(ThreadedCode, EvaluatedOperandsGoStraightIntoTheNextInstruction) {
  const int ops[] = {ADD, SUB, MULT, DIV, LE, GE, LT, GT, EQ};
  const Form forms[] = {Form::eval, Form::pushEval, Form::evalPushEval};
  for (int op : ops)
    for (Form form : forms)
      for (bool unevaluated : {false, true})
        for (int freeCells : {0, 2, 3, 12}) {
          SCOPED_TRACE(testing::Message() << "op " << op << " form " << static_cast<int>(form)
                                          << (unevaluated ? " application" : " number")
                                          << " free " << freeCells);
          expectSameMachine([&] { loadEvaluatingProgram(form, op, unevaluated, freeCells); });
        }
}

TEST(ThreadedCode, EvaluatedScrutineeGoesStraightIntoTheCaseJump) {
  // EVAL CASEJUMP and PUSH 0 EVAL CASEJUMP on a Pair reached through an indirection, and on an
  // application that yields it.
  for (bool push : {false, true})
    for (bool unevaluated : {false, true}) {
      SCOPED_TRACE(testing::Message() << (push ? "PUSH 0 EVAL" : "EVAL")
                                      << (unevaluated ? " application" : " value"));
      expectSameMachine([&] {
        loadProgram({PUSH, 0, EVAL, CASEJUMP, 2, tagCons, 11, tagPair, 8, SPLIT, 2, ADD, END,
                     SPLIT, 0, END},
                    {{1, 40}});
        if (!push)
          placeCode(0, {NOP, NOP, EVAL});
        placeCode(40, {PUSH, 0, EVAL, SLIDE, 0, JUMP, 2, UPDATE, 1, POP, 1, UNWIND});
        int pair = nind(con(tagPair, {nnum(1), nnum(2)}));
        ::push(unevaluated ? napp(0, pair) : pair);
      });
    }
}

TEST(ThreadedCode, StopsAfterAnEvaluatedOperandWithThePlainMessageAndPc) {
  const std::initializer_list<int> programs[] = {
      {PUSHINT, 1, EVAL, ADD, END},                  // ADD of a frame of one entry
      {PUSHINT, 0, PUSHINT, 1, PUSH, 1, EVAL, DIV, END}, // 1 / 0
      {PUSHINT, 1, PUSH, 2, EVAL, SUB, END},         // PUSH beyond the frame
      {EVAL, PUSH, 0, EVAL, LT, END},                // EVAL of an empty frame
      {PUSHINT, 1, PUSHINT, 2, EVAL, PUSH, 3, EVAL, GT, END}, // its PUSH beyond the frame
      {PUSHINT, 4, EVAL, CASEJUMP, 1, tagNil, 3, END}, // no alternative for the tag of 4
      {PUSHINT, 1, PUSHINT, 2, SLIDE, 3, JUMP, 2, UPDATE, 0, POP, 0, UNWIND}, // SLIDE too far
      {PUSHINT, 1, PUSHINT, 2, SLIDE, 1, JUMP, 2, UPDATE, 1, POP, 0, UNWIND}, // then UPDATE
  };
  for (const auto& words : programs) {
    SCOPED_TRACE(testing::Message() << "program of " << words.size() << " words");
    expectSameMachine([&] { loadProgram(words, {{0, 0}}); });
  }
}
