// Measures inferProgram on generated programs and prints the figures (case, size, seconds,
// microseconds per unit) on standard output. Not a test: nothing is asserted. The traces go to
// standard error; send them away:
//   cmake --build build/dev --target types_bench && build/dev/bin/types_bench 2>/dev/null
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/largestack.h"
#include "compiler/types/infer.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace zelk;

const std::string prelude =
    "data Bool = True | False; data List a = Nil | Cons a (List a); data Pair a b = Pair a b;\n";

// n small functions, each using the one before, a list, a case and an operator.
std::string manyFunctions(int n) {
  std::string s = prelude + "f0 x = x";
  for (int i = 1; i < n; ++i) {
    const std::string me = "f" + std::to_string(i), prev = "f" + std::to_string(i - 1);
    switch (i % 3) {
    case 0:
      s += "; " + me + " x = (" + prev + " x) + " + std::to_string(i);
      break;
    case 1:
      s += "; " + me + " x = Cons (" + prev + " x) Nil";
      break;
    default:
      s += "; " + me + " l = case l of Nil -> 0; Cons h t -> h + 1";
      break;
    }
  }
  return s;
}

std::string stringLiteral(int n) {
  return prelude + "s = \"" + std::string(n, 'x') + "\"";
}

// A list type whose field holds a variable of its own, so that every element of the literal
// binds the list variable of the one inside it.
std::string freeFieldLiteral(int n) {
  return "data List a = Nil | Cons c (List a); s = \"" + std::string(n, 'x') + "\"";
}

std::string numberList(int n) {
  std::string s = prelude + "s = [1";
  for (int i = 1; i < n; ++i)
    s += ",2";
  return s + "]";
}

std::string longApplication(int n) {
  std::string s = "f";
  for (int i = 0; i < n; ++i)
    s += " x" + std::to_string(i);
  s += " = 1; g = f";
  for (int i = 0; i < n; ++i)
    s += " 1";
  return s;
}

// One function with n parameters and nothing else.
std::string manyParameters(int n) {
  std::string s = "f";
  for (int i = 0; i < n; ++i)
    s += " x" + std::to_string(i);
  return s + " = 1";
}

void measure(const char* name, int n, const char* unit, const std::string& source) {
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    ProgramResult parsed = parseProgram(source);
    const Program program = groupDefinitions(std::move(parsed.definitions));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TypePtr> types = inferProgram(NameSupply{}, program);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-19s %8d %-10s %9.3f s %9.2f us per %s\n", name, n, unit, seconds,
                seconds * 1e6 / n, unit);
    std::fflush(stdout);
  });
}

} // namespace

int main() {
  for (int n : {1000, 10000, 100000})
    measure("functions", n, "function", manyFunctions(n));
  for (int n : {10000, 100000})
    measure("string literal", n, "character", stringLiteral(n));
  for (int n : {10000, 100000})
    measure("list literal", n, "element", numberList(n));
  for (int n : {1000, 2000, 4000, 8000, 100000})
    measure("free field literal", n, "character", freeFieldLiteral(n));
  for (int n : {500, 1000, 2000, 4000, 20000})
    measure("application", n, "argument", longApplication(n));
  for (int n : {2000, 20000})
    measure("parameters", n, "parameter", manyParameters(n));
  return 0;
}
