// Unwinding, evaluation to weak head normal form (EVAL and the nested whnf) and printing.
#include "tests/runtime/machine.h"

#include <gtest/gtest.h>

using namespace zelk::test;

namespace {

// Copies from index 0 and not from stackBottom, so entries below the current frame are compared
// too; the last element is the top.
std::vector<int> rawStack() {
  return std::vector<int>(stack, stack + nextStack);
}

// inc x = x + 1; pick c = case c of Red -> 0; Green -> inc 41; main = pick Green.
const std::initializer_list<int> pickProgram = {
    PUSHGLOBAL, 6, EVAL, PRINT, END,
    // inc, at 5
    PUSHINT, 1, PUSH, 1, EVAL, ADD, UPDATE, 1, POP, 1, UNWIND,
    // pick, at 16
    PUSH, 0, EVAL, CASEJUMP, 2, tagGreen, 14, tagRed, 6, SPLIT, 0, PUSHINT, 0, SLIDE, 0, JUMP, 13,
    SPLIT, 0, PUSHINT, 41, PUSHGLOBAL, 0, MKAP, SLIDE, 0, JUMP, 2, UPDATE, 1, POP, 1, UNWIND,
    // main, at 49
    PACK, tagGreen, 0, PUSHGLOBAL, 3, MKAP, UNWIND};
// Each pair is arity and code address. A global takes three heap cells, so inc, pick and main are
// nodes 0, 3 and 6, the numbers PUSHGLOBAL takes. Jump offsets in the code count from the opcode
// itself: the CASEJUMP at 19 with 14 reaches the SPLIT at 33, and the JUMP at 31 with 13 reaches
// the UPDATE at 44.
const std::vector<std::pair<int, int>> pickGlobals = {{1, 5}, {1, 16}, {0, 49}};

} // namespace

// The indirections at the root and in function position are both passed over. The first argument x
// ends on top, where entered code reads it with PUSH 0, and outer stays below the arguments as the
// node to update.
TEST(Unwind, EntersAGlobalOfArityTwo) {
  resetMachine();
  int g = nglb(2, 100);
  int x = nnum(1);
  int y = nnum(2);
  int inner = napp(g, x);
  int outer = napp(nind(inner), y);
  push(nind(outer));
  placeCode(0, {UNWIND});
  step();
  EXPECT_EQ(pc, 100);
  EXPECT_EQ(rawStack(), (std::vector<int>{outer, y, x})); // resolved root, arguments as stored
}

TEST(Unwind, OverAppliedGlobalTakesOnlyItsArguments) {
  resetMachine();
  int g = nglb(1, 100);
  int x = nnum(1);
  int y = nnum(2);
  int inner = napp(g, x);
  int outer = napp(inner, y);
  push(outer);
  placeCode(0, {UNWIND});
  step();
  EXPECT_EQ(pc, 100);
  // g takes one argument, so inner is the application to be replaced by its result and lies just
  // under x. outer stays below it, and unwinding goes on from there with y once the result is
  // known.
  EXPECT_EQ(rawStack(), (std::vector<int>{outer, inner, x}));
}

TEST(Unwind, ArityZeroLeavesTheFrameAsItIs) {
  resetMachine();
  int g = nglb(0, 100);
  push(nnum(5));
  dump();
  push(g);
  placeCode(0, {UNWIND});
  step();
  EXPECT_EQ(pc, 100);
  // g itself has been taken off, unlike the root of an application, so code of arity zero starts
  // with no node to update. The 5 is not counted because it lies below the frame that dump opened.
  EXPECT_EQ(stackSize(), 0);
}

TEST(Unwind, ValueReturnsToTheEnclosingFrameAfterTheEval) {
  resetMachine();
  int below = nnum(1);
  int value = nnum(2);
  push(below);
  push(nind(value));
  placeCode(10, {EVAL});
  pc = 10;
  step();
  EXPECT_EQ(pc, 11);
  EXPECT_EQ(stackBottom, 0);
  EXPECT_EQ(rawStack(), (std::vector<int>{below, value}));
}

TEST(Unwind, WholeProgramUpdatesAndPrints) {
  Outcome run = runProgram(pickProgram, pickGlobals);
  EXPECT_EQ(run.out, "42");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// g returns a function while one argument is still waiting. It overwrites g 0 with an indirection
// to inc, and its final UNWIND then finds inc under the outer application, which supplies 5 and
// gives 6.
TEST(Unwind, OverApplicationContinuesWithTheResult) {
  // g x = inc; main = g 0 5, which is inc 5.
  Outcome run = runProgram({PUSHGLOBAL, 6, EVAL, PRINT, END,
                            // inc, at 5
                            PUSHINT, 1, PUSH, 1, EVAL, ADD, UPDATE, 1, POP, 1, UNWIND,
                            // g, at 16
                            PUSHGLOBAL, 0, UPDATE, 1, POP, 1, UNWIND,
                            // main, at 23
                            PUSHINT, 5, PUSHINT, 0, PUSHGLOBAL, 3, MKAP, MKAP, UNWIND},
                           {{1, 5}, {1, 16}, {0, 23}});
  EXPECT_EQ(run.out, "6");
  EXPECT_EQ(run.status, 0);
}

TEST(Unwind, UpdatedRedexIsNotEvaluatedAgain) {
  resetMachine();
  loadProgram(pickProgram, pickGlobals);
  int app = napp(0, nnum(41)); // inc 41
  push(app);
  push(app);
  pc = 1000;
  whnf();
  EXPECT_EQ(pc, 1000);
  EXPECT_EQ(valueAt(pop()), 42);
  EXPECT_EQ(heap[app], 8); // overwritten by an Idn to the result
  int result = getAddress(app);
  whnf();
  // Node addresses are compared, not numbers: the second push of app leads to the very node that
  // the first evaluation made.
  EXPECT_EQ(pop(), result);
}

TEST(Unwind, ConstantsAreEvaluatedAtEveryUse) {
  // c = a C call that counts; main = c + c. The global c is never overwritten.
  static int calls;
  static CWrapper wrappers[1];
  // The sum tells how often c ran: two runs yield 10 and 20, which make 30, while one shared
  // result would make 20. calls is static because a lambda stored as a function pointer cannot
  // capture.
  wrappers[0] = [] { pushCInt(++calls * 10); };
  calls = 0;
  resetMachine();
  cWrappers = wrappers;
  cWrapperCount = 1;
  loadProgram({PUSHGLOBAL, 3, EVAL, END,
               // c, at 4
               CCALL, 0, UNWIND,
               // main, at 7
               PUSHGLOBAL, 0, EVAL, PUSHGLOBAL, 0, EVAL, ADD, UNWIND},
              {{0, 4}, {0, 7}});
  eval();
  EXPECT_EQ(valueAt(stack[0]), 30);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(std::vector<int>(heap, heap + 6), (std::vector<int>{6, 0, 4, 6, 0, 7}));
}

TEST(Unwind, PartialApplicationReturnsTheEvaluatedNode) {
  struct Case {
    const char* name;
    std::initializer_list<int> main;
    const char* out;
  };
  // The enclosing frame holds 9 and 8, printed after the result: nothing was taken from it.
  const Case cases[] = {
      {"add2 applied to one argument",
       {PUSHINT, 1, PUSHGLOBAL, 0, MKAP, UNWIND},
       "kann man nicht drucken 4\n89"},
      {"add2 itself", {PUSHGLOBAL, 0, UNWIND}, "kann man nicht drucken 6\n89"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runChild([&] {
      resetMachine();
      // add2 is node 0 with arity 2 and code address 11, where nothing is loaded: the program
      // fills 0 to 10 and main starts at 12. With fewer than two arguments its code must not be
      // entered.
      loadProgram({PUSHINT, 9, PUSHINT, 8, PUSHGLOBAL, 3, EVAL, PRINT, PRINT, PRINT, END},
                  {{2, 11}, {0, 12}});
      placeCode(12, c.main);
      eval();
    });
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Unwind, ValueOutsideAnyEvaluationStops) {
  struct Case {
    const char* name;
    std::initializer_list<int> code;
    const char* err;
  };
  // Each expected pc is the address of the UNWIND, the last word of its code. The loaded global
  // has arity 2, so one argument leaves it partial.
  const Case cases[] = {
      {"a value",
       {PUSHINT, 3, UNWIND},
       "Error: nothing to return to: a value was unwound outside any evaluation, at pc: 2\n"},
      {"a partial application",
       {PUSHINT, 3, PUSHGLOBAL, 0, MKAP, UNWIND},
       "Error: nothing to return to: a value was unwound outside any evaluation, at pc: 5\n"},
      {"an empty frame",
       {UNWIND},
       "Error: stack underflow: the current frame holds fewer entries than needed, at pc: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runChild([&] {
      resetMachine();
      loadProgram(c.code, {{2, 100}});
      eval();
    });
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Whnf, ValueIsReturnedWithoutRunningCode) {
  resetMachine();
  int num = nnum(4);
  int con = cons(num, nil());
  int chain = nind(nidn(nind(con), 5));
  placeCode(0, {999}); // an unknown opcode: executing anything would stop the run
  for (auto [node, expected] : {std::pair{num, num}, std::pair{chain, con}}) {
    push(17);
    push(node);
    pc = 0;
    whnf();
    EXPECT_EQ(pc, 0);
    EXPECT_EQ(stackBottom, 0);
    EXPECT_EQ(rawStack(), (std::vector<int>{17, expected}));
    nextStack = 0;
  }
}

TEST(Whnf, PartialApplicationIsItsOwnValue) {
  resetMachine();
  int add2 = nglb(2, 100);
  int app = napp(add2, nnum(1));
  push(app);
  whnf();
  EXPECT_EQ(rawStack(), (std::vector<int>{app}));
}

TEST(Whnf, NestsThroughCcallWrappers) {
  // f is a C function of one argument: its wrapper evaluates the argument with getInt, which
  // runs a nested interpreter loop; main = f (f 5) nests two levels.
  static CWrapper wrappers[1];
  wrappers[0] = [] {
    int depth = nextStack;
    int n = getInt();
    // getInt takes the argument off the stack. A check that fails in the child prints to standard
    // output, which makes run.out differ and so fails the test in the parent.
    EXPECT_EQ(nextStack, depth - 1);
    pushCInt(n + 1);
  };
  Outcome run = runChild([] {
    resetMachine();
    cWrappers = wrappers;
    cWrapperCount = 1;
    // The outer wrapper's getInt evaluates f 5, which runs the same wrapper again and yields 6;
    // the outer call then pushes 7.
    loadProgram({PUSHGLOBAL, 3, EVAL, PRINT, END,
                 // f, at 5
                 CCALL, 0, UNWIND,
                 // main, at 8
                 PUSHINT, 5, PUSHGLOBAL, 0, MKAP, PUSHGLOBAL, 0, MKAP, UNWIND},
                {{1, 5}, {0, 8}});
    eval();
    std::printf(" pc %i stack %i bottom %i", pc, nextStack, stackBottom);
  });
  EXPECT_EQ(run.out, "7 pc -1 stack 0 bottom 0");
  EXPECT_EQ(run.status, 0);
}

TEST(Print, WritesValues) {
  struct Case {
    const char* name;
    int (*build)();
    const char* out;
  };
  // With fields, the expected text stops after the first field and has no closing parenthesis; a
  // constructor without fields is closed at once.
  const Case cases[] = {
      {"negative Num", [] { return nnum(-5); }, "-5"},
      {"Num through an Ind", [] { return nind(nnum(31)); }, "31"},
      {"Chr", [] { return nchr('x'); }, "x"},
      {"Chr of byte 233", [] { return nchr(0xE9); }, "\xE9"},
      {"True", [] { return con(tagTrue, {}); }, "(True)"},
      {"Nil", [] { return nil(); }, "(Nil)"},
      {"a string", [] { return makeString("ab"); }, "(Cons a"},
      {"a Pair",
       [] {
         return con(tagPair, {nnum(1), nnum(2)});
       },
       "(Pair 1"},
      {"nested first fields",
       [] {
         return con(tagPair, {con(tagPair, {nnum(1), nnum(2)}), nnum(3)});
       },
       "(Pair (Pair 1"},
      {"an App", [] { return napp(0, 0); }, "kann man nicht drucken 4\n"},
      {"a Glb", [] { return nglb(1, 5); }, "kann man nicht drucken 6\n"},
      {"kind 0",
       [] {
         int a = nnum(0);
         heap[a] = 0;
         return a;
       },
       "kann man nicht drucken 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runChild([&] {
      resetMachine();
      push(c.build());
      print();
      std::printf("|%i", nextStack);
    });
    // The bar marks where print stopped writing, and the 0 shows that it took its operand off the
    // stack.
    EXPECT_EQ(run.out, std::string(c.out) + "|0");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(Print, EvaluatesTheFirstFieldAfterWritingTheBlank) {
  // The head of the list is a constant whose C call writes "!" and yields 'q'.
  static CWrapper wrappers[1];
  wrappers[0] = [] {
    std::printf("!");
    pushCChr('q');
  };
  Outcome run = runChild([] {
    resetMachine();
    cWrappers = wrappers;
    cWrapperCount = 1;
    // The constant becomes node 0 with its code at 10, and the cons below takes that node as its
    // head.
    loadProgram({}, {{0, 10}});
    placeCode(10, {CCALL, 0, UNWIND});
    push(cons(0, nil()));
    print();
  });
  EXPECT_EQ(run.out, "(Cons !q");
  EXPECT_EQ(run.status, 0);
}
