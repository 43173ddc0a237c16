// Internals shared by the G-machine's sources (and its tests): node kinds and tags, the one
// fatal-error path, inline allocation and indirection following, and two seams for tests and
// benchmarks. Generated modules never include it.
#pragma once

#include "gm.h"
#include "output.h"

#include <cstddef>
#include <cstdio>

namespace zelk::gm {

// For the small helpers of the interpreter's loop, which runs them at nearly every instruction:
// Clang's inliner (the WebAssembly build's) leaves them out of that one large function as calls,
// where GCC inlines them of itself.
#if defined(__clang__)
#define ZELK_LOOP_INLINE [[gnu::always_inline]]
#else
#define ZELK_LOOP_INLINE
#endif

// Node kinds: the first cell of every node. Layouts (cell 0 is the kind):
//   Num 2 cells: value            Chr 2: character, sign-extended 8 bits
//   Ind 2: target                 App 3: function, argument
//   Con 3+n: tag, n, fields       Glb 3: arity, code address
//   Fwd 2: new index (old heap, during a collection only)
//   Idn size cells: target, size, the rest of the node it replaced (never read)
//   Call 2+n: global k and n as k * 256 + n, arguments a_1 .. a_n: the saturated call of
//     global k, which has n parameters (n from 1 to 255), as the application spine over it;
//     only -O's native code builds them
// (Call is 12 so that the kinds that need evaluation, 4, 6 and 12, are those that give 4 with
// the bits of 10 cleared: one test in the interpreter's EVAL, as for 4 and 6 alone.)
enum Kind : int { Num = 1, Chr = 2, Ind = 3, App = 4, Con = 5, Glb = 6, Fwd = 7, Idn = 8, Call = 12 };

// A Call node's global and number of arguments.
inline int callGlobal(int header) { return header >> 8; }
inline int callArguments(int header) { return header & 255; }

// Whether a resolved node (no Ind, Idn or Fwd) of this kind needs evaluation: an application,
// a global or a call.
constexpr bool needsEvaluation(int kind) {
  return (kind & ~10) == 4;
}
static_assert(needsEvaluation(App) && needsEvaluation(Glb) && needsEvaluation(Call));
static_assert(!needsEvaluation(Num) && !needsEvaluation(Chr) && !needsEvaluation(Con));

// Constructor tags the runtime itself creates; every module's constructor table starts so.
enum Tag : int { tagTrue = 0, tagFalse = 1, tagNil = 2, tagCons = 3 };

// Whnf's sentinel program counter: the frame it opens returns to -1000 + 1, which stops eval.
constexpr int whnfSentinel = -1000;

// The one way the runtime ends a run that went wrong: writes the formatted message to standard
// error and flushes it, then writes stdoutTail (if not null) to standard output, and exits with
// status 1. exit, not _exit, so that standard output (a result printed so far) is flushed.
[[noreturn]] void fatalStop(const char* stdoutTail, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The heap allocator message of checkHeapBounds, for the inline allocators below.
[[noreturn]] void heapExceeded(const char* name, int cells);

// "Error: stack overflow ..." and "Error: stack underflow ..." (pc is read from the global).
[[noreturn]] void stackOverflow();
[[noreturn]] void stackUnderflow();

// The failures of a case and of a division, one text each for the interpreter and -O's native
// code; at is the pc the message names. A case on constructor tag (a name in the table); on a
// value of kind Num, Chr or Glb, which stands where a constructor's name would; a pattern with
// more variables than the constructor named has fields; a division by zero or INT_MIN / -1.
[[noreturn]] void unmatchedPattern(int tag, int at);
[[noreturn]] void unmatchedValue(int kind, int value, int at);
[[noreturn]] void splitFailed(int fields, const char* constructor, int has, int at);
[[noreturn]] void divisionFailed(int divisor, int at);

// Where the heap arrays come from (initGM and every collection). malloc unless a test replaces
// it to simulate a system that has no memory left; a null result stops the run with a message.
using CellArrayAllocator = int* (*)(std::size_t cells);
extern CellArrayAllocator allocateCellArray;
int* mallocCells(std::size_t cells);

// Frees the array the collector keeps for its next collection; initGM calls it, so that a new
// machine starts with its first heap only.
void dropSpareHeap();

// Empties the interpreter's threaded-code table, which is built from `code` as it runs; initGM
// calls it, so that a new machine translates its code afresh.
void forgetThreadedCode();

// Tells whnf that the calling thread now runs on the native stack of size bytes from low (one it
// switched to, which the thread's attributes do not describe).
void useNativeStack(const void* low, std::size_t size);

// Two generations, which optimised modules use (useTwoGenerations, before main's evaluation):
// the nodes below oldGenerationEnd are old and stay where they are while the young ones above
// them are collected (gm_gc.cpp). With one generation oldGenerationEnd is 0 and nothing is old.
// nurseryCellsWanted, when positive, fixes the cells allocated between two collections of the
// young generation (for tests: small ones collect often).
extern int oldGenerationEnd;
extern bool twoGenerations;
extern int nurseryCellsWanted;
void useTwoGenerations();

// Every update of a node (its first cells overwritten by an indirection) calls noteUpdate: an old
// node updated may now reach a young one, so the next collection of the young generation takes
// its references as roots.
void rememberUpdate(int node);
inline void noteUpdate(int node) {
  if (node < oldGenerationEnd) [[unlikely]]
    rememberUpdate(node);
}

// The number of collections so far (for the benchmarks).
extern long long collectionCount;

// Walks the heap and the stack and checks that every node has a known kind, every reference
// and stack entry names a node start inside the heap and global k is a Glb at 3k. Writes the
// first fault found to standard error and returns false; true for a well-formed machine.
bool heapIsWellFormed();

// Writes the instruction at code[address] (name and operands) to out; returns its words.
int writeInstruction(FILE* out, int address);

// Reserves cells at nextHeap with the allocators' bound check and returns the node's index.
inline int allocateCells(int cells, const char* name) {
  if (cells > heapSize - nextHeap) [[unlikely]]
    heapExceeded(name, cells);
  int index = nextHeap;
  nextHeap += cells;
  return index;
}

// Follows Ind and Idn nodes to the node they stand for.
ZELK_LOOP_INLINE inline int resolve(const int* h, int index) {
  for (;;) {
    int kind = h[index];
    if (kind != Ind && kind != Idn)
      return index;
    index = h[index + 1];
  }
}

// A node's length in cells, from its kind.
ZELK_LOOP_INLINE inline int sizeOf(const int* h, int index) {
  switch (h[index]) {
  case App:
  case Glb:
    return 3;
  case Con:
    return h[index + 2] + 3;
  case Idn:
    return h[index + 2];
  case Call:
    return callArguments(h[index + 1]) + 2;
  default:
    return 2;
  }
}

// A character code's low 8 bits, sign-extended: 233 and -23 both give -23.
inline int signExtendChar(int code) {
  return static_cast<int>(static_cast<signed char>(code));
}

} // namespace zelk::gm
