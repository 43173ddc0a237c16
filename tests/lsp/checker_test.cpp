/*
 * Checks the report that a compiler check gives for a source text: the types of its functions,
 * constructors and C functions, an optional failure with its place, and a list of messages. Apart
 * from the last two tests, each passes a text to checkSource and inspects the CompilerReport it
 * returns. One of those two sends a hand-made report through encodeReport and decodeReport, and
 * the other calls checkWithCompiler directly to compare pass counters before and after. Places are
 * offsets from 0 into the text as given.
 */
#include "compiler/largestack.h"
#include "compiler/lsp/checker.h"
#include "compiler/lsp/compiler_adapter.h"
#include "compiler/passes.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::lsp {
namespace {

// Returns the first entry with this name, or null. The pointer leads into the given vector, so the
// report must outlive it, and callers assert that it is not null before they read through it.
const TypedName* find(const std::vector<TypedName>& names, const std::string& name) {
  for (const TypedName& n : names)
    if (n.name == name) return &n;
  return nullptr;
}

TEST(Check, ReportsTheTypesOfAProgramThatCompiles) {
  const CompilerReport report =
      checkSource("data List a = Nil | Cons a (List a);\ndata Pair a b = Pair a b;\n"
                  "cfunction twice :: (int, string) -> mine;\n"
                  "swap p = case p of Pair x y -> Pair y x;\n"
                  "apply f x = f x;\nmain = apply swap (Pair 1 Nil)");
  // The message is read only when the assertion fails, which is when the optional holds a value.
  ASSERT_FALSE(report.failure) << report.failure->message;
  const TypedName* swap = find(report.functions, "swap");
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->type, "Pair a b -> Pair b a");
  EXPECT_EQ(swap->parameters, std::vector<std::string>{"Pair a b"});
  const TypedName* apply = find(report.functions, "apply");
  ASSERT_TRUE(apply);
  // The type stays general although main applies it to a function on pairs.
  EXPECT_EQ(apply->type, "(a -> b) -> a -> b");
  // The parentheses around the expected vector keep the macro from taking the comma between its
  // elements as an argument separator.
  EXPECT_EQ(apply->parameters, (std::vector<std::string>{"a -> b", "a"}));
  ASSERT_TRUE(find(report.constructors, "Cons"));
  EXPECT_EQ(find(report.constructors, "Cons")->parameters, (std::vector<std::string>{"a", "List a"}));
  ASSERT_TRUE(find(report.cfunctions, "twice"));
  // The parameter list in parentheses is reported as a curried type: int becomes Int, string
  // becomes List Char, and mine stays as written.
  EXPECT_EQ(find(report.cfunctions, "twice")->type, "Int -> List Char -> mine");
}

TEST(Check, ReportsTheCompilersFirstErrorAndWhereItIs) {
  struct Case {
    std::string source;
    std::string message; // its start
    std::optional<std::size_t> begin;
  };
  // A place is the start of what was refused, not always the exact token. In the first case offset
  // 8 is the semicolon after main = 1, where the unparsed rest begins. In the type error, g starts
  // at 25 and its right side, 1 + T, at 31. The NUL case passes its length of 16, since the string
  // would otherwise end at the NUL.
  const Case cases[] = {
      {"main = 1;\n-- note\nf x = (x + ;\ng = 2", "parse error: could not parse: ;", 8},
      {"main = (1", "parse error: main = (1", 0},
      {"-- a comment\n  main = )", "parse error: main = )", 15},
      {"data B = T | F;\nf x = x;\ng y = 1 + T;\nmain = g 1", "Type error", 31},
      {"f x = x;\nmain = f nowhere", "not in environment: nowhere!", 18},
      {"data B = T;\nconstr Foo 1;\nmain = 1", "'constr' is no longer supported", 12},
      {std::string("main = 1\0 broken", 16), "the source contains a NUL byte", 8},
      // CRLF line ends are read as zelk build reads a saved file; places stay the document's.
      {"main = 1;\r\nf x = nowhere", "not in environment: nowhere!", 17},
  };
  for (const Case& c : cases) {
    const CompilerReport report = checkSource(c.source);
    ASSERT_TRUE(report.failure) << c.source;
    EXPECT_TRUE(report.failure->message.starts_with(c.message))
        << c.source << ": " << report.failure->message;
    // Comparing the optionals themselves makes a missing place a mismatch.
    EXPECT_EQ(report.failure->begin, c.begin) << c.source;
  }
}

// A function that uses a later one has the type that holds, and a use that does not fit it is
// refused where it stands, as zelk build refuses it.
TEST(Check, ReportsTypesThatHoldWhateverTheOrderOfTheDefinitions) {
  const std::string list = "data List a = Nil | Cons a (List a);\n";
  const CompilerReport typed = checkSource(list + "f x = g x;\ng y = y + 1;\nmain = f 2");
  ASSERT_FALSE(typed.failure) << typed.failure->message;
  ASSERT_TRUE(find(typed.functions, "f"));
  EXPECT_EQ(find(typed.functions, "f")->type, "Int -> Int");

  const std::string source = list + "f x = g x;\ng y = y + 1;\nmain = f (Cons 1 Nil)";
  const CompilerReport refused = checkSource(source);
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->message, "this argument is a List Int, but `f` needs an Int");
  // The place is the argument inside its parentheses, not the opening parenthesis.
  EXPECT_EQ(refused.failure->begin, source.find("Cons 1"));
  ASSERT_FALSE(refused.messages.empty());
  EXPECT_EQ(refused.messages[0].message, refused.failure->message);
  EXPECT_EQ(refused.messages[0].hint, "this depends on `f`, which uses `g`, defined later at line 3");
}

TEST(Check, ReadsTheTextAsZelkBuildReadsASavedFile) {
  EXPECT_FALSE(checkSource("main = 1;\r\nf x = x\r\n").failure);
  EXPECT_FALSE(checkSource("main = 1\n\n  \n").failure) << "blanks at the end";
}

TEST(Check, KeepsWhatIsKnownBeforeATypeError) {
  const CompilerReport report = checkSource("data B = T | F;\nmain = 1 + T");
  ASSERT_TRUE(report.failure);
  EXPECT_TRUE(find(report.constructors, "T")) << "the constructors are known before inference";
}

TEST(Check, StopsAtItsTimeLimit) {
  std::string source = "data List a = Nil | Cons a (List a);\n";
  // Each function calls itself and adds work, so that the check cannot finish within 1 ms; main
  // uses none of them.
  for (int k = 0; k < 3000; ++k)
    source += "f" + std::to_string(k) + " x = Cons x (f" + std::to_string(k) + " x);\n";
  source += "main = 1";
  CheckLimits limits;
  limits.time = std::chrono::milliseconds(1);
  const CompilerReport report = checkSource(source, limits);
  ASSERT_TRUE(report.failure);
  EXPECT_NE(report.failure->message.find("took longer than 1 ms"), std::string::npos)
      << report.failure->message;
}

TEST(Check, ReadsReportsBackAsTheyWereSent) {
  CompilerReport report;
  report.functions.push_back(TypedName{"f", "Int -> Int", {"Int"}});
  // The quotes, the line break and a byte that is not valid UTF-8 must not stop the report from
  // being encoded and read back.
  report.failure = CompilerFailure{"type error: \"quoted\"\n\xFF", 3, 5, 2, "infer", "quoted"};
  report.messages.push_back(
      CompilerMessage{CompilerMessage::Severity::warning, "unused", "drop it", 7, 9});
  const CompilerReport back = decodeReport(encodeReport(report));
  ASSERT_EQ(back.functions.size(), 1u);
  EXPECT_EQ(back.functions[0].parameters, std::vector<std::string>{"Int"});
  ASSERT_TRUE(back.failure);
  EXPECT_EQ(back.failure->begin, 3u);
  EXPECT_EQ(back.failure->end, 5u);
  EXPECT_EQ(back.failure->function, 2u);
  EXPECT_EQ(back.failure->pass, "infer");
  EXPECT_EQ(back.failure->name, "quoted");
  ASSERT_EQ(back.messages.size(), 1u);
  EXPECT_EQ(back.messages[0].severity, CompilerMessage::Severity::warning);
  EXPECT_EQ(back.messages[0].hint, "drop it");
  EXPECT_EQ(back.messages[0].end, 9u);
  EXPECT_TRUE(decodeReport("not json").failure) << "a broken report is a failure, not a crash";
}

// A check reads one compilation of the document: the types, the failure and the messages (a
// diagnosis of the failure, or the warnings) come from the same passes, each run once.
TEST(Check, RunsEachPassOnce) {
  const struct {
    const char* source;
    std::size_t inferences; // the program's, and for a type error the rest's without main
    std::size_t code;       // 0 when inference fails first
  } cases[] = {
      {"inc x = x + 1;\nmain = inc 2 + 1", 1, 1},                     // compiles, with a warning
      {"data List a = Nil | Cons a (List a);\nmain = 1 + Nil", 2, 0}, // a type error
  };
  for (const auto& c : cases) {
    // The counters keep counting across cases, so each case compares differences with these
    // starting values.
    const std::size_t parses = passCount(Pass::parse), inferences = passCount(Pass::infer),
                      codes = passCount(Pass::code);
    std::optional<CompilerReport> report;
    // The lambda fills report by reference and must have run before this call returns, because the
    // optional is read right after it.
    runWithLargeStack(stackBytesForSource(std::string_view(c.source).size()),
                      [&] { report = checkWithCompiler(c.source, [](const CompilerReport&) {}); });
    EXPECT_FALSE(report->messages.empty()) << c.source;
    // An expected code count of 0 also marks the case that must fail.
    EXPECT_EQ(report->failure.has_value(), c.code == 0) << c.source;
    EXPECT_EQ(passCount(Pass::parse) - parses, 1u) << c.source;
    EXPECT_EQ(passCount(Pass::infer) - inferences, c.inferences) << c.source;
    EXPECT_EQ(passCount(Pass::code) - codes, c.code) << c.source;
  }
}

} // namespace
} // namespace zelk::lsp
