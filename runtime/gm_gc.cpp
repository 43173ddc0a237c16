// The copying collector (Cheney): a fresh array for every collection, the globals copied first
// so that global k stays at 3k, then every stack entry of every frame (dump words skipped), then
// an iterative breadth-first scan of the new heap. One report line per collection on stderr.
//
// Sizing: while the data that survived the previous collection (lastUsed) fills at most half of
// the heap, the heap keeps its size plus four times the request; beyond that it grows to five
// times that data plus four times the request. The size is computed in 64 bits; a heap past
// INT_MAX cells, or an array the system cannot supply, stops the run with a message.
//
// Arrays: the array a collection empties is kept as the spare instead of being freed, and the
// next collection copies into it when it holds the new size, so that the program does not fault
// its pages in again at every collection. Arrays are allocated with some room beyond the size
// asked for (a sixteenth), which lets the spare serve while the heap grows by its small steps of
// four times the request. Nothing of the old contents is ever read: to the program the new heap
// is an empty array of heapSize cells. At most two arrays exist at any time, the heap and the
// spare, and pages beyond the sizes used are never touched. initGM starts without a spare.
//
// Optimised modules collect in two generations (below): the rule above is then that of their
// whole collections, and their report lines differ.
#include "gm_internal.h"
#include "show.h"
#ifdef ZELK_RECORD
#include "record.h"
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zelk::gm;

namespace zelk::gm {
long long collectionCount = 0;
}

int quietCollections = 0;

namespace {

int* fromSpace = nullptr; // the old heap being evacuated
int* toSpace = nullptr;   // the new heap, also `heap` during and after a collection

// The array that `heap` was given by the last collection, and its capacity in cells. A heap that
// is not this array (the first heap, or one installed by a test) holds heapSize cells.
int* heapArray = nullptr;
std::size_t heapArrayCapacity = 0;
// The array emptied by the last collection, kept for the next one (null if none).
int* spare = nullptr;
std::size_t spareCapacity = 0;

[[noreturn]] void corruptHeap(const char* what, int index, int value) {
  fatalStop(nullptr, "\nError: corrupt heap: %s %i at heap index %i\n", what, value, index);
}

// The evacuation state of one collection, in locals of the copying loops: the old array, the
// new one, its first free cell and its capacity. nextHeap is written back after each phase.
//
// A whole collection (young false) copies every node it reaches into a new array, index i at
// fresh[i]. A collection of the young generation (young true) leaves the nodes below base where
// they are and copies the young ones it reaches into a buffer, index i at fresh[i - base], which
// then goes back into the heap at base.
template <bool young> struct Evacuation {
  int* old;
  int* fresh;
  int free;
  int capacity;
  int base = 0;

  [[gnu::always_inline]] int* at(int index) {
    if constexpr (young)
      return fresh + (index - base);
    else
      return fresh + index;
  }

  // Allocation into the new heap; it cannot overflow, since the new heap exceeds the old one.
  [[gnu::always_inline]] int* place(int cells) {
    if (cells > capacity - free) [[unlikely]]
      heapExceeded("gc", cells);
    int* node = at(free);
    free += cells;
    return node;
  }

  // Evacuates the node at index of the old heap (once: a second visit finds its Fwd) and
  // returns the index of its copy. References inside the copy still name old nodes until
  // followed. An old node, in a collection of the young generation, stays.
  [[gnu::always_inline]] int copy(int index) {
    if constexpr (young)
      if (index < base)
        return index;
    int* from = old + index;
    int copied = free;
    switch (from[0]) {
    case Fwd:
      return from[1];
    case Num: {
      int* node = place(2);
      node[0] = Num;
      node[1] = from[1];
      break;
    }
    case Chr: {
      int* node = place(2);
      node[0] = Chr;
      node[1] = signExtendChar(from[1]);
      break;
    }
    case Ind:
    case Idn: { // both become a 2-cell Ind
      int* node = place(2);
      node[0] = Ind;
      node[1] = from[1];
      break;
    }
    case App:
    case Glb: {
      int* node = place(3);
      node[0] = from[0];
      node[1] = from[1];
      node[2] = from[2];
      break;
    }
    case Con: {
      int count = from[2];
      if (count < 0 || count > INT_MAX - 3) [[unlikely]]
        corruptHeap("field count", index, count);
      int* node = place(count + 3);
      node[0] = Con;
      node[1] = from[1];
      node[2] = count;
      if (count == 2) { // Cons and the other pairs, the most frequent by far
        node[3] = from[3];
        node[4] = from[4];
      } else {
        for (int k = 3; k < count + 3; ++k)
          node[k] = from[k];
      }
      break;
    }
    case Call: { // -O's saturated calls
      int cells = callArguments(from[1]) + 2;
      int* node = place(cells);
      for (int k = 0; k < cells; ++k)
        node[k] = from[k];
      break;
    }
    default:
      corruptHeap("node of kind", index, from[0]);
    }
    from[0] = Fwd;
    from[1] = copied;
    return copied;
  }

  // The scan: replaces the references of every copied node, those copied during the scan
  // included, by their copies, in the order of the new heap.
  void scan() {
    int next = base;
    while (next < free)
      next += scanNode(at(next));
  }

  // Replaces the references of one node by their copies; returns its size.
  [[gnu::always_inline]] int scanNode(int* node) {
    switch (node[0]) {
    case Ind:
      node[1] = copy(node[1]);
      return 2;
    case App:
      node[1] = copy(node[1]);
      node[2] = copy(node[2]);
      return 3;
    case Con: {
      int count = node[2];
      if (count == 2) {
        node[4] = copy(node[4]);
        node[3] = copy(node[3]);
      } else {
        for (int k = count - 1; k >= 0; --k)
          node[3 + k] = copy(node[3 + k]);
      }
      return count + 3;
    }
    case Glb:
      return 3;
    case Call: {
      int count = callArguments(node[1]);
      for (int k = count - 1; k >= 0; --k)
        node[2 + k] = copy(node[2 + k]);
      return count + 2;
    }
    case Idn: // never in a new heap (copies of Idn nodes are Ind nodes), but among the old
      node[1] = copy(node[1]);
      return node[2];
    default:
      return 2;
    }
  }
};

int globalCount() {
  return numberOfGlobals ? *numberOfGlobals : 0;
}

// Global k lands at 3k again because the new heap is empty and every global is a 3-cell Glb.
template <bool young> void copyGlobals(Evacuation<young>& e) {
  int globals = globalCount();
  for (int k = 0; k < globals; ++k) {
    if (e.old[3 * k] != Glb)
      corruptHeap("global overwritten, kind", 3 * k, e.old[3 * k]);
    e.copy(3 * k);
  }
}

// Innermost frame first, each from its bottom entry to its top; the dump words are skipped.
template <bool young> void copyStack(Evacuation<young>& e) {
  int bottom = stackBottom, top = nextStack;
  for (;;) {
    for (int j = bottom; j < top; ++j)
      stack[j] = e.copy(stack[j]);
    if (bottom < 2)
      break;
    top = bottom - 2;
    bottom = stack[bottom - 1];
  }
}

// Writes one piece of the report line and flushes it: one write for a piece of any length.
void report(const char* piece, std::size_t length) {
  if (quietCollections)
    return;
  gmWrite(gmStderr, piece, length);
  std::fflush(stderr);
}

template <std::size_t n> void report(const char (&piece)[n]) {
  report(piece, n - 1);
}

// An array of at least cells cells for the new heap: the spare if it is large enough, else a new
// one with room to spare (the spare is freed first, so that no more than two arrays exist; with
// two generations, a third, the buffer of their collections, may exist as well).
int* newHeapArray(std::size_t cells, std::size_t& capacity) {
  if (spare && spareCapacity >= cells) {
    int* array = spare;
    capacity = spareCapacity;
    spare = nullptr;
    return array;
  }
  std::free(spare);
  spare = nullptr;
  std::size_t roomy = cells + (twoGenerations ? cells / 2 : cells / 16);
  int* array = roomy > cells ? allocateCellArray(roomy) : nullptr;
  capacity = roomy;
  if (!array) {
    array = allocateCellArray(cells);
    capacity = cells;
  }
  return array;
}


// --- Two generations (optimised modules) ------------------------------------------------------
//
// The heap array holds the old generation at [0, oldGenerationEnd) and the young one above it.
// A collection of the young generation copies the young nodes that the stack and the remembered
// old nodes reach into a buffer, puts them back at oldGenerationEnd and makes them old: the old
// generation is never copied by it, which is what a large structure kept alive through a long
// run would otherwise cost at every collection. Allocation stops at heapSize, the end of the
// young generation (at most a nursery's cells above the old one); heapLimit is the end of the
// array the generations may fill. A whole collection (the one collector above, into a new
// array) comes when the old generation leaves too little room for the next young one, and
// leaves every node it keeps old.
//
// An update overwrites a node with an indirection; when the node is old and its new target may
// be young, the old node is remembered (noteUpdate) and its references are roots of the next
// collection of the young generation. No other write changes a node after it is built.

// The bounds of a nursery, the cells allocated between two collections of the young generation.
constexpr int smallestNursery = 1 << 15;
constexpr int largestNursery = 1 << 20;

int heapLimit = 0;
int nursery = smallestNursery;

int* remembered = nullptr;
int rememberedCount = 0;
int rememberedCapacity = 0;

// The buffer of a collection of the young generation when the spare array is too small for it.
int* youngBuffer = nullptr;
std::size_t youngBufferCapacity = 0;

// The nursery after a whole collection that kept live cells: about them, within the bounds, and
// never smaller than before.
int nurseryAfterWhole(int live) {
  if (nurseryCellsWanted > 0)
    return nurseryCellsWanted;
  int wanted = live < smallestNursery ? smallestNursery : live > largestNursery ? largestNursery : live;
  return wanted > nursery ? wanted : nursery;
}

// The nursery after a young collection that kept survivors of its young cells: twice as large
// (up to the largest) when more than a third of them survived, as they do when the nursery is
// too small for the lifetimes of the program's nodes; the same otherwise, so that a run with
// little live data touches few fresh pages.
int nurseryAfterYoung(int survivors, int young) {
  if (nurseryCellsWanted > 0)
    return nurseryCellsWanted;
  if (3LL * survivors <= young)
    return nursery;
  return nursery < largestNursery / 2 ? 2 * nursery : largestNursery;
}

// A whole collection when the old generation, grown by every young node the collection could
// keep, would leave less than half a nursery and the request; or when it holds less than half a
// nursery, so that copying it costs no more than a young collection, whose survivors would
// include the young nodes that old garbage names (not with a fixed nursery, which tests set to
// collect the young generation often).
bool smallOldGeneration() {
  return nurseryCellsWanted == 0 && oldGenerationEnd < nursery / 2;
}

bool wholeCollectionDue(int cells) {
  return oldGenerationEnd == 0 || smallOldGeneration() || heap != heapArray ||
         static_cast<long long>(heapLimit) - nextHeap < nursery / 2 + static_cast<long long>(cells);
}

// As the one generation's rule: the array keeps its size and four times the request while the
// data the last whole collection kept and a nursery fill at most half of it; beyond that, room
// for five times that data and a nursery. Never less than the array holds now (everything in it
// may be live). The arrays come with half their size again in room (newHeapArray), which the
// spare's next use takes without touching the rest.
long long wholeCollectionSize(int cells) {
  long long now = heap == heapArray ? heapLimit : heapSize;
  long long grown = now + 4LL * cells;
  int next = nurseryAfterWhole(lastUsed);
  if (static_cast<long long>(lastUsed) + next <= now / 2)
    return grown;
  long long wanted = 5LL * lastUsed + next + 4LL * cells;
  return wanted > grown ? wanted : grown;
}

// The end of the next young generation: a nursery above the old one and room for the request,
// within the array.
void setYoungEnd(int cells) {
  long long end = static_cast<long long>(nextHeap) + nursery + cells;
  heapSize = end < heapLimit ? static_cast<int>(end) : heapLimit;
}

// After a whole collection of occupied cells, which sized the array (heapSize) and kept nextHeap
// of them; the nursery grows as after a young collection when more than a third survived.
void startYoungGeneration(int cells, int occupied) {
  heapLimit = heapSize;
  oldGenerationEnd = nextHeap;
  rememberedCount = 0;
  nursery = nurseryAfterWhole(nextHeap);
  nursery = nurseryAfterYoung(nextHeap, occupied);
  // An old generation this small makes the next collection a whole one again: until then the
  // program may fill the whole array, as with one generation.
  if (smallOldGeneration())
    return;
  setYoungEnd(cells);
}

// A buffer of at least cells cells: the spare array if it holds them (its next use, as a whole
// collection's array, begins with nothing in it), else a buffer kept for the purpose.
int* youngBufferFor(int cells) {
  std::size_t wanted = static_cast<std::size_t>(cells);
  if (spare && spareCapacity >= wanted)
    return spare;
  if (youngBufferCapacity < wanted) {
    std::free(youngBuffer);
    std::size_t larger = 2 * youngBufferCapacity > wanted ? 2 * youngBufferCapacity : wanted;
    youngBuffer = allocateCellArray(larger);
    youngBufferCapacity = youngBuffer ? larger : 0;
    if (!youngBuffer)
      fatalStop(nullptr, "\nError: cannot allocate a buffer of %i cells for a collection\n", cells);
  }
  return youngBuffer;
}

void collectYoung(int cells) {
  char line[112];
  int length = std::snprintf(line, sizeof line, "gc: old heap %i, cells %i, young from %i, ",
                             nextHeap, cells, oldGenerationEnd);
  report(line, static_cast<std::size_t>(length));
  const int base = oldGenerationEnd;
  const int young = nextHeap - base;
  int* buffer = youngBufferFor(young);
  Evacuation<true> e{heap, buffer, base, nextHeap, base};
  copyStack(e);
  report("S");
  for (int k = 0; k < rememberedCount; ++k)
    e.scanNode(heap + remembered[k]);
  rememberedCount = 0;
  report("R");
  e.scan();
  std::memcpy(heap + base, buffer, static_cast<std::size_t>(e.free - base) * sizeof(int));
  nextHeap = e.free;
  oldGenerationEnd = nextHeap;
  report("H ");
  nursery = nurseryAfterYoung(e.free - base, young);
  setYoungEnd(cells);
  length = std::snprintf(line, sizeof line, "new size %i, new heap %i\n", heapSize, nextHeap);
  report(line, static_cast<std::size_t>(length));
  ++collectionCount;
#ifdef ZELK_CHECK_HEAP
  if (!heapIsWellFormed())
    fatalStop(nullptr, "Error: the heap is corrupt after a collection\n");
#endif
}

} // namespace

namespace zelk::gm {

int oldGenerationEnd = 0;
bool twoGenerations = false;
#ifdef ZELK_NURSERY_CELLS
int nurseryCellsWanted = ZELK_NURSERY_CELLS;
#else
int nurseryCellsWanted = 0;
#endif

void rememberUpdate(int node) {
  if (rememberedCount == rememberedCapacity) {
    int larger = rememberedCapacity ? 2 * rememberedCapacity : 1024;
    void* grown = larger > rememberedCapacity
                      ? std::realloc(remembered, static_cast<std::size_t>(larger) * sizeof(int))
                      : nullptr;
    if (!grown)
      fatalStop(nullptr, "Error: cannot remember more than %i updated nodes\n", rememberedCount);
    remembered = static_cast<int*>(grown);
    rememberedCapacity = larger;
  }
  remembered[rememberedCount++] = node;
}

void useTwoGenerations() {
  twoGenerations = true;
  heapLimit = heapSize;
}

} // namespace zelk::gm

void gc(int cells) {
  if (cells < 0)
    fatalStop(nullptr, "Error: gc: a request of %i cells\n", cells);
  if (twoGenerations && !wholeCollectionDue(cells)) {
    collectYoung(cells);
    return;
  }
#ifdef ZELK_RECORD
  recordCollectionStart(cells);
#endif
  char line[96];
  // The first piece is written unflushed and the second flushed: on the unbuffered stderr that
  // is one write of both.
  int length = std::snprintf(line, sizeof line, "gc: old heap %i, cells %i, ", nextHeap, cells);
  const int occupied = nextHeap;
  fromSpace = heap;
  std::size_t fromCapacity = heap == heapArray ? heapArrayCapacity : static_cast<std::size_t>(heapSize);
  long long size = twoGenerations                 ? wholeCollectionSize(cells)
                   : heapSize / 2 < lastUsed ? 5LL * lastUsed + 4LL * cells
                                             : static_cast<long long>(heapSize) + 4LL * cells;
  if (size > INT_MAX) {
    report(line, static_cast<std::size_t>(length));
    fatalStop(nullptr, "\nError: the heap would grow to %lld cells, more than the %i it can hold\n",
              size, INT_MAX);
  }
  heapSize = static_cast<int>(size);
  length += std::snprintf(line + length, sizeof line - length, "new size %i, ", heapSize);
  report(line, static_cast<std::size_t>(length));
  std::size_t capacity = 0;
  toSpace = newHeapArray(static_cast<std::size_t>(heapSize), capacity);
  if (!toSpace)
    fatalStop(nullptr, "\nError: cannot allocate a heap of %i cells\n", heapSize);
  heap = toSpace;
  heapArray = toSpace;
  heapArrayCapacity = capacity;
  report(" A");
  nextHeap = 0;
  Evacuation<false> e{fromSpace, toSpace, 0, heapSize};
  copyGlobals(e);
  nextHeap = e.free;
  report("G");
  copyStack(e);
  nextHeap = e.free;
  report("S");
  e.scan();
  nextHeap = e.free;
#ifdef ZELK_RECORD
  recordCollectionEnd(fromSpace);
#endif
  report("H ");
  // The old array is done with: it becomes the spare (in place of freeing it).
  spare = fromSpace;
  spareCapacity = fromCapacity;
  fromSpace = nullptr;
  length = std::snprintf(line, sizeof line, "new heap %i\n", nextHeap);
  report(line, static_cast<std::size_t>(length));
  lastUsed = nextHeap;
  ++collectionCount;
  if (twoGenerations)
    startYoungGeneration(cells, occupied);
#ifdef ZELK_CHECK_HEAP
  if (!heapIsWellFormed())
    fatalStop(nullptr, "Error: the heap is corrupt after a collection\n");
#endif
}

namespace zelk::gm {

void dropSpareHeap() {
  std::free(spare);
  spare = nullptr;
  spareCapacity = 0;
  heapArray = nullptr;
  heapArrayCapacity = 0;
  std::free(youngBuffer);
  youngBuffer = nullptr;
  youngBufferCapacity = 0;
  twoGenerations = false;
  oldGenerationEnd = 0;
  rememberedCount = 0;
  heapLimit = 0;
}

bool heapIsWellFormed() {
  // starts[i] marks the cells where a node begins.
  unsigned char* starts = static_cast<unsigned char*>(std::calloc(nextHeap + 1u, 1));
  if (!starts)
    return true; // nothing to check with
  bool ok = true;
  auto fault = [&](const char* what, int index, int value) {
    if (ok)
      gmPrintf(gmStderr, "heap check: %s %i at %i\n", what, value, index);
    ok = false;
  };
  for (int i = 0; i < nextHeap && ok;) {
    int kind = heap[i];
    if (kind < Num || (kind > Idn && kind != Call) || kind == Fwd)
      fault("node of kind", i, kind);
    int size = sizeOf(heap, i);
    if (size < 2 || size > nextHeap - i)
      fault("node size", i, size);
    if (!ok)
      break;
    starts[i] = 1;
    i += size;
  }
  auto points = [&](int index, int target) {
    if (target < 0 || target >= nextHeap || !starts[target])
      fault("reference to", index, target);
  };
  for (int i = 0; i < nextHeap && ok; i += sizeOf(heap, i)) {
    switch (heap[i]) {
    case Ind:
    case Idn:
      points(i, heap[i + 1]);
      break;
    case App:
      points(i, heap[i + 1]);
      points(i, heap[i + 2]);
      break;
    case Con:
      for (int k = 0; k < heap[i + 2]; ++k)
        points(i, heap[i + 3 + k]);
      break;
    case Call:
      for (int k = 0; k < callArguments(heap[i + 1]); ++k)
        points(i, heap[i + 2 + k]);
      break;
    default:
      break;
    }
  }
  for (int k = 0; k < globalCount() && ok; ++k)
    if (3 * k + 2 >= nextHeap || heap[3 * k] != Glb)
      fault("global not a Glb", 3 * k, k);
  int bottom = stackBottom, top = nextStack;
  while (ok) {
    for (int j = bottom; j < top; ++j)
      points(-1 - j, stack[j]);
    if (bottom < 2)
      break;
    top = bottom - 2;
    bottom = stack[bottom - 1];
  }
  std::free(starts);
  return ok;
}

} // namespace zelk::gm
