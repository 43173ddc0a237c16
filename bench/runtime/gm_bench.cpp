// Interpreter and collector throughput on two hand-built bytecode programs:
//   count   count n = case n == 0 of True -> 0; False -> count (n - 1)      (EVAL, CASEJUMP,
//           arithmetic, updates and unwinding; a little garbage per round)
//   lists   sum (upto 1 n) 0 + sum (upto 1 n) 0 over one shared lazy list, which stays live
//           during the first sum: allocation, updates and collections that copy a growing heap
// Each is run several times; the figures are instructions per second (the instruction count
// comes from a separate run with step) and collections per second, per second of CPU time, with
// the median of the runs.
// Usage: gm_bench [runs] [count n] [lists n]. Collector reports are discarded while timing.
#include "constants.h"
#include "gm.h"
#include "gm_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

extern "C" {
int code[256];
char* constructors[] = {const_cast<char*>("True"), const_cast<char*>("False"),
                        const_cast<char*>("Nil"), const_cast<char*>("Cons")};
}

namespace {

struct Program {
  const char* name;
  std::vector<int> words;
  std::vector<std::pair<int, int>> globals;
};

// 0: main's evaluation; count at 7.
Program countProgram(int n) {
  return {"count",
          {PUSHINT, n, PUSHGLOBAL, 0, MKAP, EVAL, END,
           // count, at 7: [root, n]
           PUSHINT, 0, PUSH, 1, EVAL, EQ, CASEJUMP, 2, 0, 6, 1, 15,
           // True, at 19
           SPLIT, 0, PUSHINT, 0, UPDATE, 1, POP, 1, UNWIND,
           // False, at 28
           SPLIT, 0, PUSHINT, 1, PUSH, 1, EVAL, SUB, PUSHGLOBAL, 0, MKAP, UPDATE, 1, POP, 1,
           UNWIND},
          {{1, 7}}};
}

// Globals: upto (0), sum (3), main (6).
Program listsProgram(int n) {
  std::vector<int> words = {PUSHGLOBAL, 6, EVAL, END};
  auto at = [&] { return static_cast<int>(words.size()); };
  int upto = at(); // upto a b, frame [root, b, a]
  words.insert(words.end(), {PUSH, 1, EVAL, PUSH, 1, EVAL, GT, CASEJUMP, 2, 0, 6, 1, 16,
                             // True: Nil
                             SPLIT, 0, PACK, 2, 0, UPDATE, 2, POP, 2, UNWIND,
                             // False: Cons a (upto (a + 1) b)
                             SPLIT, 0, PUSH, 1, PUSHINT, 1, PUSH, 2, EVAL, ADD, PUSHGLOBAL, 0, MKAP,
                             MKAP, PUSH, 1, PACK, 3, 2, UPDATE, 2, POP, 2, UNWIND});
  int sum = at(); // sum xs acc, frame [root, acc, xs]
  words.insert(words.end(), {PUSH, 0, EVAL, CASEJUMP, 2, 2, 6, 3, 16,
                             // Nil: acc
                             SPLIT, 0, PUSH, 1, EVAL, UPDATE, 2, POP, 2, UNWIND,
                             // Cons h t: sum t (acc + h)
                             SPLIT, 2, PUSH, 3, EVAL, PUSH, 1, EVAL, ADD, PUSH, 2, PUSHGLOBAL, 3,
                             MKAP, MKAP, UPDATE, 4, POP, 4, UNWIND});
  int main = at(); // xs = upto 1 n; sum xs 0 + sum xs 0
  words.insert(words.end(), {PUSHINT, n,       PUSHINT, 1,     PUSHGLOBAL, 0,          MKAP, MKAP,
                             PUSHINT, 0,       PUSH,    1,     PUSHGLOBAL, 3,          MKAP, MKAP,
                             EVAL,    PUSHINT, 0,       PUSH,  2,          PUSHGLOBAL, 3,    MKAP,
                             MKAP,    EVAL,    ADD,     SLIDE, 1,          UNWIND});
  return {"lists", words, {{2, upto}, {2, sum}, {0, main}}};
}

int globalCount = 0;

void load(const Program& program) {
  std::free(heap);
  heap = nullptr;
  heapSize = lastUsed = 9090;
  nextHeap = nextStack = stackBottom = pc = 0;
  std::copy(program.words.begin(), program.words.end(), code);
  initGM();
  for (auto [arity, address] : program.globals)
    nglb(arity, address);
  globalCount = static_cast<int>(program.globals.size());
  numberOfGlobals = &globalCount;
}

long long countInstructions(const Program& program) {
  load(program);
  long long count = 0;
  for (; pc >= 0; ++count)
    step();
  return count;
}

struct Timing {
  double seconds;
  long long collections;
  int result;
};

// The thread's CPU time (user and system, page faults included): on a loaded machine it does
// not count the time other processes ran.
double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Timing timeRun(const Program& program) {
  load(program);
  long long before = zelk::gm::collectionCount;
  double start = cpuSeconds();
  eval();
  double end = cpuSeconds();
  return {end - start, zelk::gm::collectionCount - before,
          heap[getAddress(stack[nextStack - 1]) + 1]};
}

void bench(const Program& program, int runs, int expected) {
  int savedStderr = dup(2);
  int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 2);
  long long instructions = countInstructions(program);
  std::vector<Timing> timings;
  for (int k = 0; k < runs; ++k)
    timings.push_back(timeRun(program));
  dup2(savedStderr, 2);
  close(devNull);
  close(savedStderr);
  std::printf("%s: %lld instructions per run, %lld collections, final heap %d cells\n",
              program.name, instructions, timings[0].collections, heapSize);
  std::vector<double> rates, collectionRates;
  for (std::size_t k = 0; k < timings.size(); ++k) {
    const Timing& t = timings[k];
    rates.push_back(static_cast<double>(instructions) / t.seconds);
    collectionRates.push_back(static_cast<double>(t.collections) / t.seconds);
    std::printf("  run %zu: %.3f s, %.1f M instructions/s, %.0f collections/s%s\n", k + 1,
                t.seconds, rates.back() / 1e6, collectionRates.back(),
                t.result == expected ? "" : "  WRONG RESULT");
  }
  std::sort(rates.begin(), rates.end());
  std::sort(collectionRates.begin(), collectionRates.end());
  std::printf("  median: %.1f M instructions/s, %.0f collections/s\n",
              rates[rates.size() / 2] / 1e6, collectionRates[collectionRates.size() / 2]);
}

} // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  int countN = argc > 2 ? std::atoi(argv[2]) : 10000000;
  int listsN = argc > 3 ? std::atoi(argv[3]) : 1000000;
  if (runs < 1)
    runs = 1;
  bench(countProgram(countN), runs, 0);
  unsigned wrapped = static_cast<unsigned>(listsN) * static_cast<unsigned>(listsN + 1);
  bench(listsProgram(listsN), runs, static_cast<int>(wrapped));
  return 0;
}
