// The interpreter: one dispatch loop over the instruction set with unwinding inline, plus the
// C-callable entries eval, step, unwind, whnf and print.
//
// The loop keeps the hot state (pc, stack top, frame bottom, heap base, next free cell, heap
// capacity) in locals. It writes them back to the globals before anything that other code can
// observe (a collection, a C wrapper, printing, GETRUNTIME, a fatal error) and reloads them
// afterwards, because a collection moves the heap and a nested evaluation moves pc and the stack.
//
// Threaded code: eval does not dispatch on the opcode words themselves but on a table parallel to
// `code`, one handler offset per word, filled in the first time each address is executed (the
// table starts all zero, which names the translating handler). An address's handler is the plain
// instruction's or, where a frequent sequence of the code generator starts there, a handler that
// executes the whole sequence with one dispatch: PUSH k EVAL; PUSHGLOBAL g MKAP (EVAL); SLIDE n
// JUMP d; UPDATE n POP m UNWIND; and a CASEJUMP moves straight into the SPLIT that begins the
// chosen alternative. Every address, pc value and dump word stays that of the plain instructions,
// and so do the allocations, the checks and their order; a jump into the middle of a sequence
// finds the plain handler of that address. Looking ahead past an instruction reads only words
// that follow it in the same instruction sequence, which in every module ends with UNWIND, END
// or JUMP. The table belongs to the code of one machine: initGM empties it. step executes one
// plain instruction from the opcode word and does not use the table.
#include "ccall.h"
#include "constants.h"
#include "gm_internal.h"
#include "instructions.h"
#include "show.h"
#ifdef ZELK_RECORD
#include "record.h"
#endif

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <pthread.h>
#if defined(__EMSCRIPTEN__)
#include <emscripten/stack.h>
#endif

using namespace zelk::gm;

int pc = 0;
int* numberOfGlobals = nullptr;
int progArgsC = 0;
char** progArgsV = nullptr;
CWrapper* cWrappers = nullptr;
int cWrapperCount = 0;
void (*printHook)(void) = nullptr;

namespace {

// The threaded-code table: xcode[p] is the offset of the handler of the instruction at address p
// from the translating handler (0: not yet translated). xcodeSize entries, zero beyond what ran.
int* xcode = nullptr;
std::size_t xcodeSize = 0;

// Makes the table hold an entry for address p: doubles it (at least 4096 entries), the new
// entries zero. A system that cannot supply it stops the run.
[[maybe_unused]] void growThreadedCode(std::size_t p) {
  std::size_t size = xcodeSize ? xcodeSize : 4096;
  while (size <= p) {
    if (size > std::numeric_limits<std::size_t>::max() / sizeof(int) / 2)
      fatalStop(nullptr, "Error: no instruction at pc: %zu\n", p);
    size *= 2;
  }
  int* larger = static_cast<int*>(std::realloc(xcode, size * sizeof(int)));
  if (!larger)
    fatalStop(nullptr, "Error: cannot allocate the threaded code for pc: %zu\n", p);
  std::memset(larger + xcodeSize, 0, (size - xcodeSize) * sizeof(int));
  xcode = larger;
  xcodeSize = size;
}

// Whether eval executes frequent sequences with one dispatch; not when tracing or recording,
// which show every instruction.
#if defined(ZELK_TRACE) || defined(ZELK_RECORD)
[[maybe_unused]] constexpr bool fuse = false;
#else
[[maybe_unused]] constexpr bool fuse = true;
#endif

// The number of opcodes, one more than the largest.
[[maybe_unused]] constexpr unsigned opcodes = ZELK_OPCODES;

// The instructions that EVAL and PUSH k EVAL hand a value to without a dispatch.
#define EVAL_SUCCESSORS(X) X(ADD) X(SUB) X(MULT) X(DIV) X(LE) X(GE) X(LT) X(GT) X(EQ) X(CASEJUMP)

// How far past a translated address its handler may go on without the table's bound check:
// the longest sequence that ends by dispatching to the instruction after it (EVAL then PUSH k
// EVAL; PUSHGLOBAL g MKAP MKAP) is 4 words.
[[maybe_unused]] constexpr std::size_t nearReach = 4;

// A WebAssembly engine compiles a function at once for a quick start, then again in the
// background for speed, and a call that is running keeps the code it started with: a program's
// whole run is one call of the loop. There the loop returns after a slice of function entries
// and eval calls it again, so that a long run goes on in the faster code once it is ready.
#if defined(__wasm__)
[[maybe_unused]] constexpr bool sliced = true;
#define SLICE_BEGIN() int slice = 1 << 16;
#define SLICE_ENTRY()                                                                              \
  if constexpr (!once)                                                                             \
    if (--slice == 0) [[unlikely]]                                                                 \
      goto out;
#else
[[maybe_unused]] constexpr bool sliced = false;
#define SLICE_BEGIN()
#define SLICE_ENTRY()
#endif

enum class UnwindEnd { entered, returned, overflow, emptyFrame, emptyDump };

// The interpreter's locals for pc, the stack top and the frame bottom are machine words, so that
// indexing with them needs no sign extension; they always hold int values.
using Word = std::ptrdiff_t;

// The frame of the call node a (a resolved Call) pushed from sp, where its entry was: [root,
// a_n, ..., a_1] with the call itself the root; the new top, or -1 past the stack's room.
[[gnu::noinline]] Word pushCallFrame(int a, Word sp) {
  int* const s = stack;
  const int* h = heap;
  int n = callArguments(h[a + 1]);
  if (sp > stackCapacity - 1 - n)
    return -1;
  s[sp] = a;
  for (int i = 0; i < n; ++i)
    s[sp + n - i] = h[a + 2 + i];
  return sp + n + 1;
}

// Unwinds the graph on top of the current frame. Either enters a global (pc = its code, the
// frame ending [root, argument n, ..., argument 1]) or returns the frame's value to the enclosing
// frame (pc = the saved pc + 1). A global with more parameters than the frame has arguments is a
// partial application: the frame's bottom entry (the node being evaluated) is its value and is
// returned like any other. Never takes entries from an enclosing frame, never restores an empty
// dump: those cases, and growth past the stack, are reported for the caller to stop on.
[[gnu::always_inline]] inline UnwindEnd unwindFrame(Word& lpc, Word& sp, Word& bottom,
                                                    const int* h) {
  int* const s = stack;
  const int capacity = stackCapacity;
  for (;;) {
    if (sp <= bottom) [[unlikely]]
      return UnwindEnd::emptyFrame;
    int a = resolve(h, s[--sp]);
    int kind = h[a];
    if (kind == App) {
      if (sp > capacity - 2) [[unlikely]]
        return UnwindEnd::overflow;
      s[sp] = a;
      s[sp + 1] = h[a + 1];
      sp += 2;
      continue;
    }
    if (kind >= Glb) { // a global, or a call node of -O's code (values are below Glb)
      if (kind != Glb) [[unlikely]] {
        Word top = pushCallFrame(a, sp);
        if (top < 0) [[unlikely]]
          return UnwindEnd::overflow;
        sp = top;
        lpc = h[3 * callGlobal(h[a + 1]) + 2];
        return UnwindEnd::entered;
      }
      int arity = h[a + 1];
      if (arity <= sp - bottom) {
        // Application nodes e1 (top) .. en: argument i moves to where e(i-1) was, en stays.
        for (int i = 1; i <= arity; ++i)
          s[sp - i + 1] = h[s[sp - i] + 2];
        if (arity > 0)
          ++sp;
        lpc = h[a + 2];
        return UnwindEnd::entered;
      }
      if (sp > bottom)
        a = resolve(h, s[bottom]);
    }
    if (bottom < 2) [[unlikely]]
      return UnwindEnd::emptyDump;
    sp = bottom - 2;
    lpc = s[sp] + 1;
    bottom = s[sp + 1];
    s[sp++] = a;
    return UnwindEnd::returned;
  }
}

[[noreturn]] void unwindFailed(UnwindEnd end) {
  if (end == UnwindEnd::overflow)
    stackOverflow();
  if (end == UnwindEnd::emptyFrame)
    stackUnderflow();
  fatalStop(nullptr,
            "Error: nothing to return to: a value was unwound outside any evaluation, at pc: "
            "%i\n",
            pc);
}

// The list of the program's arguments, without the program name, built from its end.
void getRuntime() {
  push(ncon(tagNil, 0, nullptr));
  for (int j = progArgsC - 1; j >= 1; --j) {
    pushCString(progArgsV[j]);
    int fields[2];
    fields[0] = pop();
    fields[1] = pop();
    push(ncon(tagCons, 2, fields));
  }
}


// The native stack of the thread that evaluates. Every nested evaluation (a C wrapper's whnf)
// takes a few native frames, so a program that nests C calls deeply enough would exhaust the
// native stack before the machine stack; whnf stops the run first with a message, keeping a
// reserve (a quarter of the stack, at most 256 KiB) for the level in progress and the message.
struct NativeStack {
  pthread_t thread;
  const char* limit; // the lowest frame address whnf accepts; null if unknown
  bool known;
};
NativeStack native; // zero-initialised: no constructor runs

void knowNativeStack(pthread_t self, const void* low, std::size_t size) {
  std::size_t reserve = size / 4 < 256 * 1024 ? size / 4 : 256 * 1024;
  native.thread = self;
  native.limit = low ? static_cast<const char*>(low) + reserve : nullptr;
  native.known = true;
}

const char* nativeStackLimit() {
  pthread_t self = pthread_self();
  if (!native.known || !pthread_equal(native.thread, self)) {
    void* low = nullptr;
    std::size_t size = 0;
#if defined(__EMSCRIPTEN__)
    // The stack in memory, from its own bounds: the thread's attributes do not describe it.
    low = reinterpret_cast<void*>(emscripten_stack_get_end());
    size = emscripten_stack_get_base() - emscripten_stack_get_end();
#else
    pthread_attr_t attributes;
    if (pthread_getattr_np(self, &attributes) == 0) {
      pthread_attr_getstack(&attributes, &low, &size);
      pthread_attr_destroy(&attributes);
    }
#endif
    knowNativeStack(self, low, size);
  }
  return native.limit;
}

#ifdef ZELK_TRACE
void traceInstruction(int at, int frameEntries) {
  std::fprintf(stderr, "%7i [%i] ", at, frameEntries);
  writeInstruction(stderr, at);
  std::fputc('\n', stderr);
}
#endif

#ifdef ZELK_TRACE
#define TRACE() traceInstruction(lpc, sp - bottom)
#elif defined(ZELK_RECORD)
#define TRACE() (SAVE(), recordStep())
#else
#define TRACE() (void)0
#endif

// Dispatch on the opcode at pc. With ZELK_SWITCH_DISPATCH a switch in the loop; otherwise
// computed goto (a GNU extension of GCC and Clang) over a dense table of opcodes 0 to 32, with an
// indirect jump at the end of every instruction, which the processor predicts far better than
// the one jump of a switch. Words outside the table go to the unknown-opcode stop either way.
#if defined(ZELK_SWITCH_DISPATCH) || !defined(__GNUC__)
#define BEGIN_DISPATCH switch (code[lpc]) {
#define CASE_AT(label, op)                                                                         \
  case op:                                                                                         \
  label:
#define CASE(op) CASE_AT(op_##op, op)
#define DEFAULT default:
#define END_DISPATCH }
#define CONTINUE()                                                                                 \
  {                                                                                                \
    if constexpr (once)                                                                            \
      goto out;                                                                                    \
    continue;                                                                                      \
  }
#define CONTINUE_NEAR() CONTINUE()
#else
#define ZELK_THREADED 1
#define DISPATCH_OPCODE()                                                                          \
  {                                                                                                \
    unsigned op_ = static_cast<unsigned>(code[lpc]);                                               \
    goto* labels[op_ < opcodes ? op_ : opcodes];                                                   \
  }
// Threaded: through the table, which grows (on the translating path) to cover pc. A handler
// that goes on with the instruction after its own sequence dispatches without the bound check:
// translating an address makes the table cover the few words after it (nearReach).
#define DISPATCH()                                                                                 \
  {                                                                                                \
    if (static_cast<std::size_t>(lpc) >= xn) [[unlikely]] {                                        \
      growThreadedCode(static_cast<std::size_t>(lpc));                                             \
      xc = xcode;                                                                                  \
      xn = xcodeSize;                                                                              \
    }                                                                                              \
    goto*(static_cast<char*>(&&op_translate) + xc[lpc]);                                           \
  }
#define DISPATCH_NEAR() goto*(static_cast<char*>(&&op_translate) + xc[lpc]);
#define BEGIN_DISPATCH                                                                             \
  if constexpr (once)                                                                              \
    DISPATCH_OPCODE()                                                                              \
  else                                                                                             \
    DISPATCH();                                                                                    \
  {
#define CASE_AT(label, op) label:
#define CASE(op) CASE_AT(op_##op, op)
#define DEFAULT                                                                                    \
  op_unknown:
#define END_DISPATCH }
#define CONTINUE()                                                                                 \
  {                                                                                                \
    if constexpr (once)                                                                            \
      goto out;                                                                                    \
    TRACE();                                                                                       \
    DISPATCH();                                                                                    \
  }
#define CONTINUE_NEAR()                                                                            \
  {                                                                                                \
    if constexpr (once)                                                                            \
      goto out;                                                                                    \
    TRACE();                                                                                       \
    DISPATCH_NEAR();                                                                               \
  }
#endif

// The interpreter loop: runs until pc is negative, or executes exactly one instruction if once.
template <bool once> void run() {
#if !(defined(ZELK_SWITCH_DISPATCH) || !defined(__GNUC__))
  // Indexed by opcode, one past the last for every other word: each instruction's handler is the
  // label op_<MACRO>, which must exist for the table to compile (a reserved instruction's is the
  // reserved stop).
#define LABEL(macro, ...) &&op_##macro,
#define NO_LABEL(number) &&op_unknown,
  static void* const labels[ZELK_OPCODES + 1] = {ZELK_INSTRUCTIONS(LABEL, NO_LABEL) &&op_unknown};
#undef LABEL
#undef NO_LABEL
#endif
  SLICE_BEGIN()
  Word lpc = pc;
  Word sp = nextStack;
  Word bottom = stackBottom;
  int* h = heap;
  int hp = nextHeap;
  int limit = heapSize;
  int* const s = stack;
  const int capacity = stackCapacity; // set before the program runs, never during
#ifdef ZELK_THREADED
  int* xc = xcode;
  std::size_t xn = xcodeSize;
#define LOAD_XCODE() , xc = xcode, xn = xcodeSize
#else
#define LOAD_XCODE()
#endif

#define SAVE()                                                                                     \
  (pc = static_cast<int>(lpc), nextStack = static_cast<int>(sp),                                   \
   stackBottom = static_cast<int>(bottom), nextHeap = hp)
#define LOAD()                                                                                     \
  (lpc = pc, sp = nextStack, bottom = stackBottom, h = heap, hp = nextHeap,                        \
   limit = heapSize LOAD_XCODE())
// The frame must hold n entries and extra more (n an operand: a negative n fails too, as a huge
// unsigned number; one comparison in 64 bits, where n + extra cannot wrap).
#define NEED_ENTRIES(n, extra)                                                                     \
  if (static_cast<unsigned long long>(static_cast<unsigned>(n)) + (extra) >                        \
      static_cast<unsigned long long>(sp - bottom)) [[unlikely]] {                                 \
    SAVE();                                                                                        \
    stackUnderflow();                                                                              \
  }
// Room for k more entries on the stack.
#define NEED_ROOM(k)                                                                               \
  if (sp > capacity - (k)) [[unlikely]] {                                                      \
    SAVE();                                                                                        \
    stackOverflow();                                                                               \
  }
// The allocation guard: collect unless cells are free. The collector moves the heap.
#define RESERVE(cells)                                                                             \
  if ((cells) > limit - hp) [[unlikely]] {                                                         \
    SAVE();                                                                                        \
    gc(cells);                                                                                     \
    LOAD();                                                                                        \
  }
// Unwinds the top of the frame, inline wherever a sequence ends by unwinding: each copy ends in
// its own indirect jumps (into the entered global, back to the frame's caller), which the
// processor predicts far better than one jump shared by every unwinding.
#define UNWIND_HERE()                                                                              \
  {                                                                                                \
    UnwindEnd end = unwindFrame(lpc, sp, bottom, h);                                               \
    if (end == UnwindEnd::entered) {                                                               \
      SLICE_ENTRY()                                                                                \
      CONTINUE();                                                                                  \
    }                                                                                              \
    if (end != UnwindEnd::returned) [[unlikely]] {                                                 \
      SAVE();                                                                                      \
      unwindFailed(end);                                                                           \
    }                                                                                              \
    if (lpc < 0)                                                                                   \
      goto out;                                                                                    \
    CONTINUE();                                                                                    \
  }
// Opens an evaluation frame below node x (the dump words: pc, then the enclosing frame's bottom)
// and unwinds x in it.
#define OPEN_FRAME(x)                                                                              \
  {                                                                                                \
    s[sp] = lpc;                                                                                   \
    s[sp + 1] = bottom;                                                                            \
    sp += 2;                                                                                       \
    bottom = sp;                                                                                   \
    s[sp++] = (x);                                                                                 \
    UNWIND_HERE();                                                                                 \
  }
#define NEXT(words)                                                                                \
  {                                                                                                \
    lpc += (words);                                                                                \
    CONTINUE_NEAR();                                                                               \
  }
#define ARITH(expression, guard)                                                                   \
  {                                                                                                \
    NEED_ENTRIES(2, 0);                                                                            \
    RESERVE(2);                                                                                    \
    int x = h[resolve(h, s[sp - 1]) + 1];                                                          \
    int y = h[resolve(h, s[sp - 2]) + 1];                                                          \
    guard;                                                                                         \
    h[hp] = Num;                                                                                   \
    h[hp + 1] = (expression);                                                                      \
    s[sp - 2] = hp;                                                                                \
    --sp;                                                                                          \
    hp += 2;                                                                                       \
    NEXT(1);                                                                                       \
  }
#define COMPARE(condition)                                                                         \
  {                                                                                                \
    NEED_ENTRIES(2, 0);                                                                            \
    RESERVE(3);                                                                                    \
    int x = h[resolve(h, s[sp - 1]) + 1];                                                          \
    int y = h[resolve(h, s[sp - 2]) + 1];                                                          \
    h[hp] = Con;                                                                                   \
    h[hp + 1] = (condition) ? tagTrue : tagFalse;                                                  \
    h[hp + 2] = 0;                                                                                 \
    s[sp - 2] = hp;                                                                                \
    --sp;                                                                                          \
    hp += 3;                                                                                       \
    NEXT(1);                                                                                       \
  }
// EVAL's body: x -> whnf(x), in a new frame unless x is a value already, which is what the frame
// would return at once; then goes on as `then` says with pc at the next instruction.
#define EVAL_TOP(then)                                                                             \
  {                                                                                                \
    NEED_ENTRIES(1, 0);                                                                            \
    int a = resolve(h, s[--sp]);                                                                   \
    NEED_ROOM(3);                                                                                  \
    if (!needsEvaluation(h[a])) {                                                                  \
      s[sp++] = a;                                                                                 \
      lpc += 1;                                                                                    \
      then;                                                                                        \
    }                                                                                              \
    OPEN_FRAME(a);                                                                                 \
  }
// UPDATE n at pc: node e_n overwritten by an indirection to the popped top.
#define UPDATE_ROOT()                                                                              \
  {                                                                                                \
    int depth = code[lpc + 1];                                                                     \
    NEED_ENTRIES(depth, 2);                                                                        \
    int r = resolve(h, s[--sp]);                                                                   \
    int node = s[sp - 1 - depth];                                                                  \
    int size = h[node] == App ? 3 : sizeOf(h, node);                                               \
    h[node + 1] = r;                                                                               \
    if (size == 2) {                                                                               \
      h[node] = Ind;                                                                               \
    } else {                                                                                       \
      h[node] = Idn;                                                                               \
      h[node + 2] = size;                                                                          \
    }                                                                                              \
    noteUpdate(node);                                                                              \
  }
// SPLIT's body after its frame check: the popped Con's count fields, the last pushed first.
#define SPLIT_FIELDS(count)                                                                        \
  {                                                                                                \
    int fields = (count);                                                                          \
    int a = resolve(h, s[--sp]);                                                                   \
    if (fields > 0 && fields > h[a + 2]) [[unlikely]] {                                            \
      SAVE();                                                                                      \
      splitFailed(fields, constructors[h[a + 1]], h[a + 2], lpc);                                                \
    }                                                                                              \
    if (static_cast<unsigned>(fields) > static_cast<unsigned>(capacity - sp)) [[unlikely]] {   \
      SAVE();                                                                                      \
      if (fields < 0)                                                                              \
        stackUnderflow();                                                                          \
      stackOverflow();                                                                             \
    }                                                                                              \
    for (int j = fields - 1; j >= 0; --j)                                                          \
      s[sp++] = h[a + 3 + j];                                                                      \
  }
#define WRAP(op) static_cast<int>(static_cast<unsigned>(x) op static_cast<unsigned>(y))

#ifndef ZELK_THREADED
  // Every instruction of the table has its case: the jump to a missing one does not compile.
  if (false) {
#define GOTO_CASE(macro, ...) goto op_##macro;
#define NO_CASE(number)
    ZELK_INSTRUCTIONS(GOTO_CASE, NO_CASE)
#undef GOTO_CASE
#undef NO_CASE
  }
#endif
  for (;;) {
    TRACE();
    BEGIN_DISPATCH
    CASE(NOP) // ->
    NEXT(1);
    CASE(POP) { // e_(n-1) ... e_0 ->
      int n = code[lpc + 1];
      NEED_ENTRIES(n, 0);
      sp -= n;
      NEXT(2);
    }
    CASE(END)
    lpc = -1;
    goto out;
    CASE(JUMP)
    lpc += code[lpc + 1];
    if (lpc < 0)
      goto out;
    CONTINUE();
    CASE(PUSH) { // e_k ... e_0 -> e_k ... e_0 e_k
      int k = code[lpc + 1];
      NEED_ENTRIES(k, 1);
      NEED_ROOM(1);
      s[sp] = s[sp - 1 - k];
      ++sp;
      NEXT(2);
    }
    CASE(UNWIND) // spine -> (entered global's frame, or the value in the enclosing frame)
    goto unwind;
    CASE(EVAL) // x -> whnf(x), evaluated in a new frame
    EVAL_TOP(CONTINUE_NEAR());
    CASE(PRINT) // x -> (x printed)
    NEED_ENTRIES(1, 0);
    SAVE();
    print();
    LOAD();
    NEXT(1);
    CASE(MKAP) { // a f -> App(f, a)
      NEED_ENTRIES(2, 0);
      RESERVE(3);
      h[hp] = App;
      h[hp + 1] = resolve(h, s[sp - 1]);
      h[hp + 2] = resolve(h, s[sp - 2]);
      s[sp - 2] = hp;
      --sp;
      hp += 3;
      NEXT(1);
    }
    CASE(PUSHGLOBAL) // -> g
    NEED_ROOM(1);
    s[sp++] = code[lpc + 1];
    NEXT(2);
    CASE(PUSHINT) // -> Num
    NEED_ROOM(1);
    RESERVE(2);
    h[hp] = Num;
    h[hp + 1] = code[lpc + 1];
    s[sp++] = hp;
    hp += 2;
    NEXT(2);
    CASE(PUSHCHAR) // -> Chr
    NEED_ROOM(1);
    RESERVE(2);
    h[hp] = Chr;
    h[hp + 1] = signExtendChar(code[lpc + 1]);
    s[sp++] = hp;
    hp += 2;
    NEXT(2);
    CASE(SLIDE) { // e_n ... e_1 t -> t
      int n = code[lpc + 1];
      NEED_ENTRIES(n, 1);
      s[sp - 1 - n] = s[sp - 1];
      sp -= n;
      NEXT(2);
    }
    CASE(UPDATE) // e_n ... e_0 r -> e_n ... e_0, node e_n overwritten by an indirection to r
    UPDATE_ROOT();
    NEXT(2);
    CASE(PACK) { // f_(n-1) ... f_0 -> Con(tag, f_0 ... f_(n-1))
      int tag = code[lpc + 1];
      int n = code[lpc + 2];
      NEED_ENTRIES(n, 0);
      if (n == 0)
        NEED_ROOM(1);
      RESERVE(n + 3);
      int* node = h + hp;
      node[0] = Con;
      node[1] = tag;
      node[2] = n;
      for (int k = 0; k < n; ++k)
        node[3 + k] = s[sp - 1 - k];
      sp -= n;
      s[sp++] = hp;
      hp += n + 3;
      NEXT(3);
    }
    CASE(CASEJUMP) { // x -> x, continues at the alternative for x's tag
      NEED_ENTRIES(1, 0);
      const int* value = h + resolve(h, s[sp - 1]);
      int tag = value[1];
      int pairs = code[lpc + 1];
      const int* pair = code + lpc + 2;
      int k = 0;
      while (k < pairs && pair[2 * k] != tag)
        ++k;
      if (k == pairs || value[0] != Con) [[unlikely]] {
        SAVE();
        if (value[0] != Con)
          unmatchedValue(value[0], tag, lpc);
        unmatchedPattern(tag, lpc);
      }
      lpc += pair[2 * k + 1];
      if (lpc < 0)
        goto out;
#ifdef ZELK_THREADED
      if constexpr (!once && fuse) {
        // The SPLIT that begins the alternative pops the same top and resolves it to a again.
        if (code[lpc] == SPLIT) {
          SPLIT_FIELDS(code[lpc + 1]);
          lpc += 2;
        }
      }
#endif
      CONTINUE();
    }
    CASE(SPLIT) // Con(f_0 ... f_(n-1)) -> f_(n-1) ... f_0
    NEED_ENTRIES(1, 0);
    SPLIT_FIELDS(code[lpc + 1]);
    NEXT(2);
    CASE(ADD) // y x -> Num(x + y)
    ARITH(WRAP(+), (void)0);
    CASE(SUB) // y x -> Num(x - y)
    ARITH(WRAP(-), (void)0);
    CASE(MULT) // y x -> Num(x * y)
    ARITH(WRAP(*), (void)0);
    CASE(DIV) // y x -> Num(x / y), truncated toward zero
    ARITH(
        x / y, if (y == 0 || (x == INT_MIN && y == -1)) [[unlikely]] {
          SAVE();
          divisionFailed(y, lpc);
        });
    CASE(LE) // y x -> Bool(x <= y)
    COMPARE(x <= y);
    CASE(GE)
    COMPARE(x >= y);
    CASE(LT)
    COMPARE(x < y);
    CASE(GT)
    COMPARE(x > y);
    CASE(EQ)
    COMPARE(x == y);
    CASE(GETRUNTIME) // -> the list of the program's arguments
    ++lpc;
    SAVE();
    getRuntime();
    LOAD();
    CONTINUE_NEAR();
    CASE(CCALL) { // arguments -> result, through the module's C wrapper
      int wrapper = code[lpc + 1];
      if (!cWrappers || wrapper < 0 || wrapper >= cWrapperCount) [[unlikely]] {
        SAVE();
        fatalStop(nullptr, "Error: CCALL of C wrapper %i, but the module has %i, at pc: %i\n",
                  wrapper, cWrappers ? cWrapperCount : 0, pc);
      }
      SAVE();
      cWrappers[wrapper]();
      LOAD();
      NEXT(2);
    }
#define RESERVED_CASE(macro, constructor, number, words, perPair, reserved, effect)               \
  RESERVED_CASE_##reserved(op_##macro, macro)
#define RESERVED_CASE_0(label, op)
#define RESERVED_CASE_1(label, op) CASE_AT(label, op)
#define NO_CASE(number)
    ZELK_INSTRUCTIONS(RESERVED_CASE, NO_CASE)
#undef RESERVED_CASE
#undef RESERVED_CASE_0
#undef RESERVED_CASE_1
#undef NO_CASE
    SAVE();
    fatalStop(nullptr, "Error: opcode %i (%s) is reserved and not executed, at pc: %i\n", code[lpc],
              zelk::isa::instructions[code[lpc]].name, pc);
    DEFAULT
    SAVE();
    fatalStop(nullptr, "Error: unknown opcode %i at pc: %i\n", code[lpc], pc);
#ifdef ZELK_THREADED
  op_translate : { // the first execution of this address: choose and record its handler
    unsigned opcode = static_cast<unsigned>(code[lpc]);
    void* handler = labels[opcode < opcodes ? opcode : opcodes];
    if (static_cast<std::size_t>(lpc) + nearReach >= xn) {
      growThreadedCode(static_cast<std::size_t>(lpc) + nearReach);
      xc = xcode;
      xn = xcodeSize;
    }
    switch (fuse ? code[lpc] : NOP) {
    case EVAL:
      switch (code[lpc + 1]) {
#define THEN(op)                                                                                   \
  case op:                                                                                         \
    handler = &&op_EVAL_##op;                                                                      \
    break;
        EVAL_SUCCESSORS(THEN)
#undef THEN
      case PUSH:
        if (code[lpc + 3] == EVAL)
          handler = &&op_EVAL_PUSH_EVAL;
        break;
      default:
        break;
      }
      break;
    case PUSH:
      if (code[lpc + 2] == EVAL) {
        handler = &&op_PUSH_EVAL;
        switch (code[lpc + 3]) {
#define THEN(op)                                                                                   \
  case op:                                                                                         \
    handler = &&op_PUSH_EVAL_##op;                                                                 \
    break;
          EVAL_SUCCESSORS(THEN)
#undef THEN
        default:
          break;
        }
      }
      break;
    case PUSHGLOBAL:
      if (code[lpc + 2] == MKAP)
        handler = code[lpc + 3] == EVAL   ? &&op_PUSHGLOBAL_MKAP_EVAL
                  : code[lpc + 3] == MKAP ? &&op_PUSHGLOBAL_MKAP_MKAP
                                          : &&op_PUSHGLOBAL_MKAP;
      break;
    case SLIDE:
      if (code[lpc + 2] == JUMP) {
        handler = &&op_SLIDE_JUMP;
        Word target = lpc + 2 + code[lpc + 3];
        if (target >= 0 && code[target] == UPDATE && code[target + 2] == POP &&
            code[target + 4] == UNWIND)
          handler = &&op_SLIDE_JUMP_UPDATE;
      }
      break;
    case UPDATE:
      if (code[lpc + 2] == POP && code[lpc + 4] == UNWIND)
        handler = &&op_UPDATE_POP_UNWIND;
      break;
    default:
      break;
    }
    xc[lpc] = static_cast<int>(static_cast<char*>(handler) - static_cast<char*>(&&op_translate));
    goto* handler;
  }
  // EVAL, and PUSH k EVAL (the pushed entry is the one EVAL pops), each also in a variant for
  // each frequent next instruction, into whose handler a value goes on without a dispatch.
#define EVAL_HANDLER(label, then)                                                                  \
  label:                                                                                           \
  EVAL_TOP(then)
#define PUSH_EVAL_HANDLER(label, then)                                                             \
  label : {                                                                                        \
    int k = code[lpc + 1];                                                                         \
    NEED_ENTRIES(k, 1);                                                                            \
    NEED_ROOM(3);                                                                                  \
    int a = resolve(h, s[sp - 1 - k]);                                                             \
    lpc += 2;                                                                                      \
    if (!needsEvaluation(h[a])) {                                                                  \
      s[sp++] = a;                                                                                 \
      lpc += 1;                                                                                    \
      then;                                                                                        \
    }                                                                                              \
    OPEN_FRAME(a);                                                                                 \
  }
    PUSH_EVAL_HANDLER(op_PUSH_EVAL, CONTINUE_NEAR())
    EVAL_HANDLER(op_EVAL_PUSH_EVAL, goto op_PUSH_EVAL)
#define THEN(op)                                                                                   \
  EVAL_HANDLER(op_EVAL_##op, goto op_##op)                                                         \
  PUSH_EVAL_HANDLER(op_PUSH_EVAL_##op, goto op_##op)
    EVAL_SUCCESSORS(THEN)
#undef THEN
#undef EVAL_HANDLER
#undef PUSH_EVAL_HANDLER
  op_PUSHGLOBAL_MKAP:         // PUSHGLOBAL g, MKAP: App(g, top)
  op_PUSHGLOBAL_MKAP_MKAP:    // and a MKAP, which follows directly
  op_PUSHGLOBAL_MKAP_EVAL : { // or EVAL of that application
    int g = code[lpc + 1];
    NEED_ROOM(1);
    lpc += 2; // the MKAP
    NEED_ENTRIES(1, 0);
    if (3 > limit - hp) [[unlikely]] { // collect with g on the stack, as MKAP would
      s[sp++] = g;
      SAVE();
      gc(3);
      LOAD();
      g = s[--sp];
    }
    h[hp] = App;
    h[hp + 1] = resolve(h, g);
    h[hp + 2] = resolve(h, s[sp - 1]);
    int app = hp;
    hp += 3;
    if (int next = code[lpc + 1]; next != EVAL) {
      s[sp - 1] = app;
      lpc += 1;
      if (next == MKAP)
        goto op_MKAP;
      CONTINUE_NEAR();
    }
    lpc += 1; // the EVAL, of a new application: never a value
    --sp;
    NEED_ROOM(3);
    OPEN_FRAME(app);
  }
  // SLIDE n, JUMP d; also in a variant for a jump to UPDATE n POP m UNWIND, the end of a function.
#define SLIDE_JUMP_HANDLER(label, then)                                                            \
  label : {                                                                                        \
    int n = code[lpc + 1];                                                                         \
    NEED_ENTRIES(n, 1);                                                                            \
    s[sp - 1 - n] = s[sp - 1];                                                                     \
    sp -= n;                                                                                       \
    lpc += 2;                                                                                      \
    lpc += code[lpc + 1];                                                                          \
    then;                                                                                          \
  }
    SLIDE_JUMP_HANDLER(op_SLIDE_JUMP, if (lpc < 0) goto out; CONTINUE())
    // UPDATE n, POP m, UNWIND: the end of every function.
#define UPDATE_POP_UNWIND_BODY()                                                                   \
  {                                                                                                \
    UPDATE_ROOT();                                                                                 \
    lpc += 2;                                                                                      \
    int drop = code[lpc + 1];                                                                      \
    NEED_ENTRIES(drop, 0);                                                                         \
    sp -= drop;                                                                                    \
    lpc += 2;                                                                                      \
    UNWIND_HERE();                                                                                 \
  }
  op_UPDATE_POP_UNWIND:
    UPDATE_POP_UNWIND_BODY()
    SLIDE_JUMP_HANDLER(op_SLIDE_JUMP_UPDATE, UPDATE_POP_UNWIND_BODY())
#undef SLIDE_JUMP_HANDLER
#undef UPDATE_POP_UNWIND_BODY
#endif
    END_DISPATCH

  unwind:
    UNWIND_HERE();
  }

out:
  SAVE();
#undef SAVE
#undef LOAD
#undef NEED_ENTRIES
#undef NEED_ROOM
#undef RESERVE
#undef NEXT
#undef OPEN_FRAME
#undef UNWIND_HERE
#undef CONTINUE
#undef TRACE
#undef BEGIN_DISPATCH
#undef CASE
#undef CASE_AT
#undef DEFAULT
#undef END_DISPATCH
#undef DISPATCH
#undef DISPATCH_OPCODE
#undef DISPATCH_NEAR
#undef CONTINUE_NEAR
#undef LOAD_XCODE
#undef SLICE_BEGIN
#undef SLICE_ENTRY
#undef ARITH
#undef COMPARE
#undef WRAP
#undef EVAL_TOP
#undef UPDATE_ROOT
#undef SPLIT_FIELDS
}

} // namespace

namespace zelk::gm {

[[noreturn]] void unmatchedPattern(int tag, int at) {
  fatalStop("\n", "unmatched pattern %i %s at pc: %i", tag, constructors[tag], at);
}

// A case whose value is no constructor at all (a module of a program whose types do not hold):
// what it is stands where a constructor's name would, since its cell is no index into the names.
[[noreturn]] void unmatchedValue(int kind, int value, int at) {
  const char* what = kind == Num ? "<number>" : kind == Chr ? "<character>" : "<function>";
  fatalStop("\n", "unmatched pattern %i %s at pc: %i", value, what, at);
}

// A pattern with more fields than the constructor node it matches has.
[[noreturn]] void splitFailed(int fields, const char* constructor, int has, int at) {
  fatalStop(nullptr, "Error: the pattern's variables outnumber the fields of %s (%i > %i) at pc: %i\n",
            constructor, fields, has, at);
}

// Division by zero and the one quotient that does not fit (the smallest int by -1) stop the run.
[[noreturn]] void divisionFailed(int divisor, int at) {
  if (divisor == 0)
    fatalStop(nullptr, "Error: division by zero at pc: %i\n", at);
  fatalStop(nullptr, "Error: division overflow: %i / -1 at pc: %i\n", INT_MIN, at);
}

void forgetThreadedCode() {
  std::free(xcode);
  xcode = nullptr;
  xcodeSize = 0;
}

void useNativeStack(const void* low, std::size_t size) {
  knowNativeStack(pthread_self(), low, size);
}

} // namespace zelk::gm

void eval(void) {
  if constexpr (sliced) {
    // Through a pointer, so that no optimiser makes the loop part of this function again.
    void (*volatile slice)() = run<false>;
    while (pc >= 0)
      slice();
  } else if (pc >= 0) {
    run<false>();
  }
}

// A stopped machine (pc negative) has no instruction to execute: step then does nothing.
void step(void) {
  if (pc >= 0)
    run<true>();
}

void unwind(void) {
  Word lpc = pc, sp = nextStack, bottom = stackBottom;
  UnwindEnd end = unwindFrame(lpc, sp, bottom, heap);
  pc = static_cast<int>(lpc);
  nextStack = static_cast<int>(sp);
  stackBottom = static_cast<int>(bottom);
  if (end != UnwindEnd::entered && end != UnwindEnd::returned)
    unwindFailed(end);
}

#if defined(__EMSCRIPTEN__)
// How deeply C calls may nest in the browser (see whnf).
constexpr int browserNestingBound = 500;
#endif

void whnf(void) {
  const char* limit = nativeStackLimit();
#if defined(__EMSCRIPTEN__)
  // WebAssembly keeps the frames of compiled code in the engine's stack, out of reach and smaller
  // than the stack in memory, and its overflow cannot be caught: the levels are counted instead,
  // to a bound that the engine's stack holds with room to spare (a worker of Chromium's holds
  // 850 to 900 levels, node about 2,700). The stack in memory is measured by a local whose
  // address is taken.
  static int levels = 0;
  volatile char probe = 0;
  const char* here = const_cast<const char*>(&probe);
  if (levels >= browserNestingBound || (limit && here < limit))
#else
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (limit && here < limit)
#endif
    fatalStop(nullptr,
              "Error: evaluation nested too deeply: C calls within C calls exhaust the native "
              "stack\n");
  int a = getAddress(pop());
  int saved = pc;
  pc = whnfSentinel;
  dump();
  push(a);
  unwind();
#if defined(__EMSCRIPTEN__)
  ++levels;
  eval();
  --levels;
#else
  eval();
#endif
  pc = saved;
}

void print(void) {
  if (printHook) {
    printHook();
    return;
  }
  for (;;) {
    int a = getAddress(pop());
    const int* node = heap + a;
    switch (node[0]) {
    case Num:
      gmPrintf(gmStdout, "%i", node[1]);
      return;
    case Chr: {
      const char character = static_cast<char>(node[1] & 0xFF);
      gmWrite(gmStdout, &character, 1);
      return;
    }
    case Con:
      gmWrite(gmStdout, "(", 1);
      gmPuts(gmStdout, constructors[node[1]]);
      if (node[2] == 0) {
        gmWrite(gmStdout, ")", 1);
        return;
      }
      push(getAddress(node[3]));
      gmWrite(gmStdout, " ", 1);
      whnf();
      continue;
    default:
      gmPrintf(gmStdout, "kann man nicht drucken %i\n", node[0]);
      return;
    }
  }
}
