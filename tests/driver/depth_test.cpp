// Deep programs go through every phase on a small stack of fixed size: nested parentheses, long
// sums and applications, nested calls, cases and literals take no native stack per level.
#include "compiler/diagnose/diagnose.h"
#include "compiler/diagnose/program_diagnosis.h"
#include "compiler/largestack.h"
#include "compiler/passes.h"
#include "compiler/types/sound.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zelk {
namespace {

// Returns n copies of piece one after another, and an empty string for n = 0.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// Far less than one byte of stack per level of the deepest shape below.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t smallStack = std::size_t{4} << 20;
#else
// This is 1,048,576 bytes for as many as 100,000 nested parentheses, so a phase that made even one
// native call per level would overflow it. The sanitizer build gets four times as much because its
// instrumented frames are larger.
constexpr std::size_t smallStack = std::size_t{1} << 20;
#endif

struct Shape {
  const char* name;
  std::string source;
  const char* mainType; // main's line in the interface
};

// Every phase of zelkc and of zelk's messages, on a thread of the small stack.
void compileOnSmallStack(const Shape& shape) {
  SCOPED_TRACE(shape.name);
  // The stack size is the caller's choice, so this call gives a small one. The program, the
  // inference and the code are locals of the lambda, so their destructors run on the small stack
  // as well and must not recurse per level either.
  runWithLargeStack(smallStack, [&] {
    Result<Program> read = readProgram(shape.source);
    // A parse failure's message quotes the source that was left over, which can be very long here,
    // so only its first 200 characters are printed.
    ASSERT_TRUE(read.ok()) << read.failure().message.substr(0, 200);
    const Program& program = read.value();
    const Inference inference = inferTypes(program);
    ASSERT_FALSE(inference.failure) << inference.failure->message.substr(0, 200);
    // Interface lines follow program order and main is the last definition of each shape, so
    // back() is main's line, for example "main :: (Int);\n".
    EXPECT_EQ(inference.interfaceLines.back(), std::string("main :: ") + shape.mainType + ";\n");
    const SoundTypes sound = checkSoundTypes(program);
    EXPECT_TRUE(sound.failures.empty());
    const ProgramCode code = compileProgram(program);
    ASSERT_FALSE(code.failure) << code.failure->message.substr(0, 200);
    EXPECT_NE(moduleText(program, code).find("main"), std::string::npos);
    EXPECT_TRUE(warningsOf(shape.source, program).empty());
    EXPECT_TRUE(diagnoseNames(shape.source, program).empty());
    EXPECT_TRUE(diagnoseCaseConstructors(shape.source, program).empty());
  });
}

TEST(DeepPrograms, CompileOnASmallStack) {
  const std::size_t n = 50'000;
  // List and string literals are built from Nil and Cons, so sources that use them must declare
  // List. The comparison shape needs Bool in the same way for its result type.
  const std::string list = "data List a = Nil | Cons a (List a);\n";
  const std::string boolean = "data Bool = True | False;\n";
  // The shapes differ in where the tree grows deep: in an operand, a function position, an
  // argument, a case body or a scrutinee. A phase that handles one of these without recursion may
  // still recurse in another. The sum has n ones, since the first stands before the n - 1 repeats,
  // and the parentheses go 2 * n deep.
  const Shape shapes[] = {
      {"sum", "main = 1" + repeat(" + 1", n - 1), "(Int)"},
      {"parentheses", "main = " + repeat("(", 2 * n) + "1" + repeat(")", 2 * n), "(Int)"},
      {"operators", "main = " + repeat("1 * (2 - ", n) + "3" + repeat(")", n), "(Int)"},
      {"comparisons", boolean + "main = " + repeat("1 + ", n) + "1 < 1", "(Bool)"},
      {"application", "id x = x;\nmain = id" + repeat(" id", n / 5) + " 1", "(Int)"},
      {"nested calls", "f x = x;\nmain = " + repeat("f (", n) + "1" + repeat(")", n), "(Int)"},
      {"nested cases", "data T = A;\nmain = " + repeat("case A of A -> ", n) + "1", "(Int)"},
      {"cases in scrutinees", "data T = A;\nmain = " + repeat("case ", n) + "A" +
                                  repeat(" of A -> A", n),
       "(T)"},
      {"list literal", list + "main = [" + repeat("1, ", n) + "1]", "(List (Int))"},
      {"string literal", list + "main = \"" + repeat("ab", n) + "\"", "(List (Char))"},
      {"calls in first arguments", "data T = T (T) (Int) | E;\nmain = " + repeat("T (", n) + "E" +
                                       repeat(") 1", n),
       "(T)"},
  };
  for (const Shape& shape : shapes)
    compileOnSmallStack(shape);
}

// A failure deep inside is found and said as on a large stack.
TEST(DeepPrograms, FailDeepInsideOnASmallStack) {
  const std::size_t n = 50'000;
  // For a parse failure, message is only the beginning of the expected text; for an inference
  // failure it is the whole text.
  struct Failing {
    const char* name;
    std::string source;
    Pass pass;
    const char* message;
  } cases[] = {
      {"an unclosed parenthesis", "main = " + repeat("(", n) + "1" + repeat(")", n - 1),
       Pass::parse, "parse error: "},
      {"a function added", "f x = x;\nmain = 1" + repeat(" + 1", n) + " + f", Pass::infer,
       "Type error"},
      {"an unknown name", "f x = x;\nmain = " + repeat("f (", n) + "g" + repeat(")", n),
       Pass::infer, "not in environment: g!"},
      {"a pattern's arity", "data T = A;\nmain = " + repeat("case A of A -> ", n) + "case A of A x -> 1",
       Pass::infer, "wrong number of args in pattern for constructor: A"},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.name);
    runWithLargeStack(smallStack, [&] {
      Result<Program> read = readProgram(c.source);
      if (c.pass == Pass::parse) {
        ASSERT_FALSE(read.ok());
        // The prefix "parse error: " is 13 characters long. The rest of the message depends on the
        // unparsed source and is not compared.
        EXPECT_EQ(read.failure().message.substr(0, 13), c.message);
        // This leaves the lambda only; the loop goes on with the next case.
        return;
      }
      ASSERT_TRUE(read.ok());
      const Inference inference = inferTypes(read.value());
      ASSERT_TRUE(inference.failure);
      EXPECT_EQ(inference.failure->message, c.message);
      // The separate soundness check must reject the same program, again without using stack per
      // level.
      EXPECT_FALSE(checkSoundTypes(read.value()).failures.empty());
    });
  }
}

} // namespace
} // namespace zelk
