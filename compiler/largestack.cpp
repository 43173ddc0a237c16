// A worker thread with a stack reserved by mmap: address space only, pages are committed as the
// recursion touches them, with one inaccessible guard page below the stack.
#include "compiler/largestack.h"

#if defined(__EMSCRIPTEN__)

// In a browser the compiler runs on the worker's own stack, which the build sizes; its depth
// is bounded where the phases recurse.
void zelk::runWithLargeStack(std::size_t, const std::function<void()>& work) { work(); }
void zelk::throwWhenStackUnavailable() {}
std::size_t zelk::stackBytesForSource(std::size_t) { return 0; }
std::size_t zelk::stackBytesForOptimiser(std::size_t) { return 0; }

#else

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zelk {
namespace {

std::atomic<bool> stackFailureThrows{false};

[[noreturn]] void stackFailure(const char* what) {
  if (stackFailureThrows) throw StackUnavailable();
  std::fprintf(stderr, "Error: cannot start the compiler's worker thread (%s)\n", what);
  std::fflush(stderr);
  std::exit(1);
}

// The stack the current thread was started with by runWithLargeStack (0: another thread).
thread_local std::size_t currentStack = 0;

struct Work {
  const std::function<void()>* work;
  std::size_t stackBytes;
  std::exception_ptr thrown;
};

void* runWork(void* argument) {
  Work* work = static_cast<Work*>(argument);
  currentStack = work->stackBytes;
  try {
    (*work->work)();
  } catch (...) {
    work->thrown = std::current_exception();
  }
  return nullptr;
}

} // namespace

void throwWhenStackUnavailable() { stackFailureThrows = true; }

// Frames are larger in a build without the optimiser or with the address sanitizer.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr std::size_t frameScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t frameScale = 4;
#else
constexpr std::size_t frameScale = 1;
#endif
#else
constexpr std::size_t frameScale = 1;
#endif
constexpr std::size_t stackBaseBytes = std::size_t{256} << 20;

std::size_t stackBytesForSource(std::size_t sourceBytes) {
  return stackBaseBytes + sourceBytes * 512 * frameScale;
}

std::size_t stackBytesForOptimiser(std::size_t sourceBytes) {
  return stackBaseBytes + sourceBytes * 2048 * frameScale;
}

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
  // Whatever fails from here gives the mapping back before it is reported.
  auto fail = [&](const char* what) {
    munmap(base, total);
    stackFailure(what);
  };
  if (mprotect(base, page, PROT_NONE) != 0) fail("no guard page");

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (pthread_attr_setstack(&attributes, static_cast<char*>(base) + page, stackBytes) != 0) {
    pthread_attr_destroy(&attributes);
    fail("stack refused");
  }
  pthread_t thread;
  Work argument{&work, stackBytes, nullptr};
  const int created = pthread_create(&thread, &attributes, runWork, &argument);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail("thread refused");
  pthread_join(thread, nullptr);
  munmap(base, total);
  if (argument.thrown) std::rethrow_exception(argument.thrown);
}

} // namespace zelk

#endif
