// The copying collector: its report, the sizing rule, roots, sharing, indirections, layout of the
// new heap, long lists, and the stops when memory or the cell count runs out.
#include "tests/runtime/machine.h"
#include "show.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pthread.h>
#include <utility>
#include <vector>

using namespace zelk::test;
using zelk::gm::heapIsWellFormed;

namespace {

// Replaces the heap by an array of `size` cells holding nothing and sets the sizing state.
void useHeap(int size, int used) {
  std::free(heap);
  heap = static_cast<int*>(std::malloc(static_cast<std::size_t>(size) * sizeof(int)));
  heapSize = size;
  lastUsed = used;
  nextHeap = 0;
}

} // namespace

TEST(Collector, ReportLineByteForByte) {
  Outcome run = runChild([] {
    resetMachine();
    push(nnum(1));
    nnum(2); // garbage
    push(cons(stack[0], nil()));
    gc(3);
  });
  EXPECT_EQ(run.err, "gc: old heap 12, cells 3, new size 45462,  AGSH new heap 10\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
}

TEST(Collector, SizingRule) {
  struct Case {
    int heapSize;
    int lastUsed;
    int cells;
    int newSize;
  };
  const Case cases[] = {
      {9090, 9090, 3, 45462},   // first collection: 4545 < 9090, so 5 * 9090 + 4 * 3
      {45462, 5000, 3, 45474},  // half the heap is 22731, not below 5000: plus 4 * 3
      {45462, 22731, 0, 45462}, // exactly half: keeps its size
      {45462, 22732, 0, 113660}, {101, 51, 1, 259}, // odd size: 101 / 2 = 50 < 51
      {100, 50, 10, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.heapSize << " " << c.lastUsed << " " << c.cells);
    resetMachine();
    useHeap(c.heapSize, c.lastUsed);
    gc(c.cells);
    EXPECT_EQ(heapSize, c.newSize);
    EXPECT_EQ(lastUsed, 0);
  }
}

TEST(Collector, SizingOverSeveralCollectionsUsesThePreviousLiveSize) {
  resetMachine();
  // 5000 live cells: 1000 Cons cells sharing one Nil and one Num head = 5000 + 3 + 2.
  int head = nnum(7);
  int list = nil();
  for (int k = 0; k < 999; ++k)
    list = cons(head, list);
  push(cons(head, list));
  ASSERT_EQ(nextHeap, 5005);
  gc(3);
  EXPECT_EQ(heapSize, 45462);
  EXPECT_EQ(lastUsed, 5005);
  gc(3);
  EXPECT_EQ(heapSize, 45474); // 22731 is not below 5005: keeps its size plus 12
  // Grow the live data to 30005 cells: the next collection still sizes by the previous 5005.
  list = stack[0];
  head = heap[getAddress(list) + 3];
  for (int k = 0; k < 5000; ++k)
    list = cons(head, list);
  stack[0] = list;
  gc(3);
  EXPECT_EQ(heapSize, 45486);
  EXPECT_EQ(lastUsed, 30005);
  gc(3);
  EXPECT_EQ(heapSize, 5 * 30005 + 12); // 22743 < 30005: five times the live data
  EXPECT_EQ(lastUsed, 30005);
  EXPECT_TRUE(heapIsWellFormed());
}

TEST(Collector, KeepsSharingAndOnlyWhatIsReachable) {
  resetMachine();
  int shared = nnum(5);
  nnum(6); // held in no root: garbage
  int app = napp(shared, shared);
  push(shared);
  push(app);
  push(shared);
  gc(0);
  EXPECT_EQ(nextHeap, 5); // one Num and one App
  EXPECT_EQ(stack[0], stack[2]);
  EXPECT_EQ(heap[stack[1] + 1], stack[0]);
  EXPECT_EQ(heap[stack[1] + 2], stack[0]);
  EXPECT_EQ(valueAt(stack[0]), 5);
}

TEST(Collector, GlobalsKeepTheirIndicesOverManyCollections) {
  resetMachine();
  loadProgram({}, {{0, 5}, {1, 6}, {2, 7}, {3, 8}, {4, 9}});
  push(napp(6, nnum(1))); // a reference to global 2
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    nnum(round); // garbage between the collections
    gc(round);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(heap[3 * k], 6);
      EXPECT_EQ(heap[3 * k + 1], k);
      EXPECT_EQ(heap[3 * k + 2], 5 + k);
    }
    EXPECT_EQ(heap[stack[0] + 1], 6);
    EXPECT_EQ(stack[0], 15);
  }
}

TEST(Collector, IndirectionsBecomeTwoCellInds) {
  resetMachine();
  int target = nnum(9);
  int consNode = cons(target, target);
  int idn = nidn(target, 5); // as UPDATE leaves a Cons
  heap[consNode] = 8;        // an Idn written over the Cons, cells 3 and 4 left as they were
  heap[consNode + 1] = target;
  heap[consNode + 2] = 5;
  int chain = nind(idn);
  push(consNode);
  push(chain);
  gc(0);
  // First stack entry: Ind(new Num); second: Ind -> Ind -> the same Num.
  int first = stack[0], second = stack[1];
  EXPECT_EQ(heap[first], 3);
  EXPECT_EQ(getSize(first), 2);
  EXPECT_EQ(heap[second], 3);
  EXPECT_EQ(heap[heap[second + 1]], 3); // a chain survives as a chain of Inds
  EXPECT_EQ(getAddress(first), getAddress(second));
  EXPECT_EQ(valueAt(first), 9);
  EXPECT_EQ(nextHeap, 2 + 2 + 2 + 2); // Ind, Ind, Num, Ind: no Idn left
  EXPECT_TRUE(heapIsWellFormed());
}

TEST(Collector, NewHeapOrder) {
  // Globals first; then the stack, innermost frame first, each bottom to top; then breadth first,
  // App function before argument and Con fields from the last to the first.
  resetMachine();
  loadProgram({}, {{0, 5}});
  int a = nnum(1), b = nnum(2), c = nnum(3), d = nnum(4);
  int pair = con(tagPair, {a, b});
  int app = napp(c, pair);
  push(app); // outer frame
  pc = 0;
  dump();
  push(d); // inner frame, bottom
  push(0); // the global
  gc(0);
  EXPECT_EQ(stack[4], 0); // the global keeps its index
  EXPECT_EQ(stack[3], 3); // d, first of the innermost frame, right after the global
  EXPECT_EQ(stack[0], 5); // app, from the outer frame
  EXPECT_EQ(stack[1], 0); // dump words untouched
  EXPECT_EQ(stack[2], 0);
  EXPECT_EQ(heap[5 + 1], 8);   // the App's function c right after it
  EXPECT_EQ(heap[5 + 2], 10);  // then its argument, the Pair
  EXPECT_EQ(heap[10 + 4], 15); // the Pair's fields: field 1 (b) copied first
  EXPECT_EQ(heap[10 + 3], 17);
  EXPECT_EQ(valueAt(15), 2);
  EXPECT_EQ(valueAt(17), 1);
  EXPECT_EQ(nextHeap, 19);
}

TEST(Collector, CollectsAMillionCellListWithoutDeepRecursion) {
  // Run on a thread with a 256 KiB native stack: a recursive copy would overflow it.
  resetMachine();
  check(7 * 200000 + 10);
  int head = nnum(1);
  int list = nil();
  for (int k = 0; k < 200000; ++k)
    list = cons(k % 2 ? head : nnum(k), list);
  push(list);
  int live = nextHeap;
  ASSERT_GT(live, 1000000);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void*) -> void* {
                  gc(0);
                  return nullptr;
                },
                nullptr),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_LE(nextHeap, live);
  long long sum = 0, count = 0;
  for (int cell = getAddress(stack[0]); heap[cell + 1] == tagCons;
       cell = getAddress(heap[cell + 4])) {
    sum += valueAt(heap[cell + 3]);
    ++count;
  }
  EXPECT_EQ(count, 200000);
  EXPECT_EQ(sum, 100000LL + 2LL * (99999LL * 100000LL / 2));
  EXPECT_TRUE(heapIsWellFormed());
}

TEST(Collector, StopsWhenTheSystemHasNoMemory) {
  Outcome run = runChild([] {
    resetMachine();
    zelk::gm::allocateCellArray = [](std::size_t) -> int* { return nullptr; };
    gc(3);
  });
  EXPECT_EQ(run.err, "gc: old heap 0, cells 3, new size 45462, \n"
                     "Error: cannot allocate a heap of 45462 cells\n");
  EXPECT_EQ(run.status, 1);
}

TEST(Collector, SizeIsComputedInSixtyFourBitsAndCappedAtIntMax) {
  struct Case {
    int lastUsed;
    int cells;
    const char* err;
  };
  const Case cases[] = {
      {429496729, 0, // 5 x 429496729 = 2147483645 fits: then the allocation is refused
       "gc: old heap 0, cells 0, new size 2147483645, \n"
       "Error: cannot allocate a heap of 2147483645 cells\n"},
      {429496729, 1,
       "gc: old heap 0, cells 1, \n"
       "Error: the heap would grow to 2147483649 cells, more than the 2147483647 it can hold\n"},
      {500000000, 3,
       "gc: old heap 0, cells 3, \n"
       "Error: the heap would grow to 2500000012 cells, more than the 2147483647 it can hold\n"},
      {INT_MAX, INT_MAX,
       "gc: old heap 0, cells 2147483647, \n"
       "Error: the heap would grow to 19327352823 cells, more than the 2147483647 it can hold\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome run = runChild([&] {
      resetMachine();
      lastUsed = c.lastUsed;
      zelk::gm::allocateCellArray = [](std::size_t) -> int* { return nullptr; };
      gc(c.cells);
    });
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Collector, CheckCollectsOnlyWhenTheRequestDoesNotFit) {
  resetMachine();
  push(nnum(1));
  nextHeap = heapSize - 4;
  long long before = zelk::gm::collectionCount;
  check(4);
  EXPECT_EQ(zelk::gm::collectionCount, before);
  check(5);
  EXPECT_EQ(zelk::gm::collectionCount, before + 1);
  EXPECT_EQ(heapSize, 5 * 9090 + 20);
  EXPECT_GE(heapSize - nextHeap, 20);
}

TEST(Collector, CopiesIntoTheArrayItEmptiedBeforeWithoutReadingItsOldCells) {
  // Steady collections alternate between two arrays: the one the last collection emptied still
  // holds Fwd nodes and old cells, which must not leak into the new heap.
  resetMachine();
  int list = nil();
  for (int k = 0; k < 500; ++k)
    list = cons(nnum(k), list);
  push(list);
  std::vector<int*> arrays;
  for (int round = 0; round < 6; ++round) {
    for (int k = 0; k < 50; ++k)
      nnum(-1); // garbage
    gc(3);
    arrays.push_back(heap);
    ASSERT_TRUE(heapIsWellFormed());
    long long sum = 0;
    int count = 0;
    for (int cell = getAddress(stack[0]); heap[cell + 1] == tagCons;
         cell = getAddress(heap[cell + 4])) {
      sum += valueAt(heap[cell + 3]);
      ++count;
    }
    EXPECT_EQ(count, 500);
    EXPECT_EQ(sum, 499LL * 500 / 2);
    EXPECT_EQ(nextHeap, 500 * 7 + 3);
  }
  for (std::size_t k = 1; k < arrays.size(); ++k)
    EXPECT_NE(arrays[k], arrays[k - 1]); // every collection moves the heap
  EXPECT_EQ(arrays[3], arrays[1]);       // in steady state into the array emptied before
  EXPECT_EQ(arrays[4], arrays[2]);
}

// --- Two generations (optimised modules) ----------------------------------------------------

namespace {

// Two generations from the next collection on, with a fixed nursery; the setting is restored.
class TwoGenerations : public testing::Test {
protected:
  void SetUp() override {
    resetMachine();
    saved_ = zelk::gm::nurseryCellsWanted;
    savedQuiet_ = quietCollections;
    quietCollections = 1;
    zelk::gm::nurseryCellsWanted = 200;
    zelk::gm::useTwoGenerations();
  }
  void TearDown() override {
    zelk::gm::nurseryCellsWanted = saved_;
    quietCollections = savedQuiet_;
  }

private:
  int saved_ = 0;
  int savedQuiet_ = 0;
};

// The number of elements of a list of numbers and their sum.
std::pair<int, long long> countAndSum(int list) {
  int count = 0;
  long long sum = 0;
  for (int cell = getAddress(list); heap[cell + 1] == tagCons; cell = getAddress(heap[cell + 4])) {
    sum += valueAt(heap[cell + 3]);
    ++count;
  }
  return {count, sum};
}

} // namespace

TEST_F(TwoGenerations, AYoungCollectionLeavesTheOldInPlaceAndKeepsWhatAnUpdatedOldNodeReaches) {
  loadProgram({}, {{0, 5}});
  int oldNum = nnum(1);
  int oldApp = napp(0, oldNum); // becomes old, then is updated to name a young node
  push(oldApp);
  push(oldNum);
  gc(0); // the first collection is a whole one: everything it keeps is old
  ASSERT_GT(zelk::gm::oldGenerationEnd, 0);
  const int oldEnd = zelk::gm::oldGenerationEnd;
  const int* array = heap;
  const int app = stack[0], num = stack[1];

  nnum(-1); // young garbage
  int young = con(tagPair, {nnum(7), num});
  nnum(-2);
  int kept = nnum(8); // reached from the stack
  heap[app] = 8;      // the update of the old App: an Idn to the young Pair
  heap[app + 1] = young;
  heap[app + 2] = 3;
  zelk::gm::noteUpdate(app);
  push(kept);
  stack[1] = num;
  gc(0);

  EXPECT_EQ(heap, array);           // no new array
  EXPECT_EQ(stack[0], app);         // the old nodes stay where they are
  EXPECT_EQ(stack[1], num);
  EXPECT_GE(stack[2], oldEnd);      // the young survivors go right above them
  EXPECT_EQ(nextHeap, oldEnd + 2 + 5 + 2); // the Num on the stack, the Pair and its new Num
  EXPECT_EQ(zelk::gm::oldGenerationEnd, nextHeap);
  EXPECT_EQ(valueAt(stack[2]), 8);
  int pair = getAddress(app);
  ASSERT_EQ(heap[pair], 5);
  EXPECT_EQ(valueAt(heap[pair + 3]), 7);
  EXPECT_EQ(heap[pair + 4], num); // a field naming an old node keeps naming it
  EXPECT_TRUE(heapIsWellFormed());
}

TEST_F(TwoGenerations, AListGrowingThroughManyCollectionsOfBothKindsStaysWhole) {
  // The list grows at the front (young cells naming old ones) among garbage; every fifth head is
  // a suspended application, updated with its number some rounds later, often after it became
  // old. Young collections keep the array and every old node in place; whole ones move to a new
  // array.
  loadProgram({}, {{0, 5}});
  lastUsed = 100; // the first array sized for little live data: it fills up several times
  push(nil());
  long long expectedSum = 0;
  int young = 0, whole = 0;
  int oldest = -1;          // the list's last cell, once it is old
  std::vector<int> waiting; // the numbers of the applications on the stack above the list
  for (int k = 0; k < 4000; ++k) {
    const int* array = heap;
    long long collections = zelk::gm::collectionCount;
    check(20);
    if (zelk::gm::collectionCount != collections) {
      ASSERT_TRUE(heapIsWellFormed()) << k;
      int last = getAddress(stack[0]);
      while (heap[getAddress(heap[last + 4])] != 5 || heap[getAddress(heap[last + 4]) + 1] != tagNil)
        last = getAddress(heap[last + 4]);
      if (heap == array) {
        ++young;
        if (oldest >= 0) {
          EXPECT_EQ(last, oldest) << k;
        }
      } else {
        ++whole;
      }
      oldest = last;
    }
    nnum(-1); // garbage
    int head = k % 5 == 0 ? napp(0, 0) : nnum(k);
    stack[0] = cons(head, stack[0]);
    expectedSum += k;
    if (k % 5 == 0) {
      push(head); // its number k comes with its update
      waiting.push_back(k);
    }
    if (k % 5 == 3 && waiting.size() > 10) { // the oldest waiting application gets its update
      int node = stack[1];
      int number = nnum(waiting.front());
      waiting.erase(waiting.begin());
      heap[node] = 8;
      heap[node + 1] = number;
      heap[node + 2] = 3;
      zelk::gm::noteUpdate(node);
      for (int j = 1; j + 1 < nextStack; ++j)
        stack[j] = stack[j + 1];
      --nextStack;
    }
  }
  for (int j = 1; j < nextStack; ++j) { // the ones still waiting
    check(2);
    int node = stack[j];
    int number = nnum(waiting[static_cast<std::size_t>(j - 1)]);
    heap[node] = 8;
    heap[node + 1] = number;
    heap[node + 2] = 3;
    zelk::gm::noteUpdate(node);
  }
  nextStack = 1;
  gc(0);
  EXPECT_TRUE(heapIsWellFormed());
  auto [count, sum] = countAndSum(stack[0]);
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(sum, expectedSum);
  EXPECT_GT(young, 20);
  EXPECT_GE(whole, 2); // the second with an old generation to copy
}
