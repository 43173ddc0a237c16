// Measures the native stack each phase of a compilation takes on deep inputs and prints it per
// level of nesting, so that the deepest recursions show apart from the others. Not a test.
//   stack_depth [LEVELS]     (default 2000)
// Each phase runs on a thread of its own whose stack is filled with a pattern first; the bytes
// it overwrote are the phase's depth. The shapes: a sum of LEVELS terms, LEVELS nested
// parentheses, nested lists, an application of LEVELS arguments, nested calls f (f (... )),
// nested case expressions, a right-nested difference, nested pairs and a long string literal.
#include "compiler/diagnose/diagnose.h"
#include "compiler/diagnose/program_diagnosis.h"
#include "compiler/compilation.h"
#include "compiler/largestack.h"
#include "compiler/passes.h"
#include "compiler/types/sound.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace zelk;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += piece;
  return text;
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> source;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all{
      {"sum", [](std::size_t n) { return "main = 1" + repeat(" + 1", n - 1); }},
      {"parens", [](std::size_t n) { return "main = " + repeat("(", n) + "1" + repeat(")", n); }},
      {"lists", [](std::size_t n) { return "data List a = Nil | Cons a (List a);\nmain = " + repeat("[", n) + "1" + repeat("]", n); }},
      {"application", [](std::size_t n) { return "id x = x;\nmain = id" + repeat(" id", n - 1) + " 1"; }},
      {"calls", [](std::size_t n) {
         return "f x = x;\nmain = " + repeat("f (", n) + "1" + repeat(")", n);
       }},
      {"cases", [](std::size_t n) {
         return "data T = A;\nmain = " + repeat("case A of A -> ", n) + "1";
       }},
      {"difference", [](std::size_t n) { return "main = " + repeat("1 - (", n) + "1" + repeat(")", n); }},
      {"pairs", [](std::size_t n) { return "data Pair a b = Pair a b;\nmain = " + repeat("(1, ", n) + "1" + repeat(")", n); }},
      {"string", [](std::size_t n) {
         return "data List a = Nil | Cons a (List a);\nmain = \"" + repeat("a", n) + "\"";
       }},
      {"left pairs", [](std::size_t n) {
         return "data Pair a b = Pair a b;\nmain = " + repeat("(", n) + "1" + repeat(", 1)", n);
       }},
  };
  return all;
}

constexpr unsigned char paint = 0xa5;

// Runs work on a fresh thread and returns the bytes of stack it used beyond the start.
[[gnu::noinline]] std::size_t measured(const std::function<void()>& work) {
  std::size_t used = 0;
  runWithLargeStack(std::size_t{1} << 30, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void* low = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    unsigned char* top =
        reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) - 8192);
    // Only the part of the stack that the deepest phase reaches is painted.
    unsigned char* bottom = std::max(static_cast<unsigned char*>(low) + 4096, top - (std::size_t{48} << 20));
    std::memset(bottom, paint, static_cast<std::size_t>(top - bottom));
    work();
    unsigned char* p = bottom;
    while (p < top && *p == paint) ++p;
    used = static_cast<std::size_t>(top - p);
  });
  return used;
}

} // namespace

int main(int argc, char** argv) {
  // stack_depth --on BYTES SHAPE LEVELS: compiles and diagnoses one shape on a stack of BYTES,
  // under a debugger, to see which recursion overflows it.
  if (argc == 5 && std::string_view(argv[1]) == "--on") {
    for (const Shape& shape : shapes())
      if (shape.name == std::string_view(argv[3])) {
        const std::string source = shape.source(std::strtoul(argv[4], nullptr, 10));
        // The passes themselves: a compilation would run them on a stack sized for the source.
        runWithLargeStack(std::strtoul(argv[2], nullptr, 10), [&] {
          Result<Program> read = readProgram(source);
          if (!read.ok()) return;
          inferTypes(read.value());
          checkSoundTypes(read.value());
          moduleText(read.value(), compileProgram(read.value()));
          warningsOf(source, read.value());
          diagnoseNames(source, read.value());
          diagnoseCaseConstructors(source, read.value());
        });
      }
    return 0;
  }
  const std::size_t levels = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  std::printf("bytes of native stack per level at %zu levels (per source byte in brackets)\n",
              levels);
  std::printf("%-12s %14s %14s %14s %14s %14s %14s %14s %14s\n", "shape", "parse", "parse+drop",
              "infer", "sound", "code", "module", "diagnose", "compilation");
  for (const Shape& shape : shapes()) {
    const std::string source = shape.source(levels);
    std::vector<std::size_t> bytes;
    std::optional<Program> program;
    bytes.push_back(measured([&] {
      Result<Program> read = readProgram(source);
      if (read.ok()) program = std::move(read).value();
    }));
    bytes.push_back(measured([&] { readProgram(source); }));
    if (program) {
      bytes.push_back(measured([&] { inferTypes(*program); }));
      bytes.push_back(measured([&] { checkSoundTypes(*program); }));
      ProgramCode code;
      bytes.push_back(measured([&] { code = compileProgram(*program); }));
      bytes.push_back(measured([&] { moduleText(*program, code); }));
      bytes.push_back(measured([&] {
        Compilation compilation(source, Stage::code);
        diagnose(compilation);
      }));
    }
    bytes.push_back(measured([&] { Compilation compilation(source, Stage::code); }));
    std::printf("%-12s", shape.name);
    for (std::size_t b : bytes)
      std::printf(" %6zu [%5zu]", b / levels, b / source.size());
    std::printf("\n");
  }
}
