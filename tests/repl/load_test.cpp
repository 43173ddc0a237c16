// Loading a file into the REPL reads it once and checks it with one compilation.
#include "compiler/largestack.h"
#include "compiler/passes.h"
#include "compiler/repl/repl.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

namespace zelk::repl {
namespace {

TEST(Load, ParsesAndInfersTheFileOnce) {
  const std::string dir = test::makeTempDir();
  test::writeText(dir + "/prog.zelk", "data List a = Nil | Cons a (List a);\n"
                                      "len xs = case xs of Nil -> 0; Cons y ys -> 1 + (len ys);\n"
                                      "main = len (Cons 1 Nil)");
  runWithLargeStack(stackBytesForSource(1 << 16), [&] {
    Repl warm({});
    ASSERT_TRUE(warm.load(dir + "/prog.zelk")); // and the REPL's own definitions, once
    const std::size_t parses = passCount(Pass::parse), inferences = passCount(Pass::infer),
                      codes = passCount(Pass::code);
    Repl repl({});
    ASSERT_TRUE(repl.load(dir + "/prog.zelk"));
    EXPECT_EQ(passCount(Pass::parse) - parses, 1u);
    EXPECT_EQ(passCount(Pass::infer) - inferences, 1u);
    EXPECT_EQ(passCount(Pass::code) - codes, 1u);
  });
}

} // namespace
} // namespace zelk::repl
