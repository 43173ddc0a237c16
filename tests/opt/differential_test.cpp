// The optimised build against the default one: every example, every benchmark program at a small
// size and generated programs (typed, terminating, with traces, files, failures and laziness that
// matters) are built both ways and run in directories of their own. Standard output, standard
// error without the collector's report lines, the exit status and every file the program leaves
// must be identical; only the pc that a failure message names may differ.
#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/native.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include "compiler/prelude/prelude.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const std::string sourceDir = ZELK_SOURCE_DIR;
const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

// What a run leaves: its streams, its status and the files of its directory.
struct Observed {
  std::string out, err;
  int status = -1;
  std::map<std::string, std::string> files;
};

// The error stream without the collector's report lines, with every "at pc: <number>" made
// "at pc: N". (By hand rather than with <regex>, which costs this file most of its compile time.)
std::string comparable(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("gc: old heap ", 0) != 0) kept += line + (lines.eof() ? "" : "\n");
  const std::string mark = "at pc: ";
  std::string text;
  std::size_t from = 0;
  for (std::size_t at; (at = kept.find(mark, from)) != std::string::npos;) {
    std::size_t digits = at + mark.size();
    if (digits < kept.size() && kept[digits] == '-') ++digits;
    std::size_t end = digits;
    while (end < kept.size() && std::isdigit(static_cast<unsigned char>(kept[end]))) ++end;
    if (end == digits) {
      text.append(kept, from, digits - from);
    } else {
      text.append(kept, from, at - from);
      text += "at pc: N";
    }
    from = end;
  }
  return text.append(kept, from);
}

// Builds source (named name) with the extra build arguments in a fresh directory and runs it
// there with args.
Observed buildAndRun(const std::string& name, const std::string& source,
                     const std::vector<std::string>& buildFlags,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {}) {
  const std::string dir = makeTempDir();
  const std::string build = dir + "/build";
  const std::string run = dir + "/run";
  fs::create_directories(build);
  fs::create_directories(run);
  writeText(build + "/" + name + ".zelk", source);
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), {zelk, "build"});
  argv.insert(argv.end(), buildFlags.begin(), buildFlags.end());
  argv.insert(argv.end(), {build + "/" + name + ".zelk", "-o", build + "/" + name});
  Outcome built = runCommand(argv);
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  std::vector<std::string> command{build + "/" + name};
  command.insert(command.end(), args.begin(), args.end());
  Outcome ran = runCommand(command, "", run);
  Observed seen{ran.out, comparable(ran.err), ran.status, {}};
  for (const fs::directory_entry& entry : fs::directory_iterator(run))
    seen.files[entry.path().filename().string()] = readText(entry.path().string());
  return seen;
}

void expectSameBothWays(const std::string& name, const std::string& source,
                        const std::vector<std::string>& args = {},
                        const std::vector<std::string>& environment = {}) {
  Observed plain = buildAndRun(name, source, {}, args);
  Observed optimised = buildAndRun(name, source, {"-O"}, args, environment);
  EXPECT_EQ(optimised.out, plain.out) << source;
  EXPECT_EQ(optimised.err, plain.err) << source;
  EXPECT_EQ(optimised.status, plain.status) << source;
  EXPECT_EQ(optimised.files, plain.files) << source;
}

// The optimiser's choice, for the programs that should be native throughout.
std::vector<std::string> bytecodeFunctionsOf(const std::string& source) {
  std::string failure;
  std::optional<opt::TypedProgram> typed = opt::typedProgram(source, failure);
  if (!typed)
    return {"(does not compile: " + failure + ")"};
  return opt::bytecodeFunctions(typed->program, typed->types, typed->constructors);
}

// --- Examples -------------------------------------------------------------------------------

std::vector<std::string> exampleNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(sourceDir + "/examples"))
    if (entry.path().extension() == ".zelk")
      names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Example : public testing::TestWithParam<std::string> {};

TEST_P(Example, RunsTheSameBothWays) {
  const std::string base = sourceDir + "/examples/" + GetParam();
  std::vector<std::string> args;
  if (fs::exists(base + ".args")) {
    std::istringstream lines(readText(base + ".args"));
    for (std::string arg; std::getline(lines, arg);) {
      if (auto at = arg.find("@DIR@"); at != std::string::npos)
        arg.replace(at, 5, sourceDir + "/examples");
      args.push_back(arg);
    }
  }
  // As zelk compiles it: with the prelude's definitions that it uses.
  const std::string source =
      prelude::withPrelude(readText(base + ".zelk"), prelude::preludeText());
  expectSameBothWays(GetParam(), source, args);
  EXPECT_EQ(bytecodeFunctionsOf(source), std::vector<std::string>{});
}

std::string exampleName(const testing::TestParamInfo<std::string>& example) {
  return example.param;
}
INSTANTIATE_TEST_SUITE_P(Examples, Example, testing::ValuesIn(exampleNames()), exampleName);

// --- Benchmark programs at small sizes ------------------------------------------------------

struct Shrunk {
  std::string name;
  std::vector<std::pair<std::string, std::string>> replacements;
};

const Shrunk benchmarks[] = {
    {"nfib", {{"nfib 32", "nfib 17"}}},
    {"queens", {{"(queens 8) + (queens 9) + (queens 10)", "(queens 4) + (queens 6)"}}},
    {"primes", {{"sumBelow 20000", "sumBelow 300"}}},
    {"pipeline", {{"enumFromTo 1 2000000", "enumFromTo 1 3000"}}},
    {"strings", {{"joined 100000", "joined 300"}}},
    {"thunks", {{"sumTake 1000000", "sumTake 3000"}}},
    {"trees", {{"run (make 16)", "run (make 7)"}, {"loop 600 10 0", "loop 6 5 0"}}},
    {"zero", {}},
    {"tak", {{"tak 30 20 10", "tak 12 8 4"}}},
    {"peano", {{"fromInt 9", "fromInt 4"}}},
    {"rewrite", {{"derivs 6 (factors 10)", "derivs 2 (factors 4)"}}},
    {"bst", {{"lookups 300000 1 (build 1 131071) 0", "lookups 300 1 (build 1 1023) 0"}}},
    {"hash", {{"hashTo 1 200000", "hashTo 1 300"}}},
    {"sort", {{"randoms 40000", "randoms 300"}, {"randoms 40000", "randoms 300"}}},
    {"lcs", {{"letters 1200 1", "letters 40 1"}, {"letters 1200 2", "letters 30 2"}}},
    {"digits", {{"factorial 1500", "factorial 40"}}},
    {"knights", {{"(start 7) (squares 7)", "(start 5) (squares 5)"}}},
    {"clausify", {{"enumFromTo 1 40", "enumFromTo 1 3"}}},
};

class Benchmark : public testing::TestWithParam<Shrunk> {};

TEST_P(Benchmark, RunsTheSameBothWaysAtASmallSize) {
  std::string source = readText(sourceDir + "/bench/programs/" + GetParam().name + ".zelk");
  for (const auto& [from, to] : GetParam().replacements) {
    auto at = source.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    source.replace(at, from.size(), to);
  }
  // As zelk compiles it: with the prelude's definitions that it uses.
  source = prelude::withPrelude(source, prelude::preludeText());
  expectSameBothWays(GetParam().name, source);
  EXPECT_EQ(bytecodeFunctionsOf(source), std::vector<std::string>{});
}

std::string benchmarkName(const testing::TestParamInfo<Shrunk>& benchmark) {
  return benchmark.param.name;
}
INSTANTIATE_TEST_SUITE_P(Benchmarks, Benchmark, testing::ValuesIn(benchmarks), benchmarkName);

// --- Programs where order, laziness and failures show ----------------------------------------

const char* const prelude = R"(data List a = Nil | Cons a (List a);
data Bool = True | False;
cfunction traceThis :: (string) -> int;
cfunction cwriteF :: (string, string) -> string;
cfunction cappendF :: (string, string) -> string;
cfunction cabort :: (string) -> string;
digits n acc = case n < 10 of
  True -> Cons ('0' + n) acc;
  False -> digits (n / 10) (Cons ('0' + (n - ((n / 10) * 10))) acc);
showInt n = case n < 0 of
  True -> Cons '-' (digits (0 - n) Nil);
  False -> digits n Nil;
traced m v = case (traceThis m) = 0 of
  True -> v;
  False -> v;
logged n v = case cappendF "log.txt" (Cons ' ' (showInt n)) of
  Nil -> v;
  Cons c cs -> v;
lim x = case x < 0 of
  True -> 0;
  False -> case x > 40 of
    True -> 40;
    False -> x;
range a b = case a > b of
  True -> Nil;
  False -> Cons a (range (a + 1) b);
sum xs = case xs of
  Nil -> 0;
  Cons y ys -> y + (sum ys);
sumAcc acc xs = case xs of
  Nil -> acc;
  Cons y ys -> sumAcc (acc + y) ys;
map f xs = case xs of
  Nil -> Nil;
  Cons y ys -> Cons (f y) (map f ys);
len xs = case xs of
  Nil -> 0;
  Cons y ys -> 1 + (len ys);
head xs = case xs of
  Cons y ys -> y;
plus a b = a + b;
choose b x y = case b of
  True -> x;
  False -> y;
apply f x = f x;
abortIf b v = case b of
  True -> len (cabort "stopped on purpose");
  False -> v;
remi a b = a - ((a / b) * b);
notDiv p x = (remi x p) > 0;
count p xs = case xs of
  Nil -> 0;
  Cons y ys -> case p y of
    True -> 1 + (count p ys);
    False -> count p ys;
ident x = x;
share x = Cons x (Cons x Nil);
)";

struct HandWritten {
  std::string name;
  std::string main;
};

const HandWritten handWritten[] = {
    // Operands right before left; arguments from the last to the first.
    {"order", "main = (traced \"left\" 1) + (traced \"right\" (plus (traced \"b\" 2) (traced \"a\" 3)))"},
    // An unused argument is never evaluated, a used one once.
    {"lazy", "main = choose (1 < 2) (traced \"x\" 7) (abortIf True (head Nil))"},
    {"shared", "twice x = x + x;\nmain = twice (traced \"once\" 21)"},
    // Failures after output and effects, with their messages.
    {"division", "main = logged 5 (traced \"before\" (10 / ((len (range 1 3)) - 3)))"},
    {"overflowDivision", "main = (0 - 2147483647 - 1) / (0 - 1)"},
    {"unmatched", "main = logged 1 (head (range 5 (traced \"to\" 4)))"},
    {"abort", "main = logged 2 (abortIf ((sum (range 1 4)) = 10) 0)"},
    // Files written, appended and read back in order.
    {"files", "readBack = case cwriteF \"a.txt\" \"first\" of\n  Nil -> 0;\n"
              "  Cons c cs -> len (cappendF \"a.txt\" (showInt (logged 3 (sum (range 1 9)))));\n"
              "main = readBack"},
    // Characters stay characters when a result prints.
    {"characters", "first xs = case xs of\n  Cons y ys -> y;\nmain = first (showInt 42)"},
    {"result", "main = map (plus 1) (range 1 3)"},
    // Deep recursion ends with the same stack overflow message.
    {"deep", "main = len (range 1 200000)"},
    // A case on a parameter first evaluates it in a small frame of its own: n suspended calls
    // of keep, each on the next, nest n deep, within the machine stack and past it (the same
    // message, after a file written).
    {"nestedEvaluation",
     "keep xs = case xs of\n  Nil -> Nil;\n  Cons y ys -> Cons y ys;\n"
     "wrap n xs = case n = 0 of\n  True -> xs;\n  False -> wrap (n - 1) (keep xs);\n"
     "main = len (wrap 20000 (range 1 3))"},
    {"nestedEvaluationOverflows",
     "keep xs = case xs of\n  Nil -> Nil;\n  Cons y ys -> Cons y ys;\n"
     "wrap n xs = case n = 0 of\n  True -> xs;\n  False -> wrap (n - 1) (keep xs);\n"
     "main = logged 8 (len (wrap 200000 (range 1 3)))"},
    // Tail calls between functions and of a function itself run in constant stack.
    {"tailCalls", "evens n acc = case n = 0 of\n  True -> acc;\n  False -> odds (n - 1) (acc + 2);\n"
                  "odds n acc = case n = 0 of\n  True -> acc;\n  False -> evens (n - 1) (acc + 1);\n"
                  "countUp n acc = case n = 0 of\n  True -> acc;\n  False -> countUp (n - 1) (acc + 1);\n"
                  "main = (evens 300000 0) + (countUp 3000000 0) + (sumAcc 0 (range 1 200000))"},
    // Higher-order use of functions that also have workers.
    {"higherOrder", "main = sumAcc (apply (plus 3) 4) (map (apply (plus 1)) (range (lim 3) 9))"},
    {"arguments", "nth n xs = case xs of\n  Cons y ys -> case n = 0 of\n    True -> y;\n"
                  "    False -> nth (n - 1) ys;\nmain = len (nth 1 getProgArgs)"},
    // A lazy call computed at once only where it cannot fail (by a literal divisor other than
    // 0 and -1, never by a variable one or one from a call); calls of a partial application
    // whose value a case inspects; a tail call through a function that returns its argument, in
    // constant stack.
    {"speculation", "down n = case n = 0 of\n  True -> 7;\n  False -> ident (down (n - 1));\n"
                    "main = (choose (1 < 2) 5 (remi 3 0)) + (choose (2 < 1) (remi 7 (ident 0)) "
                    "(remi 7 2)) + (sumAcc 0 (map (remi 10) (range 1 4))) + (count (notDiv 3) "
                    "(range 1 30)) + (count (notDiv 2) (map (plus 1) (range 0 9))) + (down 300000)"},
    // Copies of higher-order functions made for a known function argument: partial
    // applications whose captured arguments trace once (shared by every call in the copy); a
    // function argument passed on by the function it is a parameter of, and one that is only a
    // parameter at the call (no copy); recursion through the argument (the known function calls
    // the copy back) and an argument that grows at each step; a known function that traces at
    // each call, in a lazy list consumed in order; failures and an abort in the copy's body and
    // in the known function, after effects.
    {"specialisedPartial",
     "main = (sumAcc 0 (map (plus (traced \"k\" 2)) (range 1 5))) + (count (notDiv (traced \"p\" 3)) "
     "(range 1 20))"},
    {"specialisedParameter",
     "twice f xs = map f (map f xs);\nviaParameter f xs = count f xs;\n"
     "main = (sumAcc 0 (twice (plus 1) (range 1 4))) + (viaParameter (notDiv 2) (range 1 9))"},
    {"specialisedRecursion",
     "nest n = case n = 0 of\n  True -> 1;\n  False -> sumAcc 0 (map nest (range 0 (n - 1)));\n"
     "comp f g x = f (g x);\n"
     "power f n x = case n = 0 of\n  True -> x;\n  False -> power (comp f f) (n - 1) x;\n"
     "main = (nest 10) + (power (plus 1) 4 0)"},
    {"specialisedTraces",
     "noisy k x = traced \"n\" (k * x);\n"
     "firsts n xs = case n = 0 of\n  True -> 0;\n  False -> case xs of\n    Nil -> 0;\n"
     "    Cons y ys -> y + (firsts (n - 1) ys);\n"
     "main = (firsts 3 (map (noisy (traced \"k\" 5)) (range 1 100))) + (sumAcc 0 (map (apply (noisy 2)) "
     "(range 1 3)))"},
    // Names: a pattern variable of the function named as the known function, a parameter
    // named as a global at the call (not the global); a copy called with more arguments than
    // it takes, and one partially applied and passed on.
    {"specialisedNames",
     "pick f xs = case xs of\n  Nil -> 0;\n  Cons plus rest -> (f plus) + (pick f rest);\n"
     "local plus xs = map plus xs;\ncomp f g x = f (g x);\n"
     "main = (pick (plus 1) (range 1 3)) + (sumAcc 0 (local (remi 7) (range 1 4))) + "
     "(apply (comp (plus 1)) (plus 2) 3) + (sumAcc 0 (apply (map (plus 1)) (range 1 3)))"},
    {"specialisedFails", "main = logged 3 (sumAcc 0 (map (remi 10) (range (traced \"from\" 0) 3)))"},
    {"specialisedCaseFails",
     "firstOf f xs = case xs of\n  Cons y ys -> f y;\nmain = logged 5 (firstOf (plus 1) (range 3 2))"},
    {"specialisedAborts", "main = logged 9 (sumAcc 0 (map (abortIf True) (range 1 3)))"},
    // The same failing after an effect: a lazy division chosen, a division inside a call whose
    // value a case inspects, and one in a function that an entry's tail call reaches.
    {"speculationFails", "main = logged 4 (choose (1 < 2) (remi 3 0) 5)"},
    {"valueCallFails", "main = logged 6 (count (notDiv (traced \"p\" 0)) (range 1 3))"},
    {"tailValueFails", "half n = 100 / n;\nviaHalf n = half (n - 5);\n"
                       "main = logged 1 (traced \"v\" (viaHalf 5))"},
    // Fields read in place through the scrutinee's slot: a traced field evaluated once and used
    // again after collections, a case on a field (by tag, and by constructor: also unmatched),
    // a case on a constant.
    {"fields", "pairs xs = case xs of\n  Nil -> 0;\n  Cons y ys -> case ys of\n    Nil -> y;\n"
               "    Cons z zs -> (y + (len (range 1 (traced \"big\" 8000)))) + (y * z) + (pairs zs);\n"
               "anyTrue xs = case xs of\n  Nil -> 0;\n  Cons b bs -> case b of\n    True -> 1;\n"
               "    False -> anyTrue bs;\nnums = range 1 7;\n"
               "second xs = case xs of\n  Cons y ys -> case ys of\n    Cons z zs -> z;\n"
               "main = logged (pairs (map (plus (traced \"f\" 1)) nums)) ((sumAcc 0 nums) + "
               "(anyTrue (map (notDiv 4) (range 4 8))) + (second (range 1 (len nums))))"},
    // Graphs of constructors, applications, numbers and characters built in one allocation:
    // after operands whose evaluation collects (and traces), with fields and parameters read
    // after it, results of comparisons and of calls computed at once inside them, characters
    // that stay characters (traced as text, and the first printed), partial applications and
    // lazy calls as parts.
    {"graphs", "data Pair a b = Pair a b;\nup c = c + 1;\n"
               "total ps = case ps of\n  Nil -> 0;\n  Cons p qs -> case p of\n    Pair xs t -> "
               "case t of\n      Pair b s -> (sum xs) + (choose b 1 100) + (traced s 0) + "
               "(total qs);\n"
               "grow n xs = case xs of\n  Nil -> Nil;\n  Cons y ys -> Cons (Pair (Cons (y + (len "
               "(range 1 (traced \"big\" 6000)))) (Cons (remi y 4) (Cons n ys))) (Pair (y < 3) "
               "(Cons 'z' (Cons (up 'a') (Cons (up (up 'b')) (showInt y)))))) (grow (n + 1) (map "
               "(plus n) ys));\n"
               "text ps = case (total ps) > 0 of\n  False -> Nil;\n  True -> case ps of\n"
               "    Cons p qs -> case p of\n      Pair xs t -> case t of\n        Pair b s -> s;\n"
               "main = text (Cons (Pair (Cons (sum (range 1 3)) Nil) (Pair (2 < 1) (Cons 'q' Nil))) "
               "(grow 1 (range 1 4)))"},
    // A parameter's value read once and used again: in the alternatives, as a worker's integer
    // argument, after a tail call of the function itself gives it a new value; a case on a
    // known tag inside a case on the same parameter.
    {"knownValues", "walk n xs = case n < 1 of\n  True -> xs;\n  False -> case (remi n 3) = 0 of\n"
                    "    True -> Cons n (walk (n - 1) xs);\n    False -> walk (n - 2) (Cons (n * 2) "
                    "xs);\ntwice b x = case b of\n  True -> (case b of\n    True -> x;\n"
                    "    False -> 0) + x;\n  False -> x;\n"
                    "main = (sumAcc 0 (walk (traced \"n\" 20) (range 1 3))) + (twice (2 < 3) (traced "
                    "\"x\" 4))"},
    // Parameters that a function of an Int or Char result returns as they are: passed as C
    // integers (a character stays a character when printed), a thunk passed for one (evaluated
    // once, when the default code would), one never used (a failing division stays lazy), in
    // constant stack; a call computed at once passed as an integer.
    {"integerResults", "lastChar c xs = case xs of\n  Nil -> c;\n  Cons y ys -> case y = 'q' of\n"
                       "    True -> 'q';\n    False -> lastChar y ys;\n"
                       "sumTo acc n = case n = 0 of\n  True -> acc;\n  False -> sumTo (acc + n) (n - 1);\n"
                       "spin acc n = case n = 0 of\n  True -> 5;\n  False -> spin (remi acc 0) (n - 1);\n"
                       "mix k acc n = case n = 0 of\n  True -> acc;\n"
                       "  False -> mix (k + 1) (remi (acc + k) 7) (n - 1);\n"
                       "digit n = case (sumTo (traced \"s\" n) 1000000) + (spin 1 3000) + "
                       "(mix 1 (traced \"m\" 2) 500000) > 0 of\n  True -> lastChar 'a' (Cons 'x' (Cons 'y' Nil));\n"
                       "  False -> 'b';\nmain = digit 1234"},
    // Tail calls of a function itself whose arguments are its parameters, swapped and rotated,
    // and fields, read where they are; one whose integer argument is no number yet, which goes
    // through the graph with them.
    {"selfCalls", "zig n xs ys = case n = 0 of\n  True -> ((len xs) * 100) + (len ys);\n"
                  "  False -> zig (n - 1) ys xs;\nrot n a b c = case n = 0 of\n"
                  "  True -> (len a) + (2 * (len b)) + (4 * (len c));\n  False -> rot (n - 1) b c a;\n"
                  "drop2 xs = case xs of\n  Nil -> 0;\n  Cons y ys -> case ys of\n    Nil -> y;\n"
                  "    Cons z zs -> drop2 zs;\nacc k xs = case xs of\n  Nil -> k;\n"
                  "  Cons y ys -> acc (head (Cons (k + y) ys)) ys;\n"
                  "main = (zig 3 (range 1 2) (range 1 5)) + (rot 4 Nil (range 1 1) (range 1 2)) + "
                  "(drop2 (range 1 7)) + (acc (traced \"k\" 0) (range 1 2000))"},
    // Constants and C functions' applications are evaluated again at every use (the machine
    // never updates them with their values): each evaluation traces, through a parameter used
    // twice, as an integer argument, a scrutinee evaluated where it is, a field, a loop's bound,
    // and a function's result that is such an application.
    {"tracedConstants", "c = (traceThis \"c\") + 1;\nf x = (traceThis x) + 1;\ntwice n = n + n;\n"
                        "k = traced \"k\" 5;\nbig = plus k (traced \"big\" 1);\n"
                        "main = (twice c) + (twice (f \"f\")) + (plus k k) + (choose (k < 9) big k) + "
                        "(sumAcc k (map (plus k) (range 1 k)))"},
    {"cApplications", "twice n = n + n;\ng x = traceThis x;\n"
                      "pairs xs = case xs of\n  Nil -> 0;\n  Cons y ys -> y + y + (pairs ys);\n"
                      "main = (twice (traceThis \"f\")) + (twice (g \"g\")) + "
                      "(pairs (Cons (traceThis \"h\") (Cons (g \"t\") Nil)))"},
    // A C function as a value: a constant naming it and a partial application of it.
    {"cFunctionValues", "g = traceThis;\ntwice n = n + n;\n"
                        "main = (twice (g \"x\")) + (twice (apply traceThis \"y\"))"},
    {"constantScrutinees", "cs = case (traceThis \"cs\") = 0 of\n  True -> range 1 3;\n  False -> Nil;\n"
                           "size xs = case xs of\n  Nil -> 0;\n  Cons y ys -> (len xs) + (len ys) + (len xs);\n"
                           "keep xs = case xs of\n  Nil -> Nil;\n  Cons y ys -> Cons y ys;\n"
                           "q = Cons (traceThis \"q\") Nil;\n"
                           "main = (size cs) + (len cs) + (head (keep q)) + (head q) + (len (keep q))"},
    {"constantLoops", "n = (traceThis \"n\") + 3;\nlist = range 1 n;\n"
                      "down k = case k = 0 of\n  True -> n;\n  False -> down (k - 1);\n"
                      "main = (sum list) + (len list) + (down n) + (lim n)"},
    // Arguments in integer positions are evaluated where the default code evaluates them, after
    // the effects before their first use.
    {"strictArguments", "strict a b = (traced \"in\" 1) + (b + a);\n"
                        "loop n acc = case n = 0 of\n  True -> acc;\n  False -> loop (n - 1) (acc + n);\n"
                        "main = (strict (traced \"a\" 1) (traced \"b\" 2)) + "
                        "(loop (traced \"n\" 3) (traced \"acc\" 0))"},
    // A silent function's strict integer arguments: computed before the call when every
    // argument is silent (Takeuchi's function), left where the default code evaluates them when
    // one traces or may fail.
    {"strictness", "tk x y z = case y < x of\n  True -> tk (tk (x - 1) y z) (tk (y - 1) z x) (tk (z - 1) x y);\n"
                   "  False -> z;\nhalf n = 100 / n;\n"
                   "main = logged (tk 12 8 4) ((tk (traced \"x\" 9) (plus 1 5) (traced \"z\" 3)) + "
                   "(tk (half (traced \"h\" 4)) (tk 6 (traced \"y\" 4) 2) (tk 3 2 1)) + "
                   "(tk 9 (traced \"y\" 12) (half (lim 0))))"},
    // A saturated lazy call is one node, updated in place: shared by two fields and entered
    // once (traced once), read again after its update; one whose value is a function applied
    // further; one whose function loops by self calls over a long list (through collections)
    // before its update; one that fails inside, in an argument and in a printed result.
    {"callNodes", "data Pair a b = Pair a b;\nboth p = case p of\n  Pair a b -> a + b;\n"
                  "dup x = Pair x x;\nnoisy n = traced \"noisy\" (n * 2);\nadder n = plus n;\n"
                  "rev xs acc = case xs of\n  Nil -> acc;\n  Cons y ys -> rev ys (Cons y acc);\n"
                  "main = (both (dup (noisy 4))) + (apply (adder (traced \"n\" 3)) 4) + "
                  "(both (dup (sumAcc 0 (rev (range 1 60000) Nil)))) + (sum (share (noisy 5)))"},
    {"callNodeFails", "half n = 100 / n;\nmain = logged 2 (plus (traced \"x\" 1) (half (len Nil)))"},
    {"callNodeFailsPrinted", "half n = 100 / n;\nmain = Cons (half 5) (Cons (half (len Nil)) Nil)"},
    // A call node of three arguments that the printing of the result evaluates, each argument
    // in its place.
    {"callNodesPrinted", "minus a b = (traced \"m\" a) - b;\nsub3 a b c = (minus a b) - (traced \"c\" c);\n"
                         "main = Cons (sub3 (minus 30 5) 4 1) Nil"},
    {"fieldUnmatched", "second xs = case xs of\n  Cons y ys -> case ys of\n    Cons z zs -> z;\n"
                       "main = logged 7 (second (range 1 (traced \"n\" 1)))"},
};

class Program : public testing::TestWithParam<HandWritten> {};

TEST_P(Program, RunsTheSameBothWays) {
  expectSameBothWays(GetParam().name, prelude + GetParam().main, {"one", "three"});
}

std::string programName(const testing::TestParamInfo<HandWritten>& program) {
  return program.param.name;
}
INSTANTIATE_TEST_SUITE_P(Programs, Program, testing::ValuesIn(handWritten), programName);

// --- Generated programs ---------------------------------------------------------------------

// Random typed programs that terminate: functions f0 ... fk of two integer parameters, each
// calling only the ones before it and the prelude (whose recursions run over short ranges), in
// expressions that trace, write files, fail now and then, and pass lazy arguments.
//
// With constants, the program also has constants k0 ... kj (each naming only the ones before it)
// that the functions and main name, and C functions' applications passed lazily: nodes that the
// machine evaluates afresh at every use, tracing each time.
//
// Silent, the functions' bodies have no effect and cannot fail (operators other than division by
// variables, cases of comparisons, calls of the functions before, of such prelude functions and
// of recursive ones, Takeuchi's function among them):
// their strict integer arguments are computed before the call, while main passes them traced
// and failing arguments that must stay where the default code evaluates them.
class Generator {
public:
  enum class Kind { plain, constants, silent, sharing };
  explicit Generator(unsigned seed, Kind kind = Kind::plain)
      : random_(seed), constants_(kind == Kind::constants), silent_(kind == Kind::silent),
        sharing_(kind == Kind::sharing) {}

  std::string program() {
    std::string text = prelude;
    if (constants_) {
      const int count = pick(1, 3);
      for (int k = 0; k < count; ++k) {
        const std::string name = "k" + std::to_string(k);
        text += name + " = traced \"" + name + "\" " + atom(3, false) + ";\n";
        constantsDefined_ = k + 1;
      }
    }
    if (silent_)
      text += "tk x y z = case y < x of\n  True -> tk (tk (x - 1) y z) (tk (y - 1) z x) (tk (z - 1) x y);\n"
              "  False -> z;\nquarter x = (lim x) / 4;\n"
              "down n acc = case n < 1 of\n  True -> acc;\n  False -> down (n - 1) (acc + n);\n";
    const int functions = pick(3, 6);
    for (int k = 0; k < functions; ++k) {
      available_ = k;
      text += "f" + std::to_string(k) + " a b = " + expr(4, true) + ";\n";
    }
    available_ = functions;
    text += "main = case cwriteF \"out.txt\" (showInt " + atom(3, false) + ") of\n  Nil -> 0;\n"
            "  Cons c cs -> " + atom(4, false);
    return text;
  }

private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string atom(int depth, bool params) {
    std::string e = expr(depth, params);
    return e.front() == '(' || std::isdigit(static_cast<unsigned char>(e.front())) ||
                   e == "a" || e == "b"
               ? e
               : "(" + e + ")";
  }

  std::string expr(int depth, bool params) {
    if (depth <= 0 || pick(0, 9) < 2) {
      if (params && pick(0, 2) > 0)
        return pick(0, 1) ? "a" : "b";
      return std::to_string(pick(0, 12));
    }
    const int d = depth - 1;
    if (silent_ && params)
      return silentExpr(depth);
    if (constants_ && pick(0, 3) == 0) {
      if (constantsDefined_ > 0 && pick(0, 2) > 0)
        return "k" + std::to_string(pick(0, constantsDefined_ - 1));
      return "(plus (traceThis (showInt " + atom(d, params) + ")) " + atom(d, params) + ")";
    }
    switch (pick(0, 16)) {
    case 0:
    case 1: {
      const char* ops[] = {"+", "-", "*", "+"};
      return "(" + atom(d, params) + " " + ops[pick(0, 3)] + " " + atom(d, params) + ")";
    }
    case 2:
      return "(" + atom(d, params) + " / " + atom(d, params) + ")";
    case 3: {
      const char* cmp[] = {"<", ">", "<=", ">=", "="};
      return "(case " + atom(d, params) + " " + cmp[pick(0, 4)] + " " + atom(d, params) +
             " of\n  True -> " + expr(d, params) + ";\n  False -> " + expr(d, params) + ")";
    }
    case 4:
    case 5:
      if (available_ > 0)
        return "(f" + std::to_string(pick(0, available_ - 1)) + " " + atom(d, params) + " " +
               atom(d, params) + ")";
      return atom(d, params);
    case 6:
      return "(traced (showInt " + atom(d, params) + ") " + atom(d, params) + ")";
    case 7:
      return "(logged " + atom(d, params) + " " + atom(d, params) + ")";
    case 8:
      return "(sum (range " + atom(d, params) + " (lim " + atom(d, params) + ")))";
    case 9:
      return "(sumAcc " + atom(d, params) + " (map (plus " + atom(d, params) +
             ") (range 0 (lim " + atom(d, params) + "))))";
    case 10:
      return "(choose (" + atom(d, params) + " < " + atom(d, params) + ") " + atom(d, params) +
             " " + atom(d, params) + ")";
    case 11:
      return "(head (range " + atom(d, params) + " (lim " + atom(d, params) + ")))";
    case 12:
      return "(abortIf (" + atom(d, params) + " = 77) " + atom(d, params) + ")";
    case 14: {
      // Lazy divisions by literals, some of which fail when chosen.
      const char* divisors[] = {"0", "1", "7", "(0 - 1)"};
      return "(choose (" + atom(d, params) + " < " + atom(d, params) + ") (remi " +
             atom(d, params) + " " + divisors[pick(0, 3)] + ") (remi " + atom(d, params) + " " +
             divisors[pick(0, 3)] + "))";
    }
    case 15:
      return "(count (notDiv " + atom(d, params) + ") (range " + atom(d, params) + " (lim " +
             atom(d, params) + ")))";
    case 16:
      return "(ident " + atom(d, params) + ")";
    case 13:
      if (sharing_ && available_ > 0)
        return "(sum (share (f" + std::to_string(pick(0, available_ - 1)) + " " +
               atom(d, params) + " " + atom(d, params) + ")))";
      return "(len (range 1 (lim " + atom(d, params) + ")))";
    default:
      return "(len (range 1 (lim " + atom(d, params) + ")))";
    }
  }

  std::string silentAtom(int depth) {
    std::string e = silentExpr(depth);
    return e.front() == '(' || std::isdigit(static_cast<unsigned char>(e.front())) || e == "a" ||
                   e == "b"
               ? e
               : "(" + e + ")";
  }

  std::string silentExpr(int depth) {
    if (depth <= 0 || pick(0, 9) < 2)
      return pick(0, 2) > 0 ? (pick(0, 1) ? "a" : "b") : std::to_string(pick(0, 12));
    const int d = depth - 1;
    switch (pick(0, 9)) {
    case 0:
    case 1: {
      const char* ops[] = {"+", "-", "*", "+"};
      return "(" + silentAtom(d) + " " + ops[pick(0, 3)] + " " + silentAtom(d) + ")";
    }
    case 8:
      return "(tk (quarter " + silentAtom(d) + ") (quarter " + silentAtom(d) + ") " +
             silentAtom(d) + ")";
    case 9:
      return "(down (lim " + silentAtom(d) + ") " + silentAtom(d) + ")";
    case 2:
      return "(" + silentAtom(d) + " / 7)";
    case 3: {
      const char* cmp[] = {"<", ">", "<=", ">=", "="};
      return "(case " + silentAtom(d) + " " + cmp[pick(0, 4)] + " " + silentAtom(d) +
             " of\n  True -> " + silentExpr(d) + ";\n  False -> " + silentExpr(d) + ")";
    }
    case 4:
    case 5:
      if (available_ > 0)
        return "(f" + std::to_string(pick(0, available_ - 1)) + " " + silentAtom(d) + " " +
               silentAtom(d) + ")";
      return silentAtom(d);
    case 6:
      return "(choose (" + silentAtom(d) + " < " + silentAtom(d) + ") " + silentAtom(d) + " " +
             silentAtom(d) + ")";
    default:
      return "(plus (lim " + silentAtom(d) + ") (ident " + silentAtom(d) + "))";
    }
  }

  std::mt19937 random_;
  bool constants_;
  bool silent_;
  bool sharing_;
  int constantsDefined_ = 0;
  int available_ = 0;
};

class Generated : public testing::TestWithParam<unsigned> {};

TEST_P(Generated, RunsTheSameBothWays) {
  expectSameBothWays("generated", Generator(GetParam()).program());
}

// Sixteen generated programs in the optimised build; four under the sanitizers, where each takes
// a minute of building and running.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned generatedSeeds = 4;
#else
constexpr unsigned generatedSeeds = 16;
#endif
INSTANTIATE_TEST_SUITE_P(Seeds, Generated, testing::Range(1u, generatedSeeds + 1));

class GeneratedWithConstants : public testing::TestWithParam<unsigned> {};

TEST_P(GeneratedWithConstants, RunsTheSameBothWays) {
  expectSameBothWays("generated", Generator(GetParam(), Generator::Kind::constants).program());
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedWithConstants,
                         testing::Range(1u, generatedSeeds / 2 + 1));

class GeneratedSilent : public testing::TestWithParam<unsigned> {};

TEST_P(GeneratedSilent, RunsTheSameBothWays) {
  expectSameBothWays("generated", Generator(GetParam(), Generator::Kind::silent).program());
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedSilent, testing::Range(1u, generatedSeeds / 2 + 1));

// With sharing, some calls of the functions are each the two elements of a list: one suspended
// call, evaluated by the first use and read updated by the second, with its traces and failures
// once.
class GeneratedSharing : public testing::TestWithParam<unsigned> {};

TEST_P(GeneratedSharing, RunsTheSameBothWays) {
  expectSameBothWays("generated", Generator(GetParam(), Generator::Kind::sharing).program());
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedSharing, testing::Range(1u, generatedSeeds / 2 + 1));

// --- A large program ------------------------------------------------------------------------

// Past a few hundred functions the module is written for a cheaper C compilation: one copy of
// each runtime helper (out of line), entries only and the lowest optimiser level. A chain of 450 functions, each
// calling the one before it with lazy pairs and cases on the way.
TEST(LargeProgram, RunsTheSameBothWays) {
  std::string source = "data Bool = True | False;\ndata Pair a b = Pair a b;\n"
                       "first p = case p of Pair a b -> a;\n"
                       "f0 x y = case x < y of True -> x + 1; False -> y - 1;\n";
  const int functions = 450;
  for (int k = 1; k < functions; ++k) {
    const std::string f = "f" + std::to_string(k), g = "f" + std::to_string(k - 1);
    source += k % 2 ? f + " x y = (first (Pair (" + g + " (x + 1) y) (y + 7))) + " +
                          std::to_string(k) + ";\n"
                    : f + " x y = case x = y of True -> " + g + " x (y + 1); False -> (" + g +
                          " y x) - x;\n";
  }
  source += "main = f" + std::to_string(functions - 1) + " 3 4";
  expectSameBothWays("large", source);
}

// Cases nested deeper than the C compiler handles in reasonable time leave their function to
// the bytecode; up to that depth it is native. Either way it runs as the default build does.
TEST(DeeplyNestedCases, RunAsTheDefaultBuildDoes) {
  for (const int depth : {200, 300}) {
    std::string source = "data Bool = True | False;\ndata List a = Nil | Cons a (List a);\nf x = ";
    for (int k = 0; k < depth; ++k)
      source += "case x = " + std::to_string(k) + " of True -> " + std::to_string(k * 3) +
                "; False -> (";
    source += "traceThis \"none\"" + std::string(depth, ')') + ";\n";
    source += "cfunction traceThis :: (string) -> int;\nmain = (f 150) + (f 1000)";
    SCOPED_TRACE(depth);
    EXPECT_EQ(bytecodeFunctionsOf(source),
              depth == 200 ? std::vector<std::string>{} : std::vector<std::string>{"f"});
    expectSameBothWays("nested" + std::to_string(depth), source);
  }
}

// A large module is compiled in parts side by side (by four C compilers at once, ZELK_JOBS), hot
// code (here the chain, called from a loop or passed as a value) apart from cold: the parts call
// each other and the C functions' wrappers, and a failure anywhere reads as in the default
// build. The chain of 450 functions, each calling the one before it once, after the hand-written
// programs' functions.
std::string chain(int functions) {
  std::string source = prelude;
  source += "f0 x y = case x < y of\n  True -> x + 1;\n  False -> y - 1;\n";
  for (int k = 1; k < functions; ++k) {
    const std::string f = "f" + std::to_string(k), g = "f" + std::to_string(k - 1);
    source += k % 2 ? f + " x y = (" + g + " (x + 1) y) + " + std::to_string(k) + ";\n"
                    : f + " x y = case x = y of\n  True -> " + g + " x (y + 1);\n  False -> (" +
                          g + " y x) - x;\n";
  }
  return source;
}

class LargeProgramInParts : public testing::TestWithParam<HandWritten> {};

TEST_P(LargeProgramInParts, RunsTheSameBothWays) {
  expectSameBothWays(GetParam().name, chain(450) + GetParam().main, {}, {"ZELK_JOBS=4"});
}

const HandWritten largeMains[] = {
    {"loop", "main = logged 3 (sumAcc 0 (map (f449 (traced \"once\" 1)) (range 1 300)))"},
    {"unmatched", "main = logged 1 (f449 (head (range 5 (traced \"to\" 4))) 2)"},
    {"division", "main = logged 5 (sumAcc 0 (map (f449 2) (range (10 / ((len (range 1 3)) - 3)) "
                 "4)))"},
};
INSTANTIATE_TEST_SUITE_P(Mains, LargeProgramInParts, testing::ValuesIn(largeMains), programName);

} // namespace
} // namespace zelk::test
