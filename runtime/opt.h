/* The runtime's side of optimised modules (zelk build -O): the helpers that a module's native
   functions use to build and evaluate graph on the same heap, stack and collector as the
   interpreter, and the start of such a module. Plain C; only optimised modules include it.

   Conventions of native code: every heap index that must survive an allocation or an evaluation
   lives on the machine stack (the collector's roots), never in a C variable; integers, characters
   and constructor tags that need no node live in C variables. */
#ifndef ZELK_OPT_H
#define ZELK_OPT_H

#include "gm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The helpers below are inline, except in a module that defines ZO_OUTLINED first: a program of
   very many functions compiles much faster with one copy of each. zo_resolve and zo_enter are
   inline always. */
#ifdef ZO_OUTLINED
#define ZO_HELPER static __attribute__((noinline, unused))
#else
#define ZO_HELPER static inline
#endif

/* Node kinds and the tags of the comparisons' results, as the heap holds them. */
enum { zoNum = 1, zoChr = 2, zoInd = 3, zoApp = 4, zoCon = 5, zoGlb = 6, zoIdn = 8, zoCall = 12 };
enum { zoTrue = 0, zoFalse = 1 };

/* Whether a resolved node of this kind needs evaluation: an application, a global or a call.
   A call node is the saturated call of a native function of n parameters (1 to 255), global k:
   [zoCall, k * 256 + n, a_1, ..., a_n], the application spine over k in n + 2 cells, evaluated
   by one call of k's entry and updated in place. The kinds that need evaluation are those that
   give 4 with the bits of 10 cleared (of the kinds a resolved node has). */
static inline int zo_needsEvaluation(int kind) { return (kind & ~10) == 4; }

/* The failures, with the interpreter's messages. zo_unmatched is given a case's tag, which may be
   a number's value in a module of a program whose types do not hold; zo_unmatchedNode the node of
   a case that matched no alternative or is no constructor; zo_splitFailed the node of a pattern
   whose variables outnumber its fields. site is the number the module gives the place
   that fails; it is kept in zo_failureSite for zelk run to name the place in the source (-2 for
   a stack overflow in a helper, whose place is unknown, -1 before any failure of native code). */
extern int zo_failureSite;
void zo_stackOverflow(void) __attribute__((noreturn, cold));
void zo_stackOverflowAt(int site) __attribute__((noreturn, cold));
void zo_unmatched(int tag, int site) __attribute__((noreturn, cold));
void zo_unmatchedNode(int node, int site) __attribute__((noreturn, cold));
void zo_splitFailed(int fields, int node, int site) __attribute__((noreturn, cold));
/* The number of constructor names the module's table holds (set before zo_run): a tag at or past
   it is no constructor's, and its name is never read. */
extern int zo_constructorCount;
void zo_divisionFailed(int divisor, int site) __attribute__((noreturn, cold));

/* The lowest native stack address a native function may start at; below it the run stops with
   the stack overflow message. site: the function's entry as a failure site. */
extern const char* zo_nativeLimit;
static inline void zo_enter(int site) {
  /* The caller's stack pointer (the frame address would make every native function keep a frame
     pointer: a register less and a word more of frame). */
  const char* sp = (const char*)__builtin_dwarf_cfa();
  if (sp < zo_nativeLimit) zo_stackOverflowAt(site);
}

static inline int zo_resolve(int a) {
  for (;;) {
    int kind = heap[a];
    if (kind != zoInd && kind != zoIdn) return a;
    a = heap[a + 1];
  }
}

ZO_HELPER void zo_push(int value) {
  if (__builtin_expect(nextStack >= maxStackSize, 0)) zo_stackOverflow();
  stack[nextStack++] = value;
}

/* Room for cells more cells; may collect, which moves every node. */
ZO_HELPER void zo_reserve(int cells) {
  if (__builtin_expect(cells > heapSize - nextHeap, 0)) gc(cells);
}

/* Room for a graph of cells cells built at once, whose smallest node has node cells: the
   collection is asked for that node, no more than allocating node by node would ask (each
   collection grows the heap by four times its request), and for the whole graph only if it left
   too little. */
ZO_HELPER void zo_reserveGraph(int cells, int node) {
  if (__builtin_expect(cells > heapSize - nextHeap, 0)) {
    gc(node);
    if (cells > heapSize - nextHeap) gc(cells);
  }
}

ZO_HELPER void zo_pushCell2(int kind, int value) {
  if (__builtin_expect(nextStack >= maxStackSize, 0)) zo_stackOverflow();
  zo_reserve(2);
  int a = nextHeap;
  heap[a] = kind;
  heap[a + 1] = value;
  nextHeap = a + 2;
  stack[nextStack++] = a;
}
ZO_HELPER void zo_pushNum(int value) { zo_pushCell2(zoNum, value); }
ZO_HELPER void zo_pushChr(int character) { zo_pushCell2(zoChr, (int)(signed char)character); }

/* The constructors without fields that have one shared node each, held at the bottom of the
   machine stack (entry k for zo_sharedTags[k]) so that the collector keeps and moves them: at
   most three, the entries the machine keeps below the evaluation of main and the native code
   does not. */
#define ZO_SHARED_MAX 3
extern int zo_sharedCount;
extern int zo_sharedTags[ZO_SHARED_MAX];

/* A constructor without fields, as PACK tag 0 builds it (or its shared node). */
ZO_HELPER void zo_pushTag(int tag) {
  for (int k = 0; k < zo_sharedCount; ++k)
    if (zo_sharedTags[k] == tag) {
      zo_push(stack[k]);
      return;
    }
  if (__builtin_expect(nextStack >= maxStackSize, 0)) zo_stackOverflow();
  zo_reserve(3);
  int a = nextHeap;
  heap[a] = zoCon;
  heap[a + 1] = tag;
  heap[a + 2] = 0;
  nextHeap = a + 3;
  stack[nextStack++] = a;
}

/* a f -> App(f, a), as MKAP. */
ZO_HELPER void zo_mkap(void) {
  zo_reserve(3);
  int a = nextHeap;
  heap[a] = zoApp;
  heap[a + 1] = zo_resolve(stack[nextStack - 1]);
  heap[a + 2] = zo_resolve(stack[nextStack - 2]);
  nextHeap = a + 3;
  stack[nextStack - 2] = a;
  --nextStack;
}

/* f_(n-1) ... f_0 -> Con(tag, f_0 ... f_(n-1)), as PACK. */
ZO_HELPER void zo_pack(int tag, int n) {
  if (n == 0) {
    zo_pushTag(tag);
    return;
  }
  zo_reserve(n + 3);
  int a = nextHeap;
  heap[a] = zoCon;
  heap[a + 1] = tag;
  heap[a + 2] = n;
  for (int k = 0; k < n; ++k) heap[a + 3 + k] = stack[nextStack - 1 - k];
  nextHeap = a + n + 3;
  nextStack -= n;
  stack[nextStack++] = a;
}

/* a_n ... a_1 g -> App(... App(g, a_1) ..., a_n): the graph of a saturated application. */
ZO_HELPER void zo_apply(int n) {
  zo_reserve(3 * n);
  int f = zo_resolve(stack[nextStack - 1]);
  for (int k = 1; k <= n; ++k) {
    int a = nextHeap;
    heap[a] = zoApp;
    heap[a + 1] = f;
    heap[a + 2] = zo_resolve(stack[nextStack - 1 - k]);
    nextHeap = a + 3;
    f = a;
  }
  nextStack -= n;
  stack[nextStack - 1] = f;
}

/* The root of an entry's frame, a call node, made to keep none of its arguments: each names the
   call itself (an older node than any it could name, which the collector need not be told of).
   Evaluated again before its update, it would call itself without end, as the default code's
   chain of updated roots would unwind without end. A loop's later turns find it so already. */
ZO_HELPER void zo_detachCall(int root) {
  if (heap[root + 2] == root)
    return;
  int n = heap[root + 1] & 255;
  for (int k = 0; k < n; ++k)
    heap[root + 2 + k] = root;
}

/* The top evaluated to weak head normal form, in place (resolved). */
void zo_evaluate(void);
static inline void zo_whnf(void) {
  int a = zo_resolve(stack[nextStack - 1]);
  if (zo_needsEvaluation(heap[a]))
    zo_evaluate();
  else
    stack[nextStack - 1] = a;
}

/* The top evaluated and popped: its value cell (a number, a character, a constructor's tag). */
ZO_HELPER int zo_popValue(void) {
  zo_whnf();
  return heap[stack[--nextStack] + 1];
}

/* The value of the node at stack entry index, evaluated first if it is not yet a value; the
   entry then names the value. */
ZO_HELPER int zo_valueAt(int index) {
  int a = zo_resolve(stack[index]);
  if (zo_needsEvaluation(heap[a])) {
    zo_push(a);
    zo_evaluate();
    a = stack[--nextStack];
  }
  stack[index] = a;
  return heap[a + 1];
}

/* As zo_valueAt, but the entry names the value only if the node was updated with it: the
   machine evaluates a constant and a C function's application afresh at every use. */
ZO_HELPER int zo_valueAgain(int index) {
  int a = zo_resolve(stack[index]);
  if (zo_needsEvaluation(heap[a])) {
    zo_push(a);
    zo_evaluate();
    int value = stack[--nextStack];
    a = zo_resolve(stack[index]); /* the entry, which the collector may have moved */
    if (!zo_needsEvaluation(heap[a])) stack[index] = a;
    return heap[value + 1];
  }
  stack[index] = a;
  return heap[a + 1];
}

/* a, resolved and an application or a global (a node that needs evaluation), pushed and
   evaluated as zo_evaluate would, without looking at it again. */
void zo_evaluateApplication(int a);

/* a_n ... a_1 f -> the application of f to a_1 ... a_n in weak head normal form. */
void zo_call(int n);

/* A native function's value entry: its parameters on the stack as for its entry (a_1 on top),
   which it pops, and its result, an Int, a Char or a constructor without fields, as a C integer
   (the number, the character, the tag). Functions of other results have none. */
typedef int (*ZoValueEntry)(void);

/* a_n ... a_1 f -> popped, and the value of the application of f to a_1 ... a_n (a number, a
   character or a constructor's tag). */
int zo_callValue(int n);

/* -> the list of the program's arguments, as GETRUNTIME. */
void zo_getRuntime(void);

/* Starts an optimised module after init: appends the module's native entries to the C wrapper
   table (where CCALL operand userWrappers + k names entries[k]; values[k] is that function's
   value entry or null) and evaluates main on a thread with a native stack large enough for every
   evaluation the machine stack allows. The constructors of the tags shared[0 .. sharedCount - 1]
   get shared nodes when main is native. */
void zo_run(CWrapper* entries, ZoValueEntry* values, int count, int userWrappers,
            const int* shared, int sharedCount);

#ifdef __cplusplus
}
#endif

#endif
