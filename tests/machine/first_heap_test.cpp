// The loader makes the machine as a module's main does: an evaluation in the REPL starts from the
// same first heap as the program built by zelk, whatever the number of its functions.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using zelk::test::Outcome;
using zelk::test::runCommand;

// The "old heap" of the first collection line in text, or -1.
long firstCollection(const std::string& text) {
  const std::string mark = "gc: old heap ";
  const std::size_t at = text.find(mark);
  return at == std::string::npos ? -1 : std::stol(text.substr(at + mark.size()));
}

TEST(FirstHeap, TheReplStartsFromTheModulesFirstHeap) {
  // Functions enough that a heap sized by them would differ (200 globals are 600 cells), and
  // more than a first heap of 9090 cells holds.
  for (const int functions : {200, 4000}) {
    SCOPED_TRACE(functions);
    const std::string dir = zelk::test::makeTempDir();
    std::string source = "data List a = Nil | Cons a (List a);\ndata Bool = True | False;\n";
    for (int k = 0; k < functions; ++k) source += "f" + std::to_string(k) + " x = x;\n";
    source += "from n = Cons n (from (n + 1));\n"
              "len n xs = case n = 0 of\n  True -> 0;\n  False -> case xs of\n    Nil -> 0;\n"
              "    Cons y ys -> 1 + (len (n - 1) ys);\nmain = len 5000 (from 1)";
    std::ofstream(dir + "/heap.zelk") << source;
    const Outcome built =
        runCommand({"env", "XDG_CACHE_HOME=" + dir + "/cache", ZELK_BINARY_DIR "/bin/zelk", "run",
                    "--exact", "heap.zelk"},
                   "", dir);
    ASSERT_EQ(built.status, 0) << built.err;
    const Outcome repl =
        runCommand({ZELK_BINARY_DIR "/bin/zelk-repl", "heap.zelk"}, ":set gc on\nmain\n", dir);
    ASSERT_EQ(repl.status, 0) << repl.err;
    const long module = firstCollection(built.err), evaluated = firstCollection(repl.out + repl.err);
    // Both fill the same first heap; the REPL's entry allocates a cell or two more or less.
    EXPECT_GT(module, 9000) << built.err;
    EXPECT_NEAR(evaluated, module, 8) << repl.out << repl.err;
  }
}

} // namespace
