// The interpreter's orderly stops: opcodes it does not execute, division, and stack bounds in
// every instruction that pushes or pops. Each ends the run with a message and exit status 1.
#include "tests/runtime/machine.h"

#include <climits>
#include <gtest/gtest.h>
#include <pthread.h>

using namespace zelk::test;

namespace {

const char* const underflowAt = "Error: stack underflow: the current frame holds fewer entries "
                                "than needed, at pc: ";
const char* const overflow =
    "Error: stack overflow: the machine stack holds at most 100000 entries\n";

} // namespace

TEST(Opcodes, UnknownAndReservedOpcodesStop) {
  struct Case {
    int opcode;
    std::string err;
  };
  const Case cases[] = {
      {10, "Error: unknown opcode 10 at pc: 2\n"},
      {33, "Error: unknown opcode 33 at pc: 2\n"},
      {-1, "Error: unknown opcode -1 at pc: 2\n"},
      {1 << 30, "Error: unknown opcode 1073741824 at pc: 2\n"},
      {PRINTSTRING, "Error: opcode 8 (PRINTSTRING) is reserved and not executed, at pc: 2\n"},
      {OUTPUT, "Error: opcode 9 (OUTPUT) is reserved and not executed, at pc: 2\n"},
      {JAVACALL, "Error: opcode 12 (JAVACALL) is reserved and not executed, at pc: 2\n"},
      {STATICJAVACALL,
       "Error: opcode 30 (STATICJAVACALL) is reserved and not executed, at pc: 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    Outcome run = runProgram({PUSHINT, 1, c.opcode, END});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Division, ByZeroAndTheOverflowingQuotientStop) {
  struct Case {
    int top;
    int below;
    std::string err;
  };
  const Case cases[] = {
      {7, 0, "Error: division by zero at pc: 4\n"},
      {0, 0, "Error: division by zero at pc: 4\n"},
      {INT_MIN, -1, "Error: division overflow: -2147483648 / -1 at pc: 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome run = runProgram({PUSHINT, c.below, PUSHINT, c.top, DIV, PRINT, END});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(StackBounds, InstructionsThatTakeMoreThanTheFrameHoldsStop) {
  // Each program has one entry (a Num) in its frame when the instruction at 2 runs; for the
  // frame cases the enclosing frame below holds three more, which must not count.
  struct Case {
    const char* name;
    std::initializer_list<int> instruction;
  };
  const Case cases[] = {
      {"POP 2", {POP, 2}},
      {"POP -1", {POP, -1}},
      {"PUSH 1", {PUSH, 1}},
      {"PUSH -1", {PUSH, -1}},
      {"SLIDE 1", {SLIDE, 1}},
      {"SLIDE -2", {SLIDE, -2}},
      {"UPDATE 0", {UPDATE, 0}},
      {"UPDATE -1", {UPDATE, -1}},
      {"MKAP", {MKAP}},
      {"ADD", {ADD}},
      {"DIV", {DIV}},
      {"EQ", {EQ}},
      {"PACK 3 2", {PACK, 3, 2}},
      {"PACK 3 -1", {PACK, 3, -1}},
      {"SPLIT -1", {SPLIT, -1}},
      {"POP 1, EVAL", {POP, 1, EVAL}},
      {"POP 1, PRINT", {POP, 1, PRINT}},
      {"POP 1, CASEJUMP", {POP, 1, CASEJUMP, 0}},
      {"POP 1, SPLIT 0", {POP, 1, SPLIT, 0}},
      {"POP 1, UNWIND", {POP, 1, UNWIND}},
  };
  for (const Case& c : cases) {
    for (bool inner : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (inner ? " in an inner frame" : ""));
      Outcome run = runChild([&] {
        resetMachine();
        if (inner) {
          for (int k = 0; k < 3; ++k)
            push(nnum(k));
          dump();
        }
        placeCode(0, {PUSHINT, 1});
        placeCode(2, c.instruction);
        eval();
      });
      int at = c.instruction.size() > 2 && *c.instruction.begin() == POP ? 4 : 2;
      EXPECT_EQ(run.err, underflowAt + std::to_string(at) + "\n");
      EXPECT_EQ(run.status, 1);
    }
  }
}

TEST(StackBounds, GrowthPastTheStackStopsInEveryWayItHappens) {
  struct Case {
    const char* name;
    void (*prepare)();
  };
  const Case cases[] = {
      {"PUSH in a loop",
       [] {
         placeCode(0, {PUSHINT, 1, PUSH, 0, JUMP, -2});
       }},
      {"PUSHGLOBAL in a loop",
       [] {
         loadProgram({PUSHGLOBAL, 0, JUMP, -2}, {{0, 0}});
       }},
      {"PUSHINT in a loop",
       [] {
         placeCode(0, {PUSHINT, 1, JUMP, -2});
       }},
      {"PUSHCHAR in a loop",
       [] {
         placeCode(0, {PUSHCHAR, 1, JUMP, -2});
       }},
      {"PACK of no fields in a loop",
       [] {
         placeCode(0, {PACK, 2, 0, JUMP, -3});
       }},
      {"SPLIT of many fields",
       [] {
         static int fields[3];
         push(ncon(tagPair, 3, fields));
         while (nextStack < maxStackSize - 1)
           push(0);
         placeCode(0, {PUSH, maxStackSize - 2, SPLIT, 3});
       }},
      {"EVAL with two free entries",
       [] {
         push(nnum(1));
         while (nextStack < maxStackSize - 2)
           push(0);
         placeCode(0, {PUSH, maxStackSize - 3, EVAL});
       }},
      {"a long spine while unwinding",
       [] {
         // App(App(...App(g, x)..., x), x), 120000 deep, for a g of arity 1.
         nglb(1, 50);
         check(3 * 120000 + 2);
         int x = nnum(0);
         int spine = 0;
         for (int k = 0; k < 120000; ++k)
           spine = napp(spine, x);
         push(spine);
         placeCode(0, {EVAL});
       }},
      {"deep recursion through EVAL",
       [] {
         // f x = f x + 1: every call opens a frame for its EVAL.
         loadProgram({PUSHINT, 0, PUSHGLOBAL, 0, MKAP, EVAL, END,
                      // f, at 7
                      PUSHINT, 1, PUSH, 1, PUSHGLOBAL, 0, MKAP, EVAL, ADD, UPDATE, 1, POP, 1,
                      UNWIND},
                     {{1, 7}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runChild([&] {
      resetMachine();
      c.prepare();
      eval();
    });
    EXPECT_TRUE(run.err.ends_with(overflow)) << run.err.substr(0, 200);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(StackBounds, FullStackIsStillUsable) {
  // PUSH into the very last entry succeeds; EVAL of a value with exactly three free entries too.
  resetMachine();
  push(nnum(6));
  while (nextStack < maxStackSize - 3)
    push(0);
  placeCode(0, {PUSH, maxStackSize - 4, EVAL, PUSH, 0, PUSH, 0, END});
  eval();
  EXPECT_EQ(nextStack, maxStackSize);
  EXPECT_EQ(valueAt(stack[maxStackSize - 1]), 6);
}

TEST(StackBounds, NestedCCallsStopBeforeEitherStackRunsOut) {
  // A C function whose wrapper evaluates its own application again: every level takes a dump
  // frame on the machine stack and a few native frames. With a large native stack the machine
  // stack runs out first; with a small one the native guard stops the run first.
  static CWrapper wrappers[1] = {[] {
    push(stack[nextStack - 2]); // the root of the wrapper's own application
    whnf();
  }};
  struct Case {
    std::size_t nativeStack;
    const char* err;
  };
  const Case cases[] = {
      {std::size_t(1) << 30, overflow},
      {std::size_t(1) << 20,
       "Error: evaluation nested too deeply: C calls within C calls exhaust the native stack\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nativeStack);
    Outcome run = runChild([&] {
      resetMachine();
      cWrappers = wrappers;
      cWrapperCount = 1;
      loadProgram({PUSHINT, 0, PUSHGLOBAL, 0, MKAP, EVAL, END, CCALL, 0, UNWIND}, {{1, 7}});
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      pthread_attr_setstacksize(&attributes, c.nativeStack);
      pthread_t thread;
      pthread_create(
          &thread, &attributes,
          [](void*) -> void* {
            eval();
            return nullptr;
          },
          nullptr);
      pthread_join(thread, nullptr);
    });
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
  }
}
