// The runtime's side of optimised modules: failures with the interpreter's messages, evaluation
// through the interpreter, the argument list, and the start of a module on a large native stack.
// Nothing here runs in a default build: only optimised modules call it.
#include "opt.h"

#include "ccall.h"
#include "constants.h"
#include "gm_internal.h"

#include <cstddef>
#include <cstdlib>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#if !defined(__x86_64__)
#include <malloc.h>
#include <semaphore.h>
#endif

using namespace zelk::gm;

const char* zo_nativeLimit = nullptr;
int zo_failureSite = -1;
int zo_sharedCount = 0;
int zo_sharedTags[ZO_SHARED_MAX];
int zo_constructorCount = 0;

namespace {

// The tags the module asks shared nodes for.
const int* sharedRequested = nullptr;
int sharedRequestedCount = 0;

// The module's native entries and the CCALL operand of the first.
CWrapper* nativeEntries = nullptr;
int nativeCount = 0;
int firstNative = 0;

// The native entry whose stub is at the code address, or null (bytecode, a C function's stub).
CWrapper nativeEntryAt(int address) {
  if (address < 0 || code[address] != CCALL)
    return nullptr;
  int k = code[address + 1] - firstNative;
  return k >= 0 && k < nativeCount ? nativeEntries[k] : nullptr;
}

// Per global (global k is the node at 3k, wherever the collector copies the heap): its native
// entry and value entry, or null; found once at the start instead of at every evaluation.
struct NativeGlobal {
  CWrapper entry;
  ZoValueEntry value;
};
NativeGlobal* nativeGlobals = nullptr;
int nativeGlobalCount = 0;

// The same for global k itself (a call node's).
inline const NativeGlobal* nativeGlobalNumbered(int k) {
  return static_cast<unsigned>(k) < static_cast<unsigned>(nativeGlobalCount) ? &nativeGlobals[k]
                                                                              : nullptr;
}

inline const NativeGlobal* nativeGlobalOf(int head) {
  unsigned k = static_cast<unsigned>(head) / 3;
  return k < static_cast<unsigned>(nativeGlobalCount) ? &nativeGlobals[k] : nullptr;
}

void findNativeGlobals(ZoValueEntry* values) {
  int globals = numberOfGlobals ? *numberOfGlobals : 0;
  nativeGlobals = static_cast<NativeGlobal*>(
      std::calloc(static_cast<std::size_t>(globals > 0 ? globals : 1), sizeof(NativeGlobal)));
  if (!nativeGlobals)
    fatalStop(nullptr, "Error: cannot allocate the table of native functions\n");
  for (int k = 0; k < globals; ++k) {
    if (heap[3 * k] != Glb)
      continue;
    int address = heap[3 * k + 2];
    nativeGlobals[k].entry = nativeEntryAt(address);
    if (nativeGlobals[k].entry && values)
      nativeGlobals[k].value = values[code[address + 1] - firstNative];
  }
  nativeGlobalCount = globals;
}

// The node at the end of the application spine from the resolved node f, with the number of
// application nodes down to it in count; the walk stops past a stack's worth of them (a cycle).
inline int spineHead(int f, int& count) {
  int head = f, n = 0;
  while (heap[head] == App && n <= maxStackSize) {
    head = resolve(heap, heap[head + 1]);
    ++n;
  }
  count = n;
  return head;
}

// The native global at a spine's head (whose entries may be null), or null for another head.
inline const NativeGlobal* nativeHead(int head) {
  return heap[head] == Glb ? nativeGlobalOf(head) : nullptr;
}

// The arguments of the count application nodes from f pushed, the outermost first (from a_n to
// a_1 for a spine of n); the caller has checked the room.
inline void pushSpineArguments(int f, int count) {
  const int* h = heap;
  int top = nextStack;
  for (int node = f, k = 0; k < count; ++k) {
    stack[top++] = h[node + 2];
    node = resolve(h, h[node + 1]);
  }
  nextStack = top;
}

// The native stack of the evaluation: deep enough that the machine stack, not the native
// one, bounds every evaluation of a module whose native functions keep entries on the machine
// stack; those that keep none (integer recursion) stop at zo_nativeLimit with the same message.
constexpr std::size_t nativeStackBytes = std::size_t{256} << 20;
constexpr std::size_t nativeReserve = std::size_t{1} << 20;

// The limit on a native stack of size bytes from low (none when low is null).
void limitNativeStack(const void* low, std::size_t size) {
  std::size_t reserve = size / 4 < nativeReserve ? size / 4 : nativeReserve;
  zo_nativeLimit = low ? static_cast<const char*>(low) + reserve : nullptr;
}

// The limit on the stack of the thread that runs the evaluation.
void setNativeLimit() {
  void* low = nullptr;
  std::size_t size = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
  }
  limitNativeStack(low, size);
}

// What the module's code does from address 0 (PUSHGLOBAL main, EVAL, PRINT, END), with the
// evaluation of main native as far as it goes.
void* evaluateMain(void*) {
  if (code[0] == PUSHGLOBAL && code[2] == EVAL && code[3] == PRINT && code[4] == END) {
    // Below main, where the machine would keep main's node and its frame's dump words while
    // main's native code runs without either.
    for (int k = 0; k < sharedRequestedCount && k < ZO_SHARED_MAX; ++k) {
      zo_pushTag(sharedRequested[k]);
      zo_sharedTags[k] = sharedRequested[k];
      zo_sharedCount = k + 1;
    }
    push(code[1]);
    zo_evaluate();
    pc = 3;
    print();
    pc = -1;
    return nullptr;
  }
  eval();
  return nullptr;
}

// The evaluation runs on a native stack of its own, mapped here and switched to in place, on the
// one thread the process has: a second thread would cost pages no default build touches (the
// kernel reads the signal mask pthread_create blocks from the C library's read-only data, which
// maps a window of its pages; a thread's exit runs the C library's clean-up of its per-thread
// state). Where the switch is not written (not x86-64), a thread with a stack of that size runs
// it and then waits for the process to end instead of exiting.
#if defined(__x86_64__)
#if defined(__SANITIZE_ADDRESS__)
void* callerFakeStack = nullptr; // the caller's, kept while the evaluation runs
const void* callerStackLow = nullptr;
std::size_t callerStackSize = 0;
#endif

void evaluateOnNativeStack() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(nullptr, &callerStackLow, &callerStackSize);
#endif
  evaluateMain(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(nullptr, callerStackLow, callerStackSize); // for good
#endif
}

// Calls run with the stack pointer at top (16-byte aligned), the caller's stack pointer kept just
// below top, and returns to the caller's stack when it returns.
void runOnStack(void (*run)(), char* top) {
  asm volatile("mov %%rsp, %%rax\n\t"
               "mov %[top], %%rsp\n\t"
               "push %%rax\n\t"
               "sub $8, %%rsp\n\t"
               "call *%[run]\n\t"
               "mov 8(%%rsp), %%rsp\n\t"
               :
               : [top] "r"(top), [run] "r"(run)
               : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1",
                 "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                 "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
}

// A native stack of the given size with an inaccessible page below it, or null.
char* mapNativeStack(std::size_t bytes) {
  std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* low = mmap(nullptr, bytes + guard, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (low == MAP_FAILED)
    return nullptr;
  if (mprotect(low, guard, PROT_NONE) != 0) {
    munmap(low, bytes + guard);
    return nullptr;
  }
  return static_cast<char*>(low) + guard;
}

bool evaluateOnOwnStack() {
  for (std::size_t bytes = nativeStackBytes; bytes >= (std::size_t{16} << 20); bytes /= 4) {
    char* low = mapNativeStack(bytes);
    if (!low)
      continue;
    limitNativeStack(low, bytes);
    useNativeStack(low, bytes);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(&callerFakeStack, low, bytes);
#endif
    runOnStack(evaluateOnNativeStack, low + bytes);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(callerFakeStack, nullptr, nullptr);
#endif
    return true;
  }
  return false;
}
#else
sem_t evaluated;

void* evaluateOnThread(void*) {
  setNativeLimit();
  evaluateMain(nullptr);
  sem_post(&evaluated);
  for (;;)
    pause();
}

bool evaluateOnOwnStack() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  mallopt(M_ARENA_MAX, 1); // the thread allocates from the one arena, as the default build does
#endif
  if (sem_init(&evaluated, 0, 0) != 0)
    fatalStop(nullptr, "Error: cannot start the evaluation\n");
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    for (std::size_t bytes = nativeStackBytes; !started && bytes >= (std::size_t{16} << 20);
         bytes /= 4)
      started = pthread_attr_setstacksize(&attributes, bytes) == 0 &&
                pthread_create(&thread, &attributes, evaluateOnThread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (started)
    while (sem_wait(&evaluated) != 0) {
    }
  return started;
}
#endif

// One turn of zo_evaluate's loop: what to run for the top, with stepCount the number of
// arguments of the native entry run on its frame (0: a constant, entered without its node), or
// interpreted (what runs is the interpreter's whnf) or valueReached (the top is a value, resolved
// in place; nothing runs). The count goes through a variable, read before the call, rather than
// a returned pair: so only a 32-bit register is saved across the call.
constexpr int interpreted = -1;
constexpr int valueReached = -2;
int stepCount = 0;

// The turn for a, resolved, an application or a global, on top, as applicationStep: in two walks
// of the spine, for one longer than the stack's room.
__attribute__((noinline, cold)) CWrapper longSpineStep(int a) {
  int count = 0;
  int head = spineHead(a, count);
  const NativeGlobal* native = nativeHead(head);
  CWrapper entry = native ? native->entry : nullptr;
  if (!entry || heap[head + 1] != count) {
    stepCount = interpreted;
    return whnf;
  }
  stepCount = count;
  if (count == 0) {
    --nextStack;
    return entry;
  }
  stack[nextStack - 1] = a;
  if (nextStack > maxStackSize - count)
    stackOverflow();
  // The arguments go on from a_n to a_1: the frame wants a_1 on top, as it is.
  pushSpineArguments(a, count);
  return entry;
}

// The turn for a, resolved, an application or a global, on top. The spine is walked once: its
// arguments go above the top as they are met, from a_n to a_1 (the frame wants a_1 on top), and
// become the frame only when the head is a native function of exactly their number.
inline __attribute__((always_inline)) CWrapper applicationStep(int a) {
  const int* h = heap;
  const int room = maxStackSize - nextStack;
  int* above = stack + nextStack;
  if (h[a] == Call) {
    // The arguments straight from the node, from a_n to a_1, and the entry from the global.
    const int header = h[a + 1], n = callArguments(header);
    const NativeGlobal* native = nativeGlobalNumbered(callGlobal(header));
    CWrapper entry = native ? native->entry : nullptr;
    if (!entry || n > room) [[unlikely]] {
      stepCount = interpreted;
      return whnf;
    }
    for (int i = 0; i < n; ++i)
      above[i] = h[a + 1 + n - i];
    stepCount = n;
    stack[nextStack - 1] = a;
    nextStack += n;
    return entry;
  }
  int count = 0;
  int head = a;
  while (h[head] == App) {
    if (count == room) [[unlikely]]
      return longSpineStep(a);
    above[count++] = h[head + 2];
    head = resolve(h, h[head + 1]);
  }
  const NativeGlobal* native = nativeHead(head);
  CWrapper entry = native ? native->entry : nullptr;
  if (!entry || h[head + 1] != count) {
    stepCount = interpreted;
    return whnf;
  }
  stepCount = count;
  if (count == 0) {
    --nextStack;
    return entry;
  }
  stack[nextStack - 1] = a;
  nextStack += count;
  return entry;
}

__attribute__((noinline)) CWrapper evaluationStep() {
  int a = resolve(heap, stack[nextStack - 1]);
  if (!needsEvaluation(heap[a])) {
    stack[nextStack - 1] = a;
    stepCount = valueReached;
    return nullptr;
  }
  return applicationStep(a);
}

// The first turn of zo_evaluateApplication.
__attribute__((noinline)) CWrapper firstStep(int a) {
  return applicationStep(a);
}

// After a native entry of count arguments: its frame's root updated with the result, the frame
// popped and the result on top; true when the result is a value (the usual end, without a
// second look).
__attribute__((noinline)) bool updateWithResult(int count) {
  int r = resolve(heap, stack[--nextStack]);
  int root = stack[nextStack - 1 - count];
  // The size first: a call node's is in the cell the result goes to.
  const int kind = heap[root];
  int size = kind == App ? 3 : kind == Call ? callArguments(heap[root + 1]) + 2 : sizeOf(heap, root);
  heap[root + 1] = r;
  if (size == 2) {
    heap[root] = Ind;
  } else {
    heap[root] = Idn;
    heap[root + 2] = size;
  }
  noteUpdate(root);
  nextStack -= count;
  if (!needsEvaluation(heap[r])) {
    stack[nextStack - 1] = r;
    return true;
  }
  return false;
}

} // namespace

extern "C" {

void zo_stackOverflow(void) {
  zo_failureSite = -2;
  stackOverflow();
}

void zo_stackOverflowAt(int site) {
  zo_failureSite = site;
  stackOverflow();
}

void zo_unmatched(int tag, int site) {
  zo_failureSite = site;
  if (tag < 0 || tag >= zo_constructorCount)
    unmatchedValue(zoNum, tag, pc);
  unmatchedPattern(tag, pc);
}

void zo_unmatchedNode(int node, int site) {
  const int kind = heap[node];
  if (kind == zoCon)
    zo_unmatched(heap[node + 1], site);
  zo_failureSite = site;
  unmatchedValue(kind, heap[node + 1], pc);
}

void zo_splitFailed(int fields, int node, int site) {
  zo_failureSite = site;
  const int tag = heap[node + 1];
  splitFailed(fields, tag >= 0 && tag < zo_constructorCount ? constructors[tag] : "<number>",
              heap[node + 2], pc);
}

void zo_divisionFailed(int divisor, int site) {
  zo_failureSite = site;
  divisionFailed(divisor, pc);
}

// Unwinds the top as the interpreter would, as long as it is a saturated application of a
// native function: the frame [root, a_n, ..., a_1] for the entry, the root updated with the
// result, and the result unwound in turn (a tail call, in constant stack). Anything else (a
// bytecode function, a C function, a partial or an over-saturated application, a constant)
// goes to the interpreter.
//
// Evaluations nest once per native entry that evaluates (a lazy list under n filters nests n
// deep), so the loop's own frame is kept to a return address and one saved register (16 bytes):
// finding the entry and updating the root are separate functions, and only the count lives
// across the entry's call.
void zo_evaluate(void) {
  for (;;) {
    CWrapper run = evaluationStep();
    int count = stepCount;
    if (count == valueReached)
      return;
    run();
    if (count == interpreted || (count > 0 && updateWithResult(count)))
      return;
  }
}

// zo_evaluate of a node known to need it, pushed here: its first turn starts from the node.
void zo_evaluateApplication(int a) {
  if (__builtin_expect(nextStack >= maxStackSize, 0))
    zo_stackOverflow();
  stack[nextStack++] = a;
  if (heap[a] == Call) {
    // A call node of a native function: its entry on the node's arguments, without a turn.
    const int* h = heap;
    const int header = h[a + 1], n = callArguments(header);
    const NativeGlobal* native = nativeGlobalNumbered(callGlobal(header));
    CWrapper entry = native ? native->entry : nullptr;
    if (entry && n <= maxStackSize - nextStack) [[likely]] {
      int* above = stack + nextStack;
      for (int i = 0; i < n; ++i)
        above[i] = h[a + 1 + n - i];
      nextStack += n;
      entry();
      if (updateWithResult(n))
        return;
      zo_evaluate();
      return;
    }
  }
  CWrapper run = firstStep(a);
  int count = stepCount;
  run();
  if (count == interpreted || (count > 0 && updateWithResult(count)))
    return;
  zo_evaluate();
}

// The application of the function on top to the n arguments below it (a_n ... a_1 f), in weak
// head normal form on top in their place. When the function is a native function short of
// exactly these n arguments, its entry runs on the frame the machine would build, without the
// application node: the node would be new and only this evaluation would see it, so its update
// is left out. Anything else builds the application and evaluates it.
void zo_call(int n) {
  int f = resolve(heap, stack[nextStack - 1]);
  int count = 0;
  int head = spineHead(f, count);
  const NativeGlobal* native = nativeHead(head);
  CWrapper entry = native ? native->entry : nullptr;
  if (!entry || heap[head + 1] != count + n) {
    zo_apply(n);
    zo_evaluate();
    return;
  }
  if (nextStack > maxStackSize - count) // the frame: a root below a_n, then f's own arguments
    zo_stackOverflow();
  int first = nextStack - 1 - n;
  for (int k = nextStack - 1; k > first; --k)
    stack[k] = stack[k - 1];
  stack[first] = head; // the root: a global, which no entry rewrites (an application may be)
  pushSpineArguments(f, count);
  entry();
  int r = stack[--nextStack];
  nextStack = first;
  stack[nextStack++] = r;
  zo_whnf();
}

// As zo_call, but for a result the caller wants as a C integer: a native function with a value
// entry, short of exactly these n arguments, runs on its arguments alone (no root, no result
// node); anything else as zo_call, and the value read from the result.
int zo_callValue(int n) {
  int f = resolve(heap, stack[nextStack - 1]);
  int count = 0;
  int head = spineHead(f, count);
  const NativeGlobal* native = nativeHead(head);
  if (!native || !native->value || heap[head + 1] != count + n) {
    zo_call(n);
    return heap[stack[--nextStack] + 1];
  }
  --nextStack; // f, replaced by its own arguments
  if (nextStack > maxStackSize - count)
    stackOverflow();
  pushSpineArguments(f, count);
  return native->value();
}

void zo_getRuntime(void) {
  check(3);
  push(ncon(tagNil, 0, nullptr));
  for (int j = progArgsC - 1; j >= 1; --j) {
    pushCString(progArgsV[j]);
    int fields[2];
    fields[0] = pop();
    fields[1] = pop();
    check(5);
    push(ncon(tagCons, 2, fields));
  }
}

void zo_run(CWrapper* entries, ZoValueEntry* values, int count, int userWrappers,
            const int* shared, int sharedCount) {
  sharedRequested = shared;
  sharedRequestedCount = sharedCount;
  int users = cWrappers ? cWrapperCount : 0;
  if (users != userWrappers)
    fatalStop(nullptr, "Error: the module registered %i C wrappers, but its code names %i\n", users,
              userWrappers);
  std::size_t total = static_cast<std::size_t>(users) + static_cast<std::size_t>(count);
  CWrapper* table = static_cast<CWrapper*>(std::malloc((total ? total : 1) * sizeof(CWrapper)));
  if (!table)
    fatalStop(nullptr, "Error: cannot allocate the table of native functions\n");
  for (int k = 0; k < users; ++k)
    table[k] = cWrappers[k];
  for (int k = 0; k < count; ++k)
    table[users + k] = entries[k];
  cWrappers = table;
  cWrapperCount = static_cast<int>(total);
  nativeEntries = table + users;
  nativeCount = count;
  firstNative = users;
  findNativeGlobals(values);
  useTwoGenerations();

  if (evaluateOnOwnStack())
    return;
  setNativeLimit();
  evaluateMain(nullptr); // no stack to be had: the native stack of the caller
}

} // extern "C"
