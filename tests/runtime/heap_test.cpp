// The node heap: layouts written by the allocators, bound checks, indirections, sizes, globals.
#include "tests/runtime/machine.h"

#include <climits>
#include <gtest/gtest.h>

using namespace zelk::test;

// Nodes are laid back to back from cell 0, so each expected index is the sum of the sizes before
// it: 2 + 2 + 2 + 3 = 9 for the Pair, then 5 more for the Glb at 14, 3 more for the Idn at 17, and
// its 5 cells end at 22.
TEST(Allocators, WriteTheNodeLayouts) {
  resetMachine();
  int num = nnum(-7);
  int chr = nchr('A');
  int ind = nind(num);
  int app = napp(num, chr);
  int fields[2] = {num, chr};
  int pair = ncon(tagPair, 2, fields);
  int glb = nglb(2, 117);
  int idn = nidn(app, 5);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(chr, 2);
  EXPECT_EQ(ind, 4);
  EXPECT_EQ(app, 6);
  EXPECT_EQ(pair, 9);
  EXPECT_EQ(glb, 14);
  EXPECT_EQ(idn, 17);
  EXPECT_EQ(nextHeap, 22);
  std::vector<int> cells(heap, heap + nextHeap);
  // Cells 20 and 21 are compared with themselves: they belong to the five-cell Idn, but their
  // contents are left open.
  EXPECT_EQ(cells, (std::vector<int>{1, -7, 2, 65, 3, 0,   4, 0, 2, 5,         4,
                                     2, 0,  2, 6,  2, 117, 8, 6, 5, cells[20], cells[21]}));
}

TEST(Allocators, ConWithoutFieldsTakesThreeCells) {
  resetMachine();
  int a = ncon(tagNil, 0, nullptr);
  EXPECT_EQ(nextHeap - a, 3);
  EXPECT_EQ(heap[a], 5);
  EXPECT_EQ(heap[a + 1], tagNil);
  EXPECT_EQ(heap[a + 2], 0);
}

TEST(Allocators, CharactersAreSignExtendedBytes) {
  struct Case {
    int input;
    int stored;
  };
  // Only the low byte counts, read as signed: 0xE9 is 233, stored as 233 - 256 = -23, and 0x141
  // keeps 0x41, which is 65.
  const Case cases[] = {{'A', 65},   {0xE9, -23}, {-23, -23}, {0x80, -128},
                        {0x7F, 127}, {0x141, 65}, {0, 0},     {0xFF, -1}};
  resetMachine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(heap[nchr(c.input) + 1], c.stored);
  }
}

TEST(Allocators, AllocationEndingAtTheLastCellSucceeds) {
  resetMachine();
  // Moving nextHeap by hand leaves cells below it that hold no nodes, which is harmless only while
  // no collection runs.
  nextHeap = heapSize - 2;
  EXPECT_EQ(nnum(1), heapSize - 2);
  EXPECT_EQ(nextHeap, heapSize);
  check(0); // no collection: nothing is asked for
  EXPECT_EQ(heapSize, 9090);
}

TEST(Allocators, OneCellTooManyStopsWithTheHeapMessage) {
  struct Case {
    // One cell fewer than the node needs, for example 4 for a Con with two fields, which takes 3 +
    // 2.
    int freeCells;
    // A lambda without captures converts to this pointer, so the allocation waits until the child
    // has set up its heap.
    int (*allocate)();
    const char* message;
  };
  const Case cases[] = {
      {1, [] { return nnum(1); }, "Error: Heap size exceeded in nnum neee 2 new cells\n"},
      {1, [] { return nchr(1); }, "Error: Heap size exceeded in nchr neee 2 new cells\n"},
      {1, [] { return nind(0); }, "Error: Heap size exceeded in nind neee 2 new cells\n"},
      {2, [] { return napp(0, 0); }, "Error: Heap size exceeded in napp neee 3 new cells\n"},
      {4, [] { return cons(0, 0); }, "Error: Heap size exceeded in ncon neee 5 new cells\n"},
      {2, [] { return nglb(0, 0); }, "Error: Heap size exceeded in nglb neee 3 new cells\n"},
      {4, [] { return nidn(0, 5); }, "Error: Heap size exceeded in nidn neee 5 new cells\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A refused allocation ends the process with status 1, so each case needs its own child.
    Outcome run = runChild([&] {
      resetMachine();
      nextHeap = heapSize - c.freeCells;
      c.allocate();
    });
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Allocators, CheckHeapBoundsNeverCollects) {
  Outcome run = runChild([] {
    resetMachine();
    // This leaves 9090 - 9000 = 90 cells: the request for 90 must pass silently, the one for 91
    // must stop, and err must hold no collection report.
    nextHeap = 9000;
    checkHeapBounds(90, "ok");
    checkHeapBounds(91, "here");
  });
  EXPECT_EQ(run.err, "Error: Heap size exceeded in here neee 91 new cells\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Allocators, ImpossibleSizesStopInsteadOfWritingPastTheReservation) {
  struct Case {
    int (*allocate)();
    const char* message;
  };
  // An Idn needs its kind, target and size cells, hence at least 3. A field count of INT_MAX plus
  // the 3 header cells would not fit in an int.
  const Case cases[] = {
      {[] { return nidn(0, 2); }, "Error: nidn: an Idn node takes 3 or more cells, not 2\n"},
      {[] { return ncon(0, -1, nullptr); }, "Error: ncon: impossible field count -1\n"},
      {[] { return ncon(0, INT_MAX, nullptr); },
       "Error: ncon: impossible field count 2147483647\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome run = runChild([&] {
      resetMachine();
      c.allocate();
    });
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(GetAddress, FollowsIndAndIdnChains) {
  resetMachine();
  int num = nnum(3);
  int idn = nidn(num, 3);
  int ind = nind(idn);
  EXPECT_EQ(getAddress(ind), num);
  EXPECT_EQ(getAddress(idn), num);
  EXPECT_EQ(getAddress(num), num);
  // An App is no indirection, so its own index comes back although both its fields name an Ind.
  int app = napp(ind, ind);
  EXPECT_EQ(getAddress(app), app);
}

TEST(GetSize, ComesFromTheKind) {
  resetMachine();
  int fields[2] = {0, 0};
  int cons2 = ncon(tagCons, 2, fields);
  struct Case {
    int index;
    int size;
  };
  const Case cases[] = {{nnum(1), 2},    {nchr(1), 2},        {nind(0), 2},
                        {napp(0, 0), 3}, {cons2, 5},          {ncon(tagNil, 0, nullptr), 3},
                        {nglb(1, 2), 3}, {nidn(cons2, 5), 5}, {nidn(cons2, 7), 7}};
  // An Idn carries its size in its third cell, which is why the same target gives 5 and 7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(getSize(c.index), c.size);
  }
  // Kinds without a size of their own count as 2 cells.
  for (int kind : {0, 7, 9, -3}) {
    SCOPED_TRACE(kind);
    int a = nnum(0);
    heap[a] = kind;
    EXPECT_EQ(getSize(a), 2);
  }
}

TEST(Globals, GlobalKLivesAtThreeK) {
  resetMachine();
  for (int k = 0; k < 311; ++k)
    EXPECT_EQ(nglb(k % 4, 5 + k), 3 * k);
  // 311 globals of 3 cells each end at 933, where the next node goes.
  EXPECT_EQ(nnum(0), 933);
}

// The globals come before any collection could make room: more than the first heap holds get
// a larger first heap, each still at 3k; a program that fits keeps the first heap's size.
TEST(Globals, MoreThanTheFirstHeapHoldsGetALargerFirstHeap) {
  resetMachine();
  // 3030 globals fill 3 * 3030 = 9090 cells exactly, so the heap grows only with the next one.
  for (int k = 0; k < 3030; ++k)
    nglb(k % 4, 5 + k);
  EXPECT_EQ(heapSize, 9090);
  for (int k = 3030; k < 10000; ++k)
    EXPECT_EQ(nglb(k % 4, 5 + k), 3 * k);
  EXPECT_GE(heapSize, 30000);
  EXPECT_EQ(lastUsed, heapSize);
  // Reading all of them back shows that the globals written before the growth kept their cells and
  // indices.
  for (int k = 0; k < 10000; ++k) {
    ASSERT_EQ(heap[3 * k], 6) << k; // Glb
    ASSERT_EQ(heap[3 * k + 1], k % 4) << k;
    ASSERT_EQ(heap[3 * k + 2], 5 + k) << k;
  }
  // Once anything else is there, the bound holds as for every allocator.
  Outcome run = runChild([] {
    resetMachine();
    nnum(1);
    // Starting from 2 used cells, the loop stops at 9088, leaving 2 free cells, one short of a
    // Glb.
    while (nextHeap + 3 <= heapSize)
      nnum(2);
    nglb(0, 5);
  });
  // Searching with rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.err.rfind("Error: Heap size exceeded in nglb", 0), 0u) << run.err;
  EXPECT_EQ(run.status, 1);
}

TEST(InitGM, AllocatesTheFirstHeapEmpty) {
  resetMachine();
  EXPECT_NE(heap, nullptr);
  EXPECT_EQ(heapSize, 9090);
  EXPECT_EQ(lastUsed, 9090);
  EXPECT_EQ(nextHeap, 0);
  heap[9089] = 1; // the whole array is there (the asan build checks the access)
}

TEST(InitGM, StopsWhenTheSystemHasNoMemory) {
  Outcome run = runChild([] {
    resetMachine();
    // The array from resetMachine is released here, before initGM sets up the heap anew.
    std::free(heap);
    heap = nullptr;
    zelk::gm::allocateCellArray = [](std::size_t) -> int* { return nullptr; };
    initGM();
  });
  EXPECT_EQ(run.err, "Error: cannot allocate the first heap of 9090 cells\n");
  EXPECT_EQ(run.status, 1);
}
