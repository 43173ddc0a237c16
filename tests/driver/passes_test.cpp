// The passes as values: each failure's message is zelkc's, and it says where it arose.
#include "compiler/largestack.h"
#include "compiler/passes.h"
#include "compiler/types/unify.h"

#include <gtest/gtest.h>
#include <string>

namespace zelk {
namespace {

// Cases that use Nil, Cons or a string literal put this in front of their source. Spans then count
// from the start of the joined text, which is why the tests pass the whole source to textAt.
const std::string prelude = "data List a = Nil | Cons a (List a);\n";

// The outcome of running every pass on source, as far as they get.
struct Passed {
  // Empty when every pass succeeded; otherwise a copy of the failure of the pass named by stage.
  std::optional<Failure> failure;
  std::string stage; // the pass that failed, or "none"
  // Stays default after a parse or grouping failure, but is filled when inference itself fails, so
  // that tests can read the traces made up to then.
  Inference inference;
  ProgramCode compilation;
  std::string module;
};

// Runs the passes in order and stops at the first failure, except that the module text is also
// made from code whose generation failed. The returns inside the lambda end only the lambda, and
// passed is handed back below in every case.
Passed runPasses(const std::string& source) {
  Passed passed;
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    Result<std::vector<Definition>> parsed = parseSource(source);
    if (!parsed.ok()) {
      passed = {parsed.failure(), "parse", {}, {}, {}};
      return;
    }
    // The definitions are moved into the grouping, so parsed must not be read after this.
    Result<Program> program = groupProgram(std::move(parsed).value());
    if (!program.ok()) {
      passed = {program.failure(), "group", {}, {}, {}};
      return;
    }
    // The result is stored before its failure is looked at, which keeps the partial traces of a
    // failed inference.
    passed.inference = inferTypes(program.value());
    if (passed.inference.failure) {
      passed.failure = passed.inference.failure;
      passed.stage = "infer";
      return;
    }
    passed.compilation = compileProgram(program.value());
    passed.module = moduleText(program.value(), passed.compilation);
    passed.failure = passed.compilation.failure;
    passed.stage = passed.failure ? "compile" : "none";
  });
  return passed;
}

std::string textAt(const std::string& source, std::optional<Span> span) {
  if (!span)
    return "<none>";
  return source.substr(span->begin, span->end - span->begin);
}

TEST(Passes, EachFailureCarriesZelkcsMessageAndWhereItArose) {
  struct Case {
    std::string source, stage, message, where;
  };
  // The message and the place can differ in text. After "main = 1 -- done\n" the message shows the
  // rest with the comment taken out, while the span still covers " -- done\n" in the source as
  // written. An unknown constructor in a pattern is placed at the whole case expression, and an
  // unknown type in a cfunction at the definition that uses it, not at the declaration.
  const Case cases[] = {
      {"main = 1;", "parse", "parse error: could not parse: ;", ";"},
      {"main = 1 -- done\n", "parse", "parse error: could not parse:  \n", " -- done\n"},
      {"= 1", "parse", "parse error: = 1", "<none>"},
      {"main = 1;\nconstr Foo 3", "group", "'constr' is no longer supported. use 'data' instead!",
       "constr Foo 3"},
      {"f = 1;\nmain = f -- a comment\n + undefinedName", "infer",
       "not in environment: undefinedName!", "undefinedName"},
      {prelude + "main = case Nil of Cons x xs -> x; Blue -> 1", "infer",
       "not in environment: Blue!", "case Nil of Cons x xs -> x; Blue -> 1"},
      {prelude + "main = (Cons 1) + 2", "infer", "wrong number of arguments to constructor: Cons",
       "Cons 1"},
      {"g x = x;\nmain = g + 1", "infer", "Type error", "g + 1"},
      {"data Bool = True | False;\nf x = x + 1;\nmain = f True", "infer",
       "type error: cannot unify: \n    (Bool)\n  with\n    (Int)", "f"},
      {"cfunction odd :: (int) -> other;\nf = odd;\nmain = 1", "infer",
       "not in environment: other!", "f = odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Passed passed = runPasses(c.source);
    ASSERT_TRUE(passed.failure);
    EXPECT_EQ(passed.stage, c.stage);
    EXPECT_EQ(passed.failure->message, c.message);
    EXPECT_EQ(textAt(c.source, passed.failure->where), c.where);
  }
}

TEST(Passes, ATypeMismatchNamesTheFunctionTheTypesAndTheExpression) {
  // ok and plus come before main and infer without error, so the traces name both of them and not
  // main. plus takes an Int because of n + 1, and main gives it a list of Int.
  const std::string source = prelude + "data Bool = True | False;\n"
                                       "ok = 1;\n"
                                       "plus n = n + 1;\n"
                                       "main = plus (Cons 1 Nil)";
  const Passed passed = runPasses(source);
  ASSERT_TRUE(passed.failure);
  ASSERT_TRUE(passed.failure->typeMismatch);
  const TypeMismatchDetail& detail = *passed.failure->typeMismatch;
  // This is the function whose body was being inferred, not plus, the function being called.
  EXPECT_EQ(detail.function, "main");
  // An application infers its argument first, then the function against the argument's type:
  // the clash shows at the function.
  EXPECT_EQ(showType(detail.left) + " / " + showType(detail.right), "(List (Int)) / (Int)");
  EXPECT_EQ(textAt(source, detail.expression), "plus");
  // The traces up to the failure, as zelkc writes them.
  EXPECT_EQ(passed.inference.traces,
            (std::vector<std::string>{"writing interface", "infer type for function: ok",
                                      "infer type for function: plus"}));
  // Traces and a failure may be present without complete types; inferred tells the two apart.
  EXPECT_FALSE(passed.inference.inferred);
}

TEST(Passes, UnknownNamesCarryTheNameAndItsNode) {
  struct Case {
    std::string source, name, where;
  };
  // In the first case f is unknown as well, but arguments are inferred before the function they
  // are given to, so nothing is the name reported. The second shows that an unknown constructor
  // carries the same detail as an unknown variable.
  const Case cases[] = {
      {"main = f 1 nothing", "nothing", "nothing"},
      {"main = 1 + Colour", "Colour", "Colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Passed passed = runPasses(c.source);
    ASSERT_TRUE(passed.failure && passed.failure->unknownName);
    EXPECT_EQ(passed.failure->unknownName->name, c.name);
    EXPECT_EQ(textAt(c.source, passed.failure->unknownName->where), c.where);
  }
}

// The failures that the messages phrase anew say what they are, and which constructor they
// are about, beside their text.
TEST(Passes, InferenceFailuresCarryTheirKind) {
  struct Case {
    std::string source;
    FailureKind kind;
    std::string constructor;
  };
  // Cons takes two arguments. Three arguments, or a pattern with one variable, are therefore arity
  // failures that name Cons. Cons 1 2 has the right number, and fails only because 2 is not a
  // list, so it stays other with no constructor.
  const Case cases[] = {
      {prelude + "main = 1 + Nil", FailureKind::operandNotNumber, ""},
      {prelude + "f x = x;\nmain = f + 1", FailureKind::operandNotNumber, ""},
      {"f1 p1 p2 = p1 f1; f2 = f1 f1", FailureKind::typeGrowth, ""},
      {prelude + "main = Cons 1 Nil Nil", FailureKind::constructorArity, "Cons"},
      {prelude + "f xs = case xs of Nil -> 0; Cons y -> y;\nmain = f Nil",
       FailureKind::patternArity, "Cons"},
      {prelude + "main = Cons 1 2", FailureKind::other, ""},
      {"main = f 1 nothing", FailureKind::other, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Passed passed = runPasses(c.source);
    ASSERT_TRUE(passed.failure);
    EXPECT_EQ(passed.stage, "infer");
    EXPECT_EQ(passed.failure->kind, c.kind) << passed.failure->message;
    EXPECT_EQ(passed.failure->constructor, c.constructor);
  }
}

TEST(Passes, InferenceGivesTypesAndInterfaceLinesInProgramOrder) {
  const Passed passed = runPasses(prelude + "len xs = case xs of Nil -> 0; Cons y ys -> 1 + "
                                            "(len ys);\nmain = len \"ab\"");
  EXPECT_FALSE(passed.failure);
  EXPECT_TRUE(passed.inference.inferred);
  EXPECT_EQ(passed.inference.interfaceLines,
            (std::vector<std::string>{"len :: ((List a) -> (Int));\n", "main :: (Int);\n"}));
  // There is one entry for each function, here len and main; the data declaration adds none.
  ASSERT_EQ(passed.compilation.code.size(), 2u);
  EXPECT_EQ(passed.module.substr(0, 20), "#include \"constants.");
  EXPECT_NE(passed.module.find("int main(int argc"), std::string::npos);
}

// Inference resolves every name that code generation looks up, so a code generation failure
// needs a record that did not pass inference.
TEST(Passes, ACodeGenerationFailureKeepsTheCodeBeforeIt) {
  Program program;
  // There is no source text behind this program: the span only has to come back unchanged as the
  // place of the failure.
  const Span ySpan{7, 8};
  program.functions.push_back(FunDef{"f", {}, makeExpr(NumExpr{1})});
  // The body names y while the only parameter is x, so code generation fails here, after f and
  // before main.
  program.functions.push_back(FunDef{"g", {"x"}, makeExpr(VarExpr{"y"}, ySpan)});
  program.functions.push_back(FunDef{"main", {}, makeExpr(VarExpr{"f"})});
  const ProgramCode compilation = compileProgram(program);
  ASSERT_TRUE(compilation.failure);
  EXPECT_EQ(compilation.failure->message, "not in environment: y!");
  EXPECT_EQ(compilation.failure->where, ySpan);
  ASSERT_TRUE(compilation.failure->unknownName);
  EXPECT_EQ(compilation.failure->unknownName->name, "y");
  // Only f has code: generation stops at g and does not go on to main, though main would compile.
  EXPECT_EQ(compilation.code.size(), 1u);
  // The module text ends with the failing function's registration, as zelkc writes it.
  const std::string text = moduleText(program, compilation);
  // The first argument of nglb is the number of parameters. Only g has one, so this text finds the
  // registration of g and not that of f.
  const std::string registration = "\n  nglb(1,";
  ASSERT_NE(text.rfind(registration), std::string::npos);
  // The first semicolon from the registration onwards must be the last character of the text,
  // which proves that nothing was written after it.
  EXPECT_EQ(text.substr(text.rfind(registration)).find(';'),
            text.size() - text.rfind(registration) - 1);
}

} // namespace
} // namespace zelk
