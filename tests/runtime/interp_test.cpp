// The instructions one by one, on hand-written code: stack layouts, operands, jumps, arithmetic.
#include "tests/runtime/machine.h"

#include <climits>
#include <gtest/gtest.h>

using namespace zelk::test;

namespace {

// Resets the machine, places words at address 0 and executes them up to END.
void execute(std::initializer_list<int> words) {
  // The reset has to come first: it zeroes the code array and the stack, so words loaded before it
  // would be lost.
  resetMachine();
  loadProgram(words);
  eval();
}

// Copies the entries bottom first, as the bare heap indices the stack holds. Tests can therefore
// tell an indirection from the node it leads to, which valueAt and kindAt hide by resolving.
std::vector<int> rawStack() {
  return std::vector<int>(stack, stack + nextStack);
}

} // namespace

// The single step shows NOP moving pc by one word and leaving the stack alone. POP 2 then removes
// 3 and 2, and END leaves pc at -1, the negative value that marks a finished run.
TEST(Instructions, NopPopAndEnd) {
  resetMachine();
  loadProgram({NOP, PUSHINT, 1, PUSHINT, 2, PUSHINT, 3, POP, 2, END});
  step();
  EXPECT_EQ(pc, 1);
  EXPECT_EQ(nextStack, 0);
  eval();
  EXPECT_EQ(pc, -1);
  ASSERT_EQ(nextStack, 1);
  EXPECT_EQ(valueAt(stack[0]), 1);
}

TEST(Instructions, JumpCountsFromItsOwnAddress) {
  // 0: JUMP 4 skips the PUSHINT 1 at 2; 6: JUMP 2 reaches the END at 8.
  execute({JUMP, 4, PUSHINT, 1, PUSHINT, 2, JUMP, 2, END});
  ASSERT_EQ(nextStack, 1);
  EXPECT_EQ(valueAt(stack[0]), 2);
}

// PUSH 1 copies n above the literal, so SUB takes n as its top operand and gives n - 1; SLIDE 1
// then drops the old n. Each round thus returns to address 2 with one entry: 3, 2, 1, 0. The two
// zeros at 24 and 25 are never executed and only move the last SPLIT to 26, the target of 7 + 19.
TEST(Instructions, JumpBackwardsLoops) {
  // Counts down from 3 with a backward jump: CASEJUMP on n = 0, n - 1 otherwise.
  //  0 PUSHINT 3
  //  2 PUSHINT 0, 4 PUSH 1, 6 EQ, 7 CASEJUMP 2 (0 -> +19 = 26) (1 -> +6 = 13)
  // 13 SPLIT 0, 15 PUSHINT 1, 17 PUSH 1, 19 SUB, 20 SLIDE 1, 22 JUMP -20 (to 2)
  // 26 SPLIT 0, 28 END
  execute({PUSHINT, 3, PUSHINT, 0, PUSH, 1,     EQ, CASEJUMP, 2,   0, 19, 1,     6, SPLIT, 0,
           PUSHINT, 1, PUSH,    1, SUB,  SLIDE, 1,  JUMP,     -20, 0, 0,  SPLIT, 0, END});
  ASSERT_EQ(nextStack, 1);
  EXPECT_EQ(valueAt(stack[0]), 0);
}

// The operand counts down from the top, with 0 as the top itself. PUSH 1 on [ind, num] therefore
// copies ind, and after that ind is the top that PUSH 0 copies. Pushing num instead would mean the
// indirection had been followed.
TEST(Instructions, PushCopiesTheEntryUnresolved) {
  resetMachine();
  int num = nnum(5);
  int ind = nind(num);
  push(ind);
  push(num);
  placeCode(0, {PUSH, 1, PUSH, 0});
  step();
  EXPECT_EQ(rawStack(), (std::vector<int>{ind, num, ind}));
  step();
  EXPECT_EQ(rawStack(), (std::vector<int>{ind, num, ind, ind}));
  EXPECT_EQ(pc, 4);
}

// The operand is a heap index, not a position in the list of globals. Global nodes take three
// cells each and are the first on a fresh heap, so the third one starts at 6.
TEST(Instructions, PushGlobalPushesItsOperand) {
  resetMachine();
  loadProgram({PUSHGLOBAL, 6, END}, {{0, 3}, {1, 3}, {2, 3}});
  eval();
  EXPECT_EQ(rawStack(), (std::vector<int>{6}));
}

TEST(Instructions, PushIntAndPushChar) {
  execute({PUSHINT, -12, PUSHCHAR, 233, PUSHCHAR, 'A', PUSHINT, INT_MIN, END});
  ASSERT_EQ(nextStack, 4);
  EXPECT_EQ(kindAt(stack[0]), 1);
  EXPECT_EQ(valueAt(stack[0]), -12);
  EXPECT_EQ(kindAt(stack[1]), 2);
  // 233 does not fit a signed char, so the cell holds 233 - 256 = -23.
  EXPECT_EQ(valueAt(stack[1]), -23);
  EXPECT_EQ(valueAt(stack[2]), 65);
  EXPECT_EQ(valueAt(stack[3]), INT_MIN);
  // No globals were loaded, so the heap holds just four nodes of two cells each.
  EXPECT_EQ(nextHeap, 8);
}

// MKAP takes the function from the top and the argument from below it, hence the order of the
// pushes. The new App (kind 4) must hold f and a themselves, not fInd and aIdn, so later readers
// of the node skip the indirections.
TEST(Instructions, MkapResolvesFunctionAndArgument) {
  resetMachine();
  int f = nglb(1, 5);
  int a = nnum(1);
  int fInd = nind(f);
  int aIdn = nidn(a, 3);
  push(aIdn);
  push(fInd);
  placeCode(0, {MKAP});
  step();
  ASSERT_EQ(nextStack, 1);
  int app = stack[0];
  EXPECT_EQ(heap[app], 4);
  EXPECT_EQ(heap[app + 1], f);
  EXPECT_EQ(heap[app + 2], a);
  EXPECT_EQ(pc, 1);
}

// The entries are plain numbers instead of nodes, as only positions matter here. SLIDE 2 keeps 13
// and drops the two entries below it, 12 and 11; SLIDE 0 drops nothing.
TEST(Instructions, SlideKeepsTheTop) {
  resetMachine();
  for (int v : {10, 11, 12, 13})
    push(v);
  placeCode(0, {SLIDE, 2, SLIDE, 0});
  step();
  EXPECT_EQ(rawStack(), (std::vector<int>{10, 13}));
  step();
  EXPECT_EQ(rawStack(), (std::vector<int>{10, 13}));
  EXPECT_EQ(pc, 4);
}

// UPDATE first takes the result off the stack and then counts its operand from the new top: with
// [root, arg] left, 1 means root. The node is overwritten in place and must keep its size, so that
// the node after it still starts where it did. Two cells hold just an Ind (kind 3); nodes of three
// or more become an Idn (kind 8), which records its size.
TEST(Instructions, UpdateWritesAnIndirectionOfTheNodesSize) {
  struct Case {
    const char* name;
    // A function instead of an index, because the node has to be built after resetMachine has
    // replaced the heap for its case.
    int (*makeNode)();
    int kind;
    int size;
  };
  const Case cases[] = {
      {"App becomes Idn of 3", [] { return napp(0, 0); }, 8, 3},
      {"Num becomes Ind", [] { return nnum(9); }, 3, 2},
      {"Cons becomes Idn of 5", [] { return cons(0, 0); }, 8, 5},
      {"Nil becomes Idn of 3", [] { return nil(); }, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetMachine();
    int root = c.makeNode();
    int arg = nnum(1);
    int result = nnum(42);
    push(root);
    push(arg);
    push(nind(result)); // r is resolved before it is stored
    placeCode(0, {UPDATE, 1});
    step();
    EXPECT_EQ(rawStack(), (std::vector<int>{root, arg}));
    EXPECT_EQ(heap[root], c.kind);
    EXPECT_EQ(heap[root + 1], result);
    EXPECT_EQ(getSize(root), c.size);
    EXPECT_EQ(getAddress(root), result);
  }
}

// After the result is popped, operand 0 names ind. The indirection itself is redirected from app
// to result, unlike in MKAP, where operands are resolved first.
TEST(Instructions, UpdateUsesTheEntryUnresolved) {
  resetMachine();
  int app = napp(0, 0);
  int ind = nind(app);
  int result = nnum(3);
  push(ind);
  push(result);
  placeCode(0, {UPDATE, 0});
  step();
  EXPECT_EQ(heap[ind], 3);
  EXPECT_EQ(heap[ind + 1], result);
  EXPECT_EQ(heap[app], 4); // the node behind the indirection is untouched
}

// A constructor node is laid out as kind 5, tag, field count, then the fields. With [t, h] on the
// stack, h is the top and becomes field 0, the head of the Cons. It is an indirection and is
// stored as such. PACK with a count of 0 takes nothing from the stack and adds a node of three
// cells.
TEST(Instructions, PackTakesTheTopAsFieldZero) {
  resetMachine();
  int t = nnum(2);
  int h = nind(nnum(1));
  push(t);
  push(h);
  placeCode(0, {PACK, tagCons, 2, PACK, tagFalse, 0});
  step();
  ASSERT_EQ(nextStack, 1);
  int list = stack[0];
  EXPECT_EQ(std::vector<int>(heap + list, heap + list + 5),
            (std::vector<int>{5, tagCons, 2, h, t})); // fields as they stood
  step();
  ASSERT_EQ(nextStack, 2);
  EXPECT_EQ(std::vector<int>(heap + stack[1], heap + stack[1] + 3),
            (std::vector<int>{5, tagFalse, 0}));
  EXPECT_EQ(pc, 6);
}

// The inverse of PACK: the node is taken off and its fields are pushed from last to first, so
// field 0 ends on top. The indirection to the list is followed, but the one stored in the tail is
// pushed as it is, and the 7 below stays.
TEST(Instructions, SplitPushesFieldZeroLast) {
  resetMachine();
  int h = nnum(1);
  int t = nind(nil());
  int list = cons(h, t);
  push(7);
  push(nind(list));
  placeCode(0, {SPLIT, 2});
  step();
  EXPECT_EQ(rawStack(), (std::vector<int>{7, t, h})); // fields as stored
  // With no fields to push, SPLIT 0 amounts to dropping the top entry.
  resetMachine();
  push(nil());
  placeCode(0, {SPLIT, 0});
  step();
  EXPECT_EQ(nextStack, 0);
  EXPECT_EQ(pc, 2);
}

// Offsets count from the address of the CASEJUMP itself, not from the pair or the next
// instruction: 191 + 14 = 205, 191 + 6 = 197, and 191 - 100 = 91 for a backward jump. Of the two
// Cons pairs the first wins, giving 201 and not 211.
TEST(Instructions, CaseJumpTakesTheFirstPairWithTheTag) {
  struct Case {
    int tag;
    std::initializer_list<int> pairs;
    int expectedPc;
  };
  const Case cases[] = {
      {tagFalse, {2, tagFalse, 14, tagTrue, 6}, 205},
      {tagTrue, {2, tagFalse, 14, tagTrue, 6}, 197},
      {tagCons, {3, tagNil, 4, tagCons, 10, tagCons, 20}, 201},
      {tagRed, {1, tagRed, -100}, 91},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedPc);
    resetMachine();
    int value = con(c.tag, {});
    int ind = nind(value);
    push(ind);
    code[191] = CASEJUMP;
    placeCode(192, c.pairs);
    pc = 191;
    step();
    EXPECT_EQ(pc, c.expectedPc);
    EXPECT_EQ(rawStack(), (std::vector<int>{ind})); // the top stays, unresolved
  }
}

TEST(Instructions, CaseJumpWithoutAMatchStops) {
  struct Case {
    int tag;
    std::initializer_list<int> pairs;
    const char* err;
  };
  const Case cases[] = {
      {tagNil, {1, tagCons, 4}, "unmatched pattern 2 Nil at pc: 30"},
      {tagGreen, {0}, "unmatched pattern 6 Green at pc: 30"},
      {tagTrue, {2, tagFalse, 4, tagNil, 8}, "unmatched pattern 0 True at pc: 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The failed match ends the process, so each case runs in a child and the parent checks its
    // output and exit status.
    Outcome run = runChild([&] {
      resetMachine();
      push(con(c.tag, {}));
      code[30] = CASEJUMP;
      placeCode(31, c.pairs);
      pc = 30;
      eval();
    });
    EXPECT_EQ(run.err, c.err); // no newline on stderr: it goes to standard output
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.status, 1);
  }
}

// A module of a program whose types do not hold can reach a case with a number, a character
// or a function, whose value cell may equal a tag of the case (or none of the names' table).
TEST(Instructions, CaseJumpOnAValueThatIsNoConstructorStops) {
  struct Case {
    int (*value)();
    const char* err;
  };
  // Comparing the value cell alone would let the number 3 take the Cons pair and the function,
  // whose value cell is its arity 2, take the Nil pair. 12345 and 97 lie past the 16 entries of
  // the constructor table, so they must not be used to look up a name.
  const Case cases[] = {
      {[] { return nnum(tagCons); }, "unmatched pattern 3 <number> at pc: 30"},
      {[] { return nnum(12345); }, "unmatched pattern 12345 <number> at pc: 30"},
      {[] { return nchr('a'); }, "unmatched pattern 97 <character> at pc: 30"},
      {[] { return nglb(2, 0); }, "unmatched pattern 2 <function> at pc: 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome run = runChild([&] {
      resetMachine();
      push(nind(c.value()));
      code[30] = CASEJUMP;
      placeCode(31, {2, tagNil, 4, tagCons, 10});
      pc = 30;
      eval();
    });
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.status, 1);
  }
}

// The operand 1 is checked against the field count 0 of True, and the message gives both numbers
// and the address of the SPLIT.
TEST(Instructions, SplitOfMoreFieldsThanTheNodeHasStops) {
  Outcome run = runChild([] {
    resetMachine();
    push(con(tagTrue, {}));
    placeCode(0, {SPLIT, 1});
    eval();
  });
  EXPECT_EQ(run.err, "Error: the pattern's variables outnumber the fields of True (1 > 0) at pc: 0\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Instructions, ArithmeticWrapsAndDivisionTruncates) {
  struct Case {
    int op;
    int top;
    int below;
    int result;
  };
  // The top entry is the left operand: SUB with 7 on top of 3 gives 4. Results keep the low 32
  // bits: 65536 * 65536 is 2^32 and leaves 0, and 0x10001 squared is 0x100020001 and leaves
  // 0x20001. Division rounds toward zero, so -7 / 2 is -3, not -4.
  const Case cases[] = {
      {ADD, 3, 4, 7},
      {SUB, 7, 3, 4},
      {MULT, -6, 7, -42},
      {DIV, 7, 2, 3},
      {DIV, -7, 2, -3},
      {DIV, 7, -2, -3},
      {DIV, -7, -2, 3},
      {DIV, 1, 2, 0},
      {ADD, INT_MAX, 1, INT_MIN},
      {SUB, INT_MIN, 1, INT_MAX},
      {MULT, 65536, 65536, 0},
      {MULT, INT_MIN, -1, INT_MIN},
      {MULT, 0x10001, 0x10001, 0x20001},
      {DIV, INT_MIN, 1, INT_MIN},
      {DIV, INT_MAX, -1, -INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.top << " " << c.below);
    // The entry below is pushed first, so that c.top is on top when the operation runs.
    execute({PUSHINT, c.below, PUSHINT, c.top, c.op, END});
    ASSERT_EQ(nextStack, 1);
    EXPECT_EQ(kindAt(stack[0]), 1);
    EXPECT_EQ(valueAt(stack[0]), c.result);
  }
}

TEST(Instructions, ComparisonsPushTrueOrFalse) {
  struct Case {
    int op;
    int top;
    int below;
    int tag;
  };
  // As in arithmetic, the top is the left operand, so LT with 1 on top of 2 asks 1 < 2. The last
  // case catches a comparison done by subtraction: INT_MIN - INT_MAX wraps to 1, which would look
  // like "greater".
  const Case cases[] = {
      {LT, 1, 2, tagTrue},
      {LT, 2, 2, tagFalse},
      {LE, 2, 2, tagTrue},
      {LE, 3, 2, tagFalse},
      {GT, 3, 2, tagTrue},
      {GT, 2, 2, tagFalse},
      {GE, 2, 2, tagTrue},
      {GE, 1, 2, tagFalse},
      {EQ, 5, 5, tagTrue},
      {EQ, 5, -5, tagFalse},
      {LT, INT_MIN, INT_MAX, tagTrue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.top << " " << c.below);
    execute({PUSHINT, c.below, PUSHINT, c.top, c.op, END});
    ASSERT_EQ(nextStack, 1);
    int node = stack[0];
    EXPECT_EQ(std::vector<int>(heap + node, heap + node + 3), (std::vector<int>{5, c.tag, 0}));
  }
}

TEST(Instructions, OperandsAreCellOneOfAnyKind) {
  // EQ of a Chr 'a' and a Num 97 is True; arithmetic on characters gives a Num.
  execute({PUSHINT, 97, PUSHCHAR, 'a', EQ, PUSHINT, 1, PUSHCHAR, 'a', ADD, END});
  ASSERT_EQ(nextStack, 2);
  EXPECT_EQ(heap[stack[0] + 1], tagTrue);
  EXPECT_EQ(kindAt(stack[1]), 1);
  EXPECT_EQ(valueAt(stack[1]), 98);
}

// The second cell of an indirection is its target's index, so reading it as a value would still
// give a number, only a wrong one. The targets lie at 0 and 4, which would make the result 4 - 0 =
// 4 instead of 10 - 3 = 7.
TEST(Instructions, OperandsAreResolved) {
  resetMachine();
  push(nind(nnum(3)));
  push(nidn(nnum(10), 3));
  placeCode(0, {SUB, END});
  eval();
  EXPECT_EQ(valueAt(stack[0]), 7);
}

TEST(Instructions, GetRuntimeListsTheArgumentsWithoutTheProgramName) {
  struct Case {
    std::vector<std::string> commandLine;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {{"prog"}, {}},
      {{"prog", "a", "bc"}, {"a", "bc"}},
      {{"prog", "", "\xE9t\xE9"}, {"", "\xE9t\xE9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine.size());
    resetMachine();
    std::vector<char*> argv;
    for (const std::string& a : c.commandLine)
      argv.push_back(const_cast<char*>(a.c_str()));
    // The array has no closing null pointer, so the count alone tells where the arguments end. The
    // pointers lead into c.commandLine, which outlives the step.
    progArgsC = static_cast<int>(argv.size());
    progArgsV = argv.data();
    placeCode(0, {GETRUNTIME, END});
    step();
    EXPECT_EQ(pc, 1);
    ASSERT_EQ(nextStack, 1);
    std::vector<std::string> list;
    // Follows the list by hand: cell + 3 is the head and cell + 4 the tail. The tail is resolved
    // at each turn, since it may be an indirection, and the walk ends at the first node whose tag
    // is not Cons, which must be Nil.
    int cell = getAddress(stack[0]);
    for (; heap[cell + 1] == tagCons; cell = getAddress(heap[cell + 4]))
      list.push_back(readString(heap[cell + 3]));
    EXPECT_EQ(heap[cell + 1], tagNil);
    EXPECT_EQ(list, c.list);
  }
}

// At seven cells a character, two for the Chr and five for the Cons, the two arguments need about
// 42000 cells together. Reading both back shows that neither list was damaged while the heap grew
// past its first 9090 cells.
TEST(Instructions, GetRuntimeCollectsForLongArguments) {
  resetMachine();
  std::string longArgument(3000, 'x'); // 21030 cells: more than the first heap holds
  char* argv[] = {const_cast<char*>("prog"), longArgument.data(), longArgument.data()};
  progArgsC = 3;
  progArgsV = argv;
  placeCode(0, {GETRUNTIME, END});
  eval();
  ASSERT_EQ(nextStack, 1);
  int cell = getAddress(stack[0]);
  EXPECT_EQ(readString(heap[cell + 3]), longArgument);
  EXPECT_EQ(readString(heap[getAddress(heap[cell + 4]) + 3]), longArgument);
  EXPECT_GT(heapSize, 9090);
  EXPECT_TRUE(zelk::gm::heapIsWellFormed());
}

TEST(Instructions, AllocatingInstructionsCollectBeforeTakingTheirOperands) {
  // Every allocating instruction, run on a nearly full heap: the guard collects first, so the
  // operands are still stack roots and survive.
  struct Case {
    const char* name;
    std::initializer_list<int> code;
    int result;
  };
  // Each program ends with a number that valueAt can check. LT and MKAP leave no number, so SPLIT
  // 0 drops their node and a marker is pushed. For PACK, 3 is the top and becomes field 0; SPLIT
  // puts it back on top, and SUB gives 3 - 2 = 1.
  const Case cases[] = {
      {"ADD", {PUSHINT, 2, PUSHINT, 3, ADD, END}, 5},
      {"LT", {PUSHINT, 2, PUSHINT, 3, LT, SPLIT, 0, PUSHINT, 9, END}, 9},
      {"MKAP", {PUSHINT, 2, PUSHINT, 3, MKAP, SPLIT, 0, PUSHINT, 8, END}, 8},
      {"PACK", {PUSHINT, 2, PUSHINT, 3, PACK, tagPair, 2, SPLIT, 2, SUB, END}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetMachine();
    loadProgram(c.code);
    for (int k = 0; k < 2; ++k)
      step();                // the two operands
    // One free cell is less than the smallest node needs, so the very next allocation has to
    // collect. The live data is tiny, so the rest of the program then fits and the count rises by
    // exactly one.
    nextHeap = heapSize - 1; // the rest is garbage
    long long before = zelk::gm::collectionCount;
    eval();
    EXPECT_EQ(zelk::gm::collectionCount, before + 1);
    ASSERT_EQ(nextStack, 1);
    EXPECT_EQ(valueAt(stack[0]), c.result);
    EXPECT_TRUE(zelk::gm::heapIsWellFormed());
  }
}

// The operand of CCALL is an index into cWrappers. Wrapper 1 runs first, takes the 4 and pushes
// 40; wrapper 0 then pushes -1 above it. Reaching the second call and END shows that pc moves past
// both words of each CCALL.
TEST(Instructions, CcallCallsTheRegisteredWrapperAndContinuesAfterIt) {
  static CWrapper wrappers[2];
  wrappers[0] = [] { pushCInt(-1); };
  wrappers[1] = [] { pushCInt(getInt() * 10); };
  resetMachine();
  cWrappers = wrappers;
  cWrapperCount = 2;
  placeCode(0, {PUSHINT, 4, CCALL, 1, CCALL, 0, END});
  eval();
  ASSERT_EQ(nextStack, 2);
  EXPECT_EQ(valueAt(stack[0]), 40);
  EXPECT_EQ(valueAt(stack[1]), -1);
}

TEST(Instructions, CcallOutsideTheTableStops) {
  struct Case {
    int count;
    int operand;
    const char* err;
  };
  // Valid operands run from 0 to the count minus 1, so the cases try an empty table, the index
  // just past the end and a negative one. The two NOPs put the CCALL at 2, which shows that the
  // message names its own address.
  const Case cases[] = {
      {0, 0, "Error: CCALL of C wrapper 0, but the module has 0, at pc: 2\n"},
      {1, 1, "Error: CCALL of C wrapper 1, but the module has 1, at pc: 2\n"},
      {1, -1, "Error: CCALL of C wrapper -1, but the module has 1, at pc: 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome run = runChild([&] {
      static CWrapper wrappers[1] = {[] {}};
      resetMachine();
      if (c.count > 0)
        cWrappers = wrappers;
      cWrapperCount = c.count;
      loadProgram({NOP, NOP, CCALL, c.operand, END});
      eval();
    });
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
  }
}

// The divisor 0 is pushed first and lies below the 1, so DIV computes 1 / 0 at address 7.
TEST(Instructions, PrintingDoesNotFlush) {
  // A result printed before a fatal stop still reaches standard output: exit flushes it.
  Outcome run = runProgram({PUSHINT, 5, PRINT, PUSHINT, 0, PUSHINT, 1, DIV, END});
  EXPECT_EQ(run.out, "5");
  EXPECT_EQ(run.err, "Error: division by zero at pc: 7\n");
  EXPECT_EQ(run.status, 1);
}
