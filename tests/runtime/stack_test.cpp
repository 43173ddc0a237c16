// The stack and the dump: frames, and the orderly stops at both ends of the array and the frame.
#include "tests/runtime/machine.h"

#include <gtest/gtest.h>

using namespace zelk::test;

// Offsets count down from the top: with 10, 11, 12 and 13 pushed, peek(0) is 13 and peek(3) is 10.
// After the pop, popn(2) drops 12 and 11, and popn(0) is accepted even on the empty stack.
TEST(Stack, PushPopPeekAndPopn) {
  resetMachine();
  for (int v : {10, 11, 12, 13})
    push(v);
  EXPECT_EQ(peek(0), 13);
  EXPECT_EQ(peek(3), 10);
  EXPECT_EQ(nextStack, 4);
  EXPECT_EQ(pop(), 13);
  popn(2);
  EXPECT_EQ(stackSize(), 1);
  EXPECT_EQ(pop(), 10);
  popn(0);
  EXPECT_EQ(nextStack, 0);
}

TEST(Dump, OpensAndRestoresFrames) {
  resetMachine();
  for (int v = 0; v < 5; ++v)
    push(v);
  pc = 77;
  // dump saves two entries, first pc and then the old stackBottom, here 77 and 0 at indices 5 and
  // 6, and the new frame starts empty above them at 7.
  dump();
  EXPECT_EQ(stack[5], 77);
  EXPECT_EQ(stack[6], 0);
  EXPECT_EQ(nextStack, 7);
  EXPECT_EQ(stackBottom, 7);
  EXPECT_EQ(stackSize(), 0);
  push(40);
  push(41);
  pc = 99;
  dump();
  push(50);
  EXPECT_EQ(stackSize(), 1);
  EXPECT_EQ(stackBottom, 11);
  pc = 5;
  // restore discards what is left in the frame, here the 50 at index 11, takes both saved entries
  // back and leaves nextStack at 9, where it stood before the second dump.
  restore();
  EXPECT_EQ(pc, 99);
  EXPECT_EQ(nextStack, 9);
  EXPECT_EQ(stackBottom, 7);
  restore();
  EXPECT_EQ(pc, 77);
  EXPECT_EQ(nextStack, 5);
  EXPECT_EQ(stackBottom, 0);
}

TEST(Stack, GrowthPastItsEntriesStopsTheRun) {
  struct Case {
    const char* name;
    void (*fill)();
  };
  const Case cases[] = {
      {"push",
       [] {
         for (;;)
           push(1);
       }},
      {"dump",
       [] {
         for (;;)
           dump();
       }},
      {"dump with one entry free",
       [] {
         // This leaves one entry free, but dump needs two, so it must stop although the stack is
         // not yet full.
         while (nextStack < maxStackSize - 1)
           push(1);
         dump();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runChild([&] {
      resetMachine();
      c.fill();
    });
    EXPECT_EQ(run.err, "Error: stack overflow: the machine stack holds at most 100000 entries\n");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Stack, FullStackStillTakesItsLastEntry) {
  resetMachine();
  while (nextStack < maxStackSize)
    push(nextStack);
  EXPECT_EQ(peek(0), maxStackSize - 1);
  EXPECT_EQ(pop(), maxStackSize - 1);
}

TEST(Stack, TakingMoreThanTheFrameHoldsStopsTheRun) {
  struct Case {
    const char* name;
    void (*take)();
  };
  const Case cases[] = {
      {"pop of an empty stack", [] { pop(); }},
      {"pop below the frame",
       [] {
         push(1);
         dump();
         pop();
       }},
      {"popn past the frame",
       [] {
         // Five entries are on the stack at popn(2): 1, 2, the two saved by dump, and 3. Only 3
         // belongs to the frame, so the limit is stackBottom and not index 0.
         push(1);
         push(2);
         dump();
         push(3);
         popn(2);
       }},
      {"negative popn", [] { popn(-1); }},
      {"peek below the frame",
       [] {
         push(1);
         dump();
         push(2);
         peek(1);
       }},
      {"negative peek",
       [] {
         push(1);
         peek(-1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runChild([&] {
      resetMachine();
      pc = 42;
      c.take();
    });
    EXPECT_EQ(run.err, "Error: stack underflow: the current frame holds fewer entries than "
                       "needed, at pc: 42\n");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Dump, RestoreWithAnEmptyDumpStopsTheRun) {
  Outcome run = runChild([] {
    resetMachine();
    push(1);
    pc = 8;
    restore();
  });
  EXPECT_EQ(run.err, "Error: nothing to return to: the dump is empty, at pc: 8\n");
  EXPECT_EQ(run.status, 1);
}
