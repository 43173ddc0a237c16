// Parser measurements: parse time against source size, and native stack used per level of the
// deepest nestings. Prints figures; asserts nothing.
//   frontend_bench            (built from tests/frontend/CMakeLists.txt)
#include "compiler/frontend/grammar.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

using zelk::parseProgram;
using zelk::ProgramResult;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// A program of many small definitions of the usual kinds, about targetBytes long.
std::string manyDefinitions(std::size_t targetBytes) {
  std::string text = "data List a = Nil | Cons a (List a);\ndata Bool = True | False";
  for (int i = 0; text.size() < targetBytes; ++i) {
    const std::string n = std::to_string(i);
    text += ";\n-- function " + n + "\nf" + n + " x xs = case xs of\n  Nil -> x + " + n +
            ";\n  Cons y ys -> Cons (y * 2) (f" + n + " (x - 1) ys);\ng" + n +
            " = [1, 2, 3, f" + n + " 1 \"ab\", (" + n + ", 'c')]";
  }
  return text;
}

double secondsFor(const std::function<void()>& work, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// The most stack that work uses, found by painting a fresh thread's stack and looking for the
// deepest byte that changed.
std::size_t stackUsedBy(const std::function<void()>& work) {
  const std::size_t size = std::size_t{1} << 30;
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
  if (base == MAP_FAILED) return 0;
  auto* bytes = static_cast<unsigned char*>(base);
  const std::size_t painted = size / 2; // only the part that the measured runs may reach
  std::memset(bytes + size - painted, 0xA5, painted);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, base, size);
  pthread_t thread;
  pthread_create(
      &thread, &attributes,
      [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  std::size_t untouched = size - painted;
  while (untouched < size && bytes[untouched] == 0xA5) ++untouched;
  munmap(base, size);
  return size - untouched;
}

// Stack used per level: the difference between a deep and a shallow nesting of open ... close
// in the body of one function, divided by the extra levels, and per byte of the opening text
// (an unclosed nesting reaches the same depth with only that text).
void measureDepth(const char* what, const std::string& prefix, const std::string& open,
                  const std::string& inner, const std::string& close, std::size_t depth) {
  auto usedAt = [&](std::size_t levels) {
    const std::string source = prefix + repeat(open, levels) + inner + repeat(close, levels);
    return stackUsedBy([&] {
      ProgramResult r = parseProgram(source);
      if (!r.ok || !r.rest.empty()) std::printf("  (%s did not parse)\n", what);
    });
  };
  const std::size_t shallow = usedAt(10), deep = usedAt(depth);
  std::printf("  %-34s depth %6zu: %10zu bytes, %7.1f bytes per level = %7.1f per opening byte\n",
              what, depth, deep, double(deep - shallow) / double(depth - 10),
              double(deep - shallow) / double(depth - 10) / double(open.size()));
}

} // namespace

int main() {
  std::printf("Parse time (best of 5), sources of many small definitions; destroying the "
              "tree apart:\n");
  for (std::size_t size : {std::size_t{10'000}, std::size_t{100'000}, std::size_t{1'000'000}}) {
    const std::string source = manyDefinitions(size);
    std::size_t definitions = 0;
    double parseSeconds = 1e9, destroySeconds = 1e9;
    for (int run = 0; run < 5; ++run) {
      ProgramResult r;
      parseSeconds = std::min(parseSeconds, secondsFor([&] { r = parseProgram(source); }, 1));
      if (!r.ok || !r.rest.empty()) std::printf("  (did not parse)\n");
      definitions = r.definitions.size();
      destroySeconds = std::min(destroySeconds, secondsFor([&] { ProgramResult gone = std::move(r); }, 1));
    }
    std::printf("  %8zu bytes, %6zu definitions: parse %8.2f ms (%5.1f MB/s), destroy %7.2f ms\n",
                source.size(), definitions, parseSeconds * 1e3,
                double(source.size()) / parseSeconds / 1e6, destroySeconds * 1e3);
  }

  std::printf("Parse time of long and deep single expressions:\n");
  const std::pair<const char*, std::string> longOnes[] = {
      {"string literal of 100000 chars", "s = \"" + repeat("a", 100'000) + "\""},
      {"list literal of 100000 elements", "l = [" + repeat("1,", 99'999) + "1]"},
      {"application of 10000 arguments", "a = f" + repeat(" x", 10'000)},
      {"10000 nested parentheses", "p = " + repeat("(", 10'000) + "x" + repeat(")", 10'000)},
      {"100000 nested parentheses", "p = " + repeat("(", 100'000) + "x" + repeat(")", 100'000)},
  };
  for (const auto& [what, text] : longOnes) {
    // clang before 16 rejects a lambda that captures a structured binding: capture a reference.
    const std::string& source = text;
    double seconds = 0;
    std::size_t stack = stackUsedBy([&] {
      seconds = secondsFor([&] { ProgramResult r = parseProgram(source); }, 3);
    });
    std::printf("  %-34s %8.2f ms, %10zu bytes of stack (parse and destroy)\n", what,
                seconds * 1e3, stack);
  }

  std::printf("Native stack per level of nesting (parse and destroy; the compiler's thread has "
              "16384 per source byte):\n");
  measureDepth("parentheses ((x))", "p = ", "(", "x", ")", 20'000);
  measureDepth("lists [[]]", "p = ", "[", "", "]", 20'000);
  measureDepth("pairs (1, (1, x))", "p = ", "(1,", "x", ")", 20'000);
  measureDepth("cases case x of A -> ...", "p = ", "case x of A->", "1", "", 20'000);
  measureDepth("type atoms ((a))", "data T a = A ", "(", "a", ")", 20'000);
  measureDepth("function types (a -> (a -> a))", "data T a = A ", "(a->", "a", ")", 20'000);
  measureDepth("arguments (f (f x))", "p = ", "(f ", "x", ")", 20'000);
  return 0;
}
