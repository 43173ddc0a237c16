// The order of a program's definitions changes nothing zelk accepts or refuses: an ill-typed use
// of a definition further down is refused by run, run -O, build and trace at the use, as it is
// with the definitions the other way round; well-typed programs, the examples and the
// benchmarks among them, build and print the same in other orders.
#include "compiler/passes.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <sstream>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";
const std::string prelude = "data Bool = True | False;\ndata List a = Nil | Cons a (List a);\n"
                            "data Pair a b = Pair a b;\n";

// Runs zelk inside dir, so that file names can be relative and messages show them that way. The
// cache lies in dir as well, which keeps entries of other tests and of the user out of the result.
Outcome runZelk(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + dir + "/.cache", zelk};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, "", dir);
}

// The definitions of source in the given order (reversed when order is empty), one a line.
std::string reordered(const std::string& source, std::vector<std::size_t> order = {}) {
  // Parsing serves only to find where each definition begins and ends; the text itself is cut from
  // source unchanged. If source does not parse, the failure is recorded and source comes back as
  // it was, so the caller goes on.
  Result<std::vector<Definition>> parsed = parseSource(source);
  EXPECT_TRUE(parsed.ok()) << source;
  if (!parsed.ok())
    return source;
  const std::vector<Definition>& definitions = parsed.value();
  if (order.empty()) {
    order.resize(definitions.size());
    // Counting up from the back yields the reversed order: three definitions give 2, 1, 0.
    std::iota(order.rbegin(), order.rend(), 0);
  }
  std::string out;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // A definition is one of several types, each with a span of its own; the generic lambda reads
    // it from whichever is there.
    const Span s = std::visit([](const auto& d) { return d.span; }, definitions[order[k]]);
    // The separator goes before each definition but the first, so none trails after the last. The
    // span's end is exclusive.
    out += (k ? ";\n" : "") + source.substr(s.begin, s.end - s.begin);
  }
  return out;
}

// A permutation of the definitions' indices for reordered. The fixed seed makes a failing order
// come back on the next run with the same standard library. The order is empty if source does not
// parse, a failure that reordered reports when it parses source itself.
std::vector<std::size_t> shuffled(const std::string& source, unsigned seed) {
  Result<std::vector<Definition>> parsed = parseSource(source);
  std::vector<std::size_t> order(parsed.ok() ? parsed.value().size() : 0);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

struct Refused {
  std::string definitions; // after the prelude, one a line: the bad use comes first
  std::string at;          // "LINE:COL" of the use, counting the prelude's three lines
};

// Bad uses before the definitions they use: calls, constructors, cases, higher-order
// arguments, mutual recursion.
const Refused refused[] = {
    {"f x = g x;\ng y = y + 1;\nmain = f Nil", "6:10"},
    {"main = (g 1) + 1;\ng x = Cons x Nil", "4:9"},
    {"ys = id Nil;\nid x = x;\nmain = ys + 1", "6:8"},
    {"f x = app x;\napp g = g 1;\nmain = f 5", "6:10"},
    {"main = case g 1 of True -> 10; False -> 20;\ng x = h x;\nh x = x + 1", "4:13"},
    {"main = f 12345;\nf x = len x;\nlen xs = case xs of Nil -> 0; Cons y ys -> 1", "4:10"},
    {"main = Cons 'a' (twice 2);\ntwice x = Pair x x", "4:18"},
    {"main = ev True;\nev n = case n = 0 of True -> True; False -> od (n - 1);\n"
     "od n = case n = 0 of True -> False; False -> ev (n - 1)",
     "4:11"},
};

class RefusedUse : public testing::TestWithParam<Refused> {};

// Four commands must refuse the source as written at exactly the given position; the reversed
// source is then run once and needs only to be refused.
TEST_P(RefusedUse, IsRefusedAtTheUseByRunRunOBuildAndTraceInEitherOrder) {
  const std::string dir = makeTempDir();
  const std::string source = prelude + GetParam().definitions;
  writeText(dir + "/p.zelk", source);
  // Reverses the prelude's definitions too, so the data types come last.
  writeText(dir + "/r.zelk", reordered(source));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "p.zelk"}, {"run", "-O", "p.zelk"},
        {"build", "p.zelk", "-o", "p"}, {"trace", "p.zelk"}}) {
    SCOPED_TRACE(args[1]);
    const Outcome outcome = runZelk(args, dir);
    EXPECT_EQ(outcome.status, 1);
    // rfind with position 0 matches only at the start, so nothing may be printed ahead of the
    // error.
    EXPECT_EQ(outcome.err.rfind("p.zelk:" + GetParam().at + ": error: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("\nhint: "), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  // A refused program leaves neither an executable nor a trace page behind.
  EXPECT_FALSE(fs::exists(dir + "/p"));
  EXPECT_FALSE(fs::exists(dir + "/p.trace.html"));
  const Outcome reversed = runZelk({"run", "r.zelk"}, dir);
  EXPECT_EQ(reversed.status, 1);
  // Reversing moves the definitions to other lines, so only the file name and the kind of message
  // are compared, not the position.
  EXPECT_EQ(reversed.err.rfind("r.zelk:", 0), 0u) << reversed.err;
  EXPECT_NE(reversed.err.find(": error: "), std::string::npos) << reversed.err;
}

// Without a name generator the cases are numbered from 0 in table order, so inserting one in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Programs, RefusedUse, testing::ValuesIn(refused));

// Small well-typed programs in every order of their definitions.
TEST(DefinitionOrder, SmallProgramsPrintTheSameInEveryOrder) {
  const std::string dir = makeTempDir();
  // A polymorphic function used at two types before its definition, mutual recursion.
  const std::vector<std::string> definitions = {
      "main = Pair (len (Cons (ev 10) Nil)) (len \"abc\")",
      "len xs = case xs of Nil -> 0; Cons y ys -> 1 + (len ys)",
      "ev n = case n = 0 of True -> True; False -> od (n - 1)",
      "od n = case n = 0 of True -> False; False -> ev (n - 1)"};
  std::vector<std::size_t> order(definitions.size());
  // next_permutation stops after the last order in sorted sequence, so starting sorted is what
  // makes the loop visit all 24 orders of the four definitions.
  std::iota(order.begin(), order.end(), 0);
  int k = 0;
  do {
    std::string source = prelude;
    // Only these four move; the prelude stays in front.
    for (std::size_t j = 0; j < order.size(); ++j)
      source += (j ? ";\n" : "") + definitions[order[j]];
    const std::string name = "p" + std::to_string(k++) + ".zelk";
    writeText(dir + "/" + name, source);
    const Outcome run = runZelk({"run", "--show", "-q", name}, dir);
    // The first list holds one Bool and "abc" three characters, so len gives 1 and 3, at two
    // different element types.
    EXPECT_EQ(run.out, "(1, 3)\n") << source << run.err;
    EXPECT_EQ(run.status, 0);
  } while (std::next_permutation(order.begin(), order.end()));
}

// A program from the source tree, with what it takes to run it quickly: pairs of text to find and
// text to put in its place, and the words passed to the program.
struct Reorderable {
  std::string path; // under the source tree
  std::vector<std::pair<std::string, std::string>> smaller; // replacements for a quick run
  std::vector<std::string> arguments;
};

// Test names must be unique within a suite, and queens.zelk exists under both examples and bench:
// the prefix gives queens and bench_queens.
std::string reorderableName(const testing::TestParamInfo<Reorderable>& info) {
  std::string name = fs::path(info.param.path).stem().string();
  return (info.param.path.rfind("bench/", 0) == 0 ? "bench_" : "") + name;
}

// The text to find must match the source file exactly, so an edit to a benchmark's sizes needs the
// same edit here. A relative argument such as result.txt is resolved in the test's temporary
// directory, where the program runs.
const Reorderable reorderables[] = {
    {"examples/lazy.zelk", {}, {}},
    {"examples/lists.zelk", {}, {}},
    {"examples/queens.zelk", {}, {}},
    {"examples/trace.zelk", {}, {}},
    {"examples/unmatched.zelk", {}, {}},
    {"examples/wordcount.zelk", {}, {ZELK_SOURCE_DIR "/examples/wordcount.txt", "result.txt"}},
    {"bench/programs/bst.zelk", {{"lookups 300000 1 (build 1 131071) 0", "lookups 300 1 (build 1 1023) 0"}}, {}},
    {"bench/programs/hash.zelk", {{"hashTo 1 200000", "hashTo 1 300"}}, {}},
    {"bench/programs/nfib.zelk", {{"nfib 32", "nfib 17"}}, {}},
    {"bench/programs/peano.zelk", {{"fromInt 9", "fromInt 4"}}, {}},
    {"bench/programs/pipeline.zelk", {{"enumFromTo 1 2000000", "enumFromTo 1 3000"}}, {}},
    {"bench/programs/primes.zelk", {{"sumBelow 20000", "sumBelow 300"}}, {}},
    {"bench/programs/queens.zelk", {{"(queens 8) + (queens 9) + (queens 10)", "(queens 4) + (queens 6)"}}, {}},
    {"bench/programs/rewrite.zelk", {{"derivs 6 (factors 10)", "derivs 2 (factors 4)"}}, {}},
    {"bench/programs/strings.zelk", {{"joined 100000", "joined 300"}}, {}},
    {"bench/programs/tak.zelk", {{"tak 30 20 10", "tak 12 8 4"}}, {}},
    {"bench/programs/thunks.zelk", {{"sumTake 1000000", "sumTake 3000"}}, {}},
    {"bench/programs/trees.zelk", {{"run (make 16)", "run (make 7)"}, {"loop 600 10 0", "loop 6 5 0"}}, {}},
    {"bench/programs/zero.zelk", {}, {}},
    {"bench/programs/sort.zelk", {{"randoms 40000", "randoms 300"}, {"randoms 40000", "randoms 300"}}, {}},
    {"bench/programs/lcs.zelk", {{"letters 1200 1", "letters 40 1"}, {"letters 1200 2", "letters 30 2"}}, {}},
    {"bench/programs/digits.zelk", {{"factorial 1500", "factorial 40"}}, {}},
    {"bench/programs/knights.zelk", {{"(start 7) (squares 7)", "(start 5) (squares 5)"}}, {}},
    {"bench/programs/clausify.zelk", {{"enumFromTo 1 40", "enumFromTo 1 3"}}, {}},
};

class Reordered : public testing::TestWithParam<Reorderable> {};

// As written, reversed and shuffled: the same standard output and exit status.
TEST_P(Reordered, PrintsTheSameWithItsDefinitionsReversedAndShuffled) {
  std::string source = readText(ZELK_SOURCE_DIR "/" + GetParam().path);
  for (const auto& [from, to] : GetParam().smaller) {
    // Each pair replaces one occurrence, the first. That is why sort.zelk lists the same pair
    // twice: after the first turn the earlier "randoms 40000" reads "randoms 300", and the second
    // turn finds the next one.
    const std::size_t at = source.find(from);
    // Text that is no longer in the source stops the test here, rather than letting it run at full
    // size.
    ASSERT_NE(at, std::string::npos) << from;
    source.replace(at, from.size(), to);
  }
  const std::string dir = makeTempDir();
  // The sizes are already reduced at this point, so all three versions compute the same thing.
  const std::string versions[] = {source, reordered(source), reordered(source, shuffled(source, 7))};
  std::optional<Outcome> first;
  for (std::size_t k = 0; k < std::size(versions); ++k) {
    const std::string name = "v" + std::to_string(k) + ".zelk";
    writeText(dir + "/" + name, versions[k]);
    std::vector<std::string> args{"run", "-q", name};
    // Words after the program's name go to the program, so -q has to stand before it.
    args.insert(args.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const Outcome run = runZelk(args, dir);
    // The source as written runs first and sets what the other two are measured against.
    if (!first) {
      first = run;
      continue;
    }
    EXPECT_EQ(run.out, first->out) << versions[k];
    EXPECT_EQ(run.status, first->status) << run.err;
  }
  // Three runs that fail alike would pass the comparisons above, so success is asked for
  // separately. Only unmatched.zelk may end with another status, which still has to be the same in
  // each order.
  EXPECT_TRUE(first->status == 0 || GetParam().path == "examples/unmatched.zelk") << first->err;
}

INSTANTIATE_TEST_SUITE_P(Sources, Reordered, testing::ValuesIn(reorderables), reorderableName);

} // namespace
} // namespace zelk::test
