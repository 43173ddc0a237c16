// The node heap: the cell array, the allocators and their bound checks, indirection following,
// node sizes; and the runtime's one fatal-error path.
#include "gm_internal.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

using namespace zelk::gm;

int* heap = nullptr;
int heapSize = 9090;
int nextHeap = 0;
int lastUsed = 9090;

namespace zelk::gm {

CellArrayAllocator allocateCellArray = mallocCells;

int* mallocCells(std::size_t cells) {
  return static_cast<int*>(std::malloc(cells * sizeof(int)));
}

void fatalStop(const char* stdoutTail, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gmVprintf(gmStderr, format, arguments);
  va_end(arguments);
  std::fflush(stderr);
  if (stdoutTail)
    gmPuts(gmStdout, stdoutTail);
  std::exit(1);
}

void heapExceeded(const char* name, int cells) {
  fatalStop(nullptr, "Error: Heap size exceeded in %s neee %i new cells\n", name, cells);
}

} // namespace zelk::gm

// The first heap. A system that cannot supply its 36360 bytes stops the run here.
void initGM(void) {
  dropSpareHeap();
  forgetThreadedCode();
  heap = allocateCellArray(static_cast<std::size_t>(heapSize));
  if (!heap)
    fatalStop(nullptr, "Error: cannot allocate the first heap of %i cells\n", heapSize);
}

void checkHeapBounds(int cells, const char* name) {
  if (cells > heapSize - nextHeap)
    heapExceeded(name, cells);
}

void check(int cells) {
  if (cells > heapSize - nextHeap)
    gc(cells);
}

int nnum(int value) {
  int a = allocateCells(2, "nnum");
  heap[a] = Num;
  heap[a + 1] = value;
  return a;
}

int nchr(int character) {
  int a = allocateCells(2, "nchr");
  heap[a] = Chr;
  heap[a + 1] = signExtendChar(character);
  return a;
}

int nind(int target) {
  int a = allocateCells(2, "nind");
  heap[a] = Ind;
  heap[a + 1] = target;
  return a;
}

// An Idn is written over a node of 3 or more cells; a smaller size would leave its size cell
// outside the reservation, so it stops the run.
int nidn(int target, int size) {
  if (size < 3)
    fatalStop(nullptr, "Error: nidn: an Idn node takes 3 or more cells, not %i\n", size);
  int a = allocateCells(size, "nidn");
  heap[a] = Idn;
  heap[a + 1] = target;
  heap[a + 2] = size;
  return a;
}

int napp(int function, int argument) {
  int a = allocateCells(3, "napp");
  heap[a] = App;
  heap[a + 1] = function;
  heap[a + 2] = argument;
  return a;
}

int ncon(int tag, int count, const int* fields) {
  if (count < 0 || count > INT_MAX - 3)
    fatalStop(nullptr, "Error: ncon: impossible field count %i\n", count);
  int a = allocateCells(count + 3, "ncon");
  int* node = heap + a;
  node[0] = Con;
  node[1] = tag;
  node[2] = count;
  for (int k = 0; k < count; ++k)
    node[3 + k] = fields[k];
  return a;
}

// The globals are made before anything else, and before a collection could make room: a
// program with more of them than the first heap holds gets a first heap twice as large (the
// same cells at the same indices), and so on.
namespace {

void growFirstHeap() {
  if (heapSize > INT_MAX / 2)
    heapExceeded("nglb", 3);
  const int larger = 2 * heapSize;
  int* grown = allocateCellArray(static_cast<std::size_t>(larger));
  if (!grown)
    fatalStop(nullptr, "Error: cannot allocate the first heap of %i cells\n", larger);
  for (int k = 0; k < nextHeap; ++k)
    grown[k] = heap[k];
  std::free(heap);
  heap = grown;
  heapSize = larger;
  lastUsed = larger;
}

} // namespace

// Whether the heap holds globals and nothing else (global k at 3k), as while init makes them.
static bool onlyGlobals() {
  if (nextHeap % 3 != 0)
    return false;
  for (int k = 0; k < nextHeap; k += 3)
    if (heap[k] != Glb)
      return false;
  return true;
}

int nglb(int arity, int codeAddress) {
  if (3 > heapSize - nextHeap && onlyGlobals())
    growFirstHeap();
  int a = allocateCells(3, "nglb");
  heap[a] = Glb;
  heap[a + 1] = arity;
  heap[a + 2] = codeAddress;
  return a;
}

int getAddress(int index) {
  return resolve(heap, index);
}

int getSize(int index) {
  return sizeOf(heap, index);
}
