// A worker thread with a stack reserved by mmap: address space only, pages are committed as the
// recursion touches them, with one inaccessible guard page below the stack.
#include "compiler/largestack.h"

#if defined(__EMSCRIPTEN__)

// In a browser the compiler runs on the worker's own stack, which the build sizes; its depth
// is bounded where the phases recurse.
void zelk::runWithLargeStack(std::size_t, const std::function<void()>& work) { work(); }

#else

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zelk {
namespace {

[[noreturn]] void stackFailure(const char* what) {
  std::fprintf(stderr, "Error: cannot start the compiler's worker thread (%s)\n", what);
  std::fflush(stderr);
  std::exit(1);
}

// The stack the current thread was started with by runWithLargeStack (0: another thread).
thread_local std::size_t currentStack = 0;

struct Work {
  const std::function<void()>* work;
  std::size_t stackBytes;
};

void* runWork(void* argument) {
  const Work* work = static_cast<const Work*>(argument);
  currentStack = work->stackBytes;
  (*work->work)();
  return nullptr;
}

} // namespace

void runWithLargeStack(std::size_t stackBytes, const std::function<void()>& work) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  stackBytes = (stackBytes + page - 1) / page * page;
  if (currentStack >= stackBytes) {
    work();
    return;
  }
  const std::size_t total = stackBytes + page;
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) stackFailure("no address space for its stack");
  if (mprotect(base, page, PROT_NONE) != 0) stackFailure("no guard page");

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (pthread_attr_setstack(&attributes, static_cast<char*>(base) + page, stackBytes) != 0)
    stackFailure("stack refused");
  pthread_t thread;
  Work argument{&work, stackBytes};
  if (pthread_create(&thread, &attributes, runWork, &argument) != 0)
    stackFailure("thread refused");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  munmap(base, total);
}

} // namespace zelk

#endif
