// Measures writeModule on generated programs of many small functions and prints the figures:
// functions, module bytes, seconds, microseconds per function. Not a test: nothing is asserted.
//   emit_bench [directory]   (default: the system's temporary directory)
#include "compiler/emit/module.h"
#include "compiler/host.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace zelk;

ExprPtr var(std::string name) {
  return makeExpr(VarExpr{std::move(name)});
}
ExprPtr num(std::int32_t value) {
  return makeExpr(NumExpr{value});
}
ExprPtr app(ExprPtr f, ExprPtr a) {
  return makeExpr(AppExpr{std::move(f), std::move(a)});
}
ExprPtr op(ExprPtr l, std::string o, ExprPtr r) {
  return makeExpr(OpExpr{std::move(l), std::move(o), std::move(r)});
}
ExprPtr con(std::string name, std::vector<ExprPtr> arguments = {}) {
  return makeExpr(ConstructorCall{std::move(name), std::move(arguments)});
}

// f<k> l acc = case l of Nil -> acc; Cons h t -> f<k-1> t (acc + h * k), and f0 = main's helper.
Program makeProgram(int count) {
  Program program;
  DataTypeDef list{"List", {"a"}, {{"Nil", {}}, {"Cons", {}}}};
  program.dataTypes.push_back(list);
  program.functions.push_back(FunDef{"f0", {"l", "acc"}, var("acc")});
  for (int k = 1; k < count; ++k) {
    const std::string previous = "f" + std::to_string(k - 1);
    ExprPtr recurse =
        app(app(var(previous), var("t")), op(var("acc"), "+", op(var("h"), "*", num(k))));
    ExprPtr body = makeExpr(CaseExpr{
        var("l"),
        {CaseAlt{"Nil", {}, var("acc")}, CaseAlt{"Cons", {"h", "t"}, recurse}}});
    program.functions.push_back(FunDef{"f" + std::to_string(k), {"l", "acc"}, body});
  }
  ExprPtr argument = con("Cons", {num(1), con("Nil")});
  program.functions.push_back(
      FunDef{"main", {}, app(app(var("f" + std::to_string(count - 1)), argument), num(0))});
  program.cfunctions.push_back(CFunDef{"traceThis", {"string"}, "int"});
  return program;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const std::string path = (dir / "zelk_emit_bench.c").string();
  const std::vector<std::string> names{"True", "False", "Nil", "Cons", "Pair", "Nil", "Cons"};

  std::printf("%10s %12s %10s %14s\n", "functions", "bytes", "seconds", "us/function");
  for (int count : {1000, 10000, 100000}) {
    const Program program = makeProgram(count);
    const auto start = std::chrono::steady_clock::now();
    writeModule(path, names, program);
    const double seconds = secondsSince(start);
    std::printf("%10d %12ju %10.4f %14.3f\n", count,
                static_cast<std::uintmax_t>(std::filesystem::file_size(path)), seconds,
                seconds * 1e6 / count);
  }

  // For comparison: one open and close per piece, as unbuffered piece-by-piece writing costs.
  const int pieces = 10000 * 30; // about 30 pieces per function of 10,000
  writeFile(path, "");
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < pieces; ++k)
    appendFile(path, "\n  ,PUSH,1");
  std::printf("one append per piece: %d pieces in %.4f s\n", pieces, secondsSince(start));
  std::filesystem::remove(path);
  return 0;
}
