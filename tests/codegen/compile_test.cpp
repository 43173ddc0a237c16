// The compilation schemes, checked through the listing the disassembler prints: word offset and
// module text of every instruction.
#include "compiler/codegen/compile.h"
#include "compiler/frontend/lexer.h"
#include "tests/codegen/tree_builders.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using test::alt;
using test::app;
using test::caseOf;
using test::chr;
using test::con;
using test::fun;
using test::num;
using test::op;
using test::str;
using test::var;

// Names a compiled body may refer to as globals; a reference prints as PUSHGLOBAL,FUNCTION_INDEX_
// and the name. The function being compiled need not be listed itself: seven and f below compile
// without an entry here.
const std::vector<std::string> exampleFunctions{"inc", "pick", "main"};
const std::vector<std::string> exampleCFunctions{"traceThis"};
// A constructor's position is its tag, which PACK and CASEJUMP print as a number: True 0, False 1,
// Nil 2, Cons 3, Pair 4, Red 5, Green 6. Inserting or reordering names changes the expected
// listings throughout these tests.
const std::vector<std::string> exampleConstructors{"True", "False", "Nil",  "Cons",
                                                   "Pair", "Red",   "Green"};

// Lists a whole function: the body after the pass that drops an EVAL behind a value already
// evaluated, then the closing instructions. An unknown name ends the process here, so failing
// input has to run in a child.
std::string listFunction(const FunDef& function) {
  return printListing(
      compileFunction(function, exampleFunctions, exampleCFunctions, exampleConstructors));
}

// Lists the code of one expression alone, with no closing instructions. That pass is not applied,
// so an EVAL directly behind a PUSHINT stays in these listings. The environment gives each local's
// offset from the top of the stack before the expression's code runs.
std::string listExpr(const Environment& env, const ExprPtr& expr) {
  return printListing(
      compileExpr(exampleFunctions, exampleCFunctions, exampleConstructors, env, *expr));
}

// The right operand, the literal 1, is compiled first and loses its EVAL. It then lies above x, so
// x moves from offset 0 to 1 and is fetched by PUSH,1; its own EVAL stays because a parameter may
// still be unevaluated.
TEST(CompileFunction, IncDropsTheEvalAfterALiteral) {
  EXPECT_EQ(listFunction(fun("inc", {"x"}, op(var("x"), "+", num(1)))), "0 PUSHINT,1\n"
                                                                        "2 PUSH,1\n"
                                                                        "4 EVAL\n"
                                                                        "5 ADD\n"
                                                                        "6 UPDATE,1\n"
                                                                        "8 POP,1\n"
                                                                        "10 UNWIND\n");
}

TEST(CompileFunction, PickLaysOutItsCase) {
  const FunDef pick =
      fun("pick", {"c"},
          caseOf(var("c"), {alt("Red", {}, num(0)), alt("Green", {}, app(var("inc"), num(41)))}));
  // CASEJUMP holds the number of alternatives, then pairs of tag and distance, the last
  // alternative first. Distances count from the instruction's own offset: tag 6 (Green) goes to 3
  // + 14 = 17 and tag 5 (Red) to 3 + 6 = 9. Both jumps meet at 28, as 15 + 13 and 26 + 2.
  EXPECT_EQ(listFunction(pick), "0 PUSH,0\n"
                                "2 EVAL\n"
                                "3 CASEJUMP,2,6,14,5,6\n"
                                "9 SPLIT,0\n"
                                "11 PUSHINT,0\n"
                                "13 SLIDE,0\n"
                                "15 JUMP,13\n"
                                "17 SPLIT,0\n"
                                "19 PUSHINT,41\n"
                                "21 PUSHGLOBAL,FUNCTION_INDEX_inc\n"
                                "23 MKAP\n"
                                "24 SLIDE,0\n"
                                "26 JUMP,2\n"
                                "28 UPDATE,1\n"
                                "30 POP,1\n"
                                "32 UNWIND\n");
}

// With no parameters there is nothing to remove from under the result, so neither UPDATE nor POP
// is expected, unlike the functions with parameters, where both carry the arity.
TEST(CompileFunction, ArityZeroEndsInUnwindAlone) {
  EXPECT_EQ(listFunction(fun("main", {}, app(var("pick"), con("Green")))),
            "0 PACK,6,0\n"
            "3 PUSHGLOBAL,FUNCTION_INDEX_pick\n"
            "5 MKAP\n"
            "6 UNWIND\n");
  EXPECT_EQ(listFunction(fun("seven", {}, num(7))), "0 PUSHINT,7\n2 UNWIND\n");
}

TEST(CompileFunction, ParametersAreAddressedFromTheTop) {
  // f a b c = g c b a: arguments are pushed before the function, each push deepens the rest.
  const FunDef f =
      fun("main", {"a", "b", "c"}, app(app(app(var("inc"), var("c")), var("b")), var("a")));
  // The first parameter lies on top at the start, so a, b and c have offsets 0, 1 and 2. The last
  // argument, a, is pushed first at 0; b is then at 1 + 1 = 2 and c at 2 + 2 = 4. The three MKAPs
  // apply inc to c, then to b, then to a.
  EXPECT_EQ(listFunction(f), "0 PUSH,0\n"
                             "2 PUSH,2\n"
                             "4 PUSH,4\n"
                             "6 PUSHGLOBAL,FUNCTION_INDEX_inc\n"
                             "8 MKAP\n"
                             "9 MKAP\n"
                             "10 MKAP\n"
                             "11 UPDATE,3\n"
                             "13 POP,3\n"
                             "15 UNWIND\n");
}

// SPLIT,2 puts two fields in place of the examined value, so everything below moves down by two
// for the length of that alternative. Names bound by the innermost pattern are found first, which
// is why z means the Cons field and x the Pair field.
TEST(CompileFunction, PatternVariablesHideParametersAndOuterPatternVariables) {
  // f x y = case y of Pair x z -> case z of Cons z w -> x - (z - y)
  const FunDef f =
      fun("main", {"x", "y"},
          caseOf(var("y"),
                 {alt("Pair", {"x", "z"},
                      caseOf(var("z"), {alt("Cons", {"z", "w"},
                                            op(var("x"), "-", op(var("z"), "-", var("y"))))}))}));
  // In the inner body y is pushed first, from offset 5. That leaves one entry above the fields, so
  // z is read at 0 + 1 = 1. After the first SUB one result remains, so x is read at 2 + 1 = 3.
  // Each SLIDE,2 then removes one pattern's two fields from under the result.
  EXPECT_EQ(listFunction(f), "0 PUSH,1\n"
                             "2 EVAL\n"
                             "3 CASEJUMP,1,4,4\n"
                             // outer alternative: x = field 0 (offset 0), z = field 1, y = 1 + 2
                             "7 SPLIT,2\n"
                             "9 PUSH,1\n"
                             "11 EVAL\n"
                             "12 CASEJUMP,1,3,4\n"
                             // inner alternative: z = field 0, w = 1, x = 0 + 2, y = 1 + 2 + 2
                             "16 SPLIT,2\n"
                             "18 PUSH,5\n"
                             "20 EVAL\n"
                             "21 PUSH,1\n"
                             "23 EVAL\n"
                             "24 SUB\n"
                             "25 PUSH,3\n"
                             "27 EVAL\n"
                             "28 SUB\n"
                             "29 SLIDE,2\n"
                             "31 JUMP,2\n"
                             "33 SLIDE,2\n"
                             "35 JUMP,2\n"
                             "37 UPDATE,2\n"
                             "39 POP,2\n"
                             "41 UNWIND\n");
}

// The inner case is the examined value of the outer one, so both its alternatives must meet at the
// outer EVAL: 16 + 11 and 25 + 2 are both 27. The outer CASEJUMP at 28 counts afresh from itself,
// with True at 28 + 6 = 34 and False at 28 + 14 = 42.
TEST(CompileFunction, NestedCaseOffsetsAreRelativeToTheirOwnInstructions) {
  // g b = case (case b of True -> False; False -> True) of True -> 1; False -> 0
  const FunDef g =
      fun("main", {"b"},
          caseOf(caseOf(var("b"), {alt("True", {}, con("False")), alt("False", {}, con("True"))}),
                 {alt("True", {}, num(1)), alt("False", {}, num(0))}));
  // The function's own pass stops at the first CASEJUMP, so the EVAL at 27 stays although the
  // value it evaluates is a constructor.
  EXPECT_EQ(listFunction(g), "0 PUSH,0\n"
                             "2 EVAL\n"
                             "3 CASEJUMP,2,1,15,0,6\n"
                             "9 SPLIT,0\n"
                             "11 PACK,1,0\n"
                             "14 SLIDE,0\n"
                             "16 JUMP,11\n"
                             "18 SPLIT,0\n"
                             "20 PACK,0,0\n"
                             "23 SLIDE,0\n"
                             "25 JUMP,2\n"
                             "27 EVAL\n"
                             "28 CASEJUMP,2,1,14,0,6\n"
                             "34 SPLIT,0\n"
                             "36 PUSHINT,1\n"
                             "38 SLIDE,0\n"
                             "40 JUMP,10\n"
                             "42 SPLIT,0\n"
                             "44 PUSHINT,0\n"
                             "46 SLIDE,0\n"
                             "48 JUMP,2\n"
                             "50 UPDATE,1\n"
                             "52 POP,1\n"
                             "54 UNWIND\n");
}

TEST(CompileFunction, CaseInsideAnAlternativeKeepsItsOwnOffsets) {
  // h c = case c of Red -> case c of Green -> 1; Red -> 2; Green -> 3
  const FunDef h = fun(
      "main", {"c"},
      caseOf(var("c"),
             {alt("Red", {}, caseOf(var("c"), {alt("Green", {}, num(1)), alt("Red", {}, num(2))})),
              alt("Green", {}, num(3))}));
  // The inner alternatives meet at 36 (26 + 10 and 34 + 2), where the outer Red alternative still
  // has its own SLIDE and JUMP to run. The outer distance to Green therefore spans the whole inner
  // case: 3 + 37 = 40. The second PUSH,0 still finds c, since SPLIT,0 leaves no fields above it.
  EXPECT_EQ(listFunction(h), "0 PUSH,0\n"
                             "2 EVAL\n"
                             "3 CASEJUMP,2,6,37,5,6\n"
                             "9 SPLIT,0\n"
                             "11 PUSH,0\n"
                             "13 EVAL\n"
                             "14 CASEJUMP,2,5,14,6,6\n"
                             "20 SPLIT,0\n"
                             "22 PUSHINT,1\n"
                             "24 SLIDE,0\n"
                             "26 JUMP,10\n"
                             "28 SPLIT,0\n"
                             "30 PUSHINT,2\n"
                             "32 SLIDE,0\n"
                             "34 JUMP,2\n"
                             "36 SLIDE,0\n"
                             "38 JUMP,10\n"
                             "40 SPLIT,0\n"
                             "42 PUSHINT,3\n"
                             "44 SLIDE,0\n"
                             "46 JUMP,2\n"
                             "48 UPDATE,1\n"
                             "50 POP,1\n"
                             "52 UNWIND\n");
}

// A repeated constructor is not rejected or merged: both bodies are laid out in source order,
// while the table lists them in reverse. The first pair with tag 5 leads to 3 + 14 = 17, the body
// giving 2, and the second to 3 + 6 = 9, the body giving 1.
TEST(CompileFunction, TheLaterOfTwoAlternativesForOneConstructorComesFirst) {
  const FunDef f =
      fun("main", {"c"}, caseOf(var("c"), {alt("Red", {}, num(1)), alt("Red", {}, num(2))}));
  EXPECT_EQ(listFunction(f), "0 PUSH,0\n"
                             "2 EVAL\n"
                             "3 CASEJUMP,2,5,14,5,6\n"
                             "9 SPLIT,0\n"
                             "11 PUSHINT,1\n"
                             "13 SLIDE,0\n"
                             "15 JUMP,10\n"
                             "17 SPLIT,0\n"
                             "19 PUSHINT,2\n"
                             "21 SLIDE,0\n"
                             "23 JUMP,2\n"
                             "25 UPDATE,1\n"
                             "27 POP,1\n"
                             "29 UNWIND\n");
}

TEST(CompileExpr, SchemesInExecutionOrder) {
  struct Case {
    const char* what;
    Environment env;
    ExprPtr expr;
    std::string expected;
  };
  // The offsets leave a gap on purpose of the check: y must come out as 3, the number given here,
  // and not as its position in the list, which is 1.
  const Environment xy{{"x", 0}, {"y", 3}};
  // Each push made while an expression is under way adds one to the offsets of the locals. In the
  // subtraction y is read at 3, and x, at 0 before, is then read at 1. The operators row keeps an
  // EVAL behind every operand, literals and comparison results included.
  const Case cases[] = {
      {"a literal", {}, num(5), "0 PUSHINT,5\n"},
      {"a character", {}, chr('a'), "0 PUSHCHAR,'a'\n"},
      {"getProgArgs", {}, var("getProgArgs"), "0 GETRUNTIME\n"},
      {"a function", {}, var("inc"), "0 PUSHGLOBAL,FUNCTION_INDEX_inc\n"},
      {"a C function", {}, var("traceThis"), "0 PUSHGLOBAL,FUNCTION_INDEX_traceThis\n"},
      {"a local", xy, var("y"), "0 PUSH,3\n"},
      // The right operand's code runs first; the left operand ends on top, so SUB computes
      // x - y and LT tests x < y.
      {"subtraction", xy, op(var("x"), "-", var("y")),
       "0 PUSH,3\n2 EVAL\n3 PUSH,1\n5 EVAL\n6 SUB\n"},
      {"less than", xy, op(var("x"), "<", var("y")), "0 PUSH,3\n2 EVAL\n3 PUSH,1\n5 EVAL\n6 LT\n"},
      {"the operators",
       {},
       op(op(op(num(1), "*", num(2)), "/", op(num(3), ">", num(4))), "=",
          op(op(num(5), "<=", num(6)), ">=", num(7))),
       "0 PUSHINT,7\n2 EVAL\n3 PUSHINT,6\n5 EVAL\n6 PUSHINT,5\n8 EVAL\n9 LE\n10 EVAL\n11 GE\n"
       "12 EVAL\n13 PUSHINT,4\n15 EVAL\n16 PUSHINT,3\n18 EVAL\n19 GT\n20 EVAL\n21 PUSHINT,2\n"
       "23 EVAL\n24 PUSHINT,1\n26 EVAL\n27 MULT\n28 EVAL\n29 DIV\n30 EVAL\n31 EQ\n"},
      {"an application", xy, app(var("inc"), var("x")),
       "0 PUSH,0\n2 PUSHGLOBAL,FUNCTION_INDEX_inc\n4 MKAP\n"},
      // The first argument ends on top (field 0); each later one is pushed earlier.
      {"a constructor call", xy, con("Pair", {var("x"), var("y")}),
       "0 PUSH,3\n2 PUSH,1\n4 PACK,4,2\n"},
      {"a string",
       {},
       str("hi"),
       "0 PACK,2,0\n3 PUSHCHAR,'i'\n5 PACK,3,2\n8 PUSHCHAR,'h'\n10 PACK,3,2\n"},
      {"a constructor without arguments", {}, con("Green"), "0 PACK,6,0\n"},
      {"the first of two equal names counts", {{"x", 2}, {"x", 0}}, var("x"), "0 PUSH,2\n"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since every row fails at the same source position.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listExpr(c.env, c.expr), c.expected);
  }
}

TEST(CompileExpr, LocalsComeBeforeGetProgArgsCFunctionsAndFunctions) {
  // All three names also have a meaning outside the environment: GETRUNTIME for the first and
  // PUSHGLOBAL for the other two, as the rows above show. Getting a plain PUSH with the given
  // offset proves that the locals are searched first.
  const Environment env{{"getProgArgs", 0}, {"traceThis", 1}, {"inc", 2}};
  EXPECT_EQ(listExpr(env, var("getProgArgs")), "0 PUSH,0\n");
  EXPECT_EQ(listExpr(env, var("traceThis")), "0 PUSH,1\n");
  EXPECT_EQ(listExpr(env, var("inc")), "0 PUSH,2\n");
  // A parameter hides the function of its name inside the function's body.
  EXPECT_EQ(listFunction(fun("inc", {"inc"}, var("inc"))),
            "0 PUSH,0\n2 UPDATE,1\n4 POP,1\n6 UNWIND\n");
}

TEST(CompileAlternative, SplitsSlidesAndLeavesTheJumpOpen) {
  // n starts on top at 0. Inside the Cons alternative the two fields push it down to 2, and as the
  // right operand it is fetched first; h, field 0, is then read at 0 + 1 = 1.
  const Environment env{{"n", 0}};
  const CompiledAlternative cons =
      compileAlternative(exampleFunctions, exampleCFunctions, exampleConstructors, env,
                         alt("Cons", {"h", "t"}, op(var("h"), "+", var("n"))));
  EXPECT_EQ(cons.tag, 3);
  // The closing JUMP has distance 0 because an alternative compiled alone does not know how much
  // code will follow it. The enclosing case has to fill the distance in once the alternatives are
  // laid out, as the listings of whole functions show.
  EXPECT_EQ(printListing(cons.code), "0 SPLIT,2\n"
                                     "2 PUSH,2\n"
                                     "4 EVAL\n"
                                     "5 PUSH,1\n"
                                     "7 EVAL\n"
                                     "8 ADD\n"
                                     "9 SLIDE,2\n"
                                     "11 JUMP,0\n");
  // Without variables: Split 0 and Slide 0 stay; the alternative's own pass drops the Eval
  // behind the literal.
  const CompiledAlternative nil =
      compileAlternative(exampleFunctions, exampleCFunctions, exampleConstructors, env,
                         alt("Nil", {}, op(num(1), "+", num(2))));
  EXPECT_EQ(nil.tag, 2);
  EXPECT_EQ(printListing(nil.code), "0 SPLIT,0\n"
                                    "2 PUSHINT,2\n"
                                    "4 PUSHINT,1\n"
                                    "6 ADD\n"
                                    "7 SLIDE,0\n"
                                    "9 JUMP,0\n");
}

TEST(CompileFunction, UnknownNamesStopTheCompiler) {
  struct Case {
    const char* what;
    FunDef function;
    std::string message;
  };
  // Each row has one unknown name. The third checks scope: t is bound only inside the Cons
  // alternative, so its use as an argument outside the case has to fail even though the pattern
  // mentions it.
  const Case cases[] = {
      {"a variable", fun("f", {"x"}, op(var("x"), "+", var("y"))),
       "Error: not in environment: y!\n"},
      {"a variable in an alternative",
       fun("f", {"c"}, caseOf(var("c"), {alt("Cons", {"h", "t"}, var("x"))})),
       "Error: not in environment: x!\n"},
      {"a pattern variable out of its alternative",
       fun("f", {"c"}, app(caseOf(var("c"), {alt("Cons", {"h", "t"}, var("h"))}), var("t"))),
       "Error: not in environment: t!\n"},
      {"an operator", fun("f", {}, op(num(1), "++", num(2))), "Error: not in environment: ++!\n"},
      {"a constructor", fun("f", {}, con("Blue")), "Error: not in environment: Blue!\n"},
      {"a case constructor", fun("f", {"c"}, caseOf(var("c"), {alt("Blue", {}, num(1))})),
       "Error: not in environment: Blue!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compiling an unknown name ends the process with status 1, which would take the test program
    // with it, so each row runs in a child whose status and two output streams are compared
    // afterwards.
    test::Outcome outcome = test::runChild([&] { listFunction(c.function); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.message);
    EXPECT_EQ(outcome.out, "");
  }
}

// The failure text here is the bare message; the stopping variant prints the same words with
// "Error: " before them and a newline after. The second call uses the same names object, so a
// failed compilation must not disturb it for later ones.
TEST(TryCompileFunction, ReturnsTheFailureInsteadOfStopping) {
  const GlobalNames names(exampleFunctions, exampleCFunctions, exampleConstructors);
  FunctionCode bad = tryCompileFunction(fun("f", {}, var("nowhere")), names);
  EXPECT_EQ(bad.failure, "not in environment: nowhere!");
  FunctionCode good = tryCompileFunction(fun("f", {}, num(1)), names);
  EXPECT_FALSE(good.failure.has_value());
  EXPECT_EQ(printListing(good.code), "0 PUSHINT,1\n2 UNWIND\n");
}

TEST(CompileFunction, DeepStringLiteral) {
  // One nested constructor call per character: the code is linear in the length.
  const std::string text(3000, 'z');
  std::vector<Instr> code = compileFunction(fun("main", {}, str(text)), exampleFunctions,
                                            exampleCFunctions, exampleConstructors);
  // One PACK for the Nil, a PUSHCHAR and a PACK for each character, and the final UNWIND: 2 * 3000
  // + 2 = 6002 instructions. This is an ASSERT because front and back below need a vector that is
  // not empty.
  ASSERT_EQ(code.size(), 2 * text.size() + 2);
  EXPECT_EQ(code.front(), Instr::pack(2, 0));
  EXPECT_EQ(code.back(), Instr::unwind());
  // In words a character costs 5 (PUSHCHAR 2, PACK 3), the Nil's PACK 3 and UNWIND 1, so 3000
  // characters take 15004.
  EXPECT_EQ(codeSize(code), 5 * static_cast<std::int64_t>(text.size()) + 3 + 1);
}

TEST(CompileExpr, ChainsOfCallsInTheirLastArgumentsKeepTheOrderOfTheNesting) {
  struct Case {
    const char* what;
    ExprPtr expr;
    std::string expected;
  };
  const Environment xy{{"x", 0}, {"y", 3}};
  // In the first row the inner Pair pushes x at 0, then y at 3 + 1 = 4, and its PACK turns the two
  // entries into one. The outer x is therefore read at 0 + 1 = 1. An offset that ignored the inner
  // call's result, or counted its two arguments separately, would fetch the wrong entry.
  const Case cases[] = {
      // Every call's other arguments see the entries its inner calls left.
      {"locals along the chain", con("Pair", {var("x"), con("Pair", {var("y"), var("x")})}),
       "0 PUSH,0\n2 PUSH,4\n4 PACK,4,2\n7 PUSH,1\n9 PACK,4,2\n"},
      {"a chain ending in a variable", con("Cons", {chr('a'), con("Cons", {chr('b'), var("y")})}),
       "0 PUSH,3\n2 PUSHCHAR,'b'\n4 PACK,3,2\n7 PUSHCHAR,'a'\n9 PACK,3,2\n"},
      {"chains as the other arguments", con("Pair", {str("a"), con("Cons", {str("b"), str("")})}),
       "0 PACK,2,0\n3 PACK,2,0\n6 PUSHCHAR,'b'\n8 PACK,3,2\n11 PACK,3,2\n14 PACK,2,0\n"
       "17 PUSHCHAR,'a'\n19 PACK,3,2\n22 PACK,4,2\n"},
      {"a case among the elements",
       con("Cons", {caseOf(var("x"), {alt("Red", {}, var("y"))}), con("Nil")}),
       "0 PACK,2,0\n3 PUSH,1\n5 EVAL\n6 CASEJUMP,1,5,4\n10 SPLIT,0\n12 PUSH,4\n14 SLIDE,0\n"
       "16 JUMP,2\n18 PACK,3,2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listExpr(xy, c.expr), c.expected);
  }
}

TEST(CompileExpr, ALongChainKeepsItsOrderAcrossEveryStretchOfIt) {
  // A list of the locals x and y in a pattern of three, of lengths around the stretches that
  // the generator lists a chain in: the innermost element's code comes first, every element
  // pushes its local one entry further down, behind the Nil.
  const Environment xy{{"x", 0}, {"y", 3}};
  // 64 and 128 are tried together with their neighbours so that a chain ends just before, on and
  // just after such a length; 1 is the shortest chain and 200 ends well away from them.
  for (const int length : {1, 63, 64, 65, 128, 129, 200}) {
    SCOPED_TRACE(length);
    std::vector<ExprPtr> elements;
    for (int k = 0; k < length; ++k)
      elements.push_back(var(k % 3 == 1 ? "y" : "x"));
    std::string expected = "0 PACK,2,0\n";
    int word = 3;
    // Builds the expected text from the last element to the first, the order in which the code
    // runs. At each step exactly one entry, the list made so far, lies above the locals, so x is
    // always at 0 + 1 and y at 3 + 1.
    for (int k = length; k-- > 0;) {
      expected += std::to_string(word) + (k % 3 == 1 ? " PUSH,4\n" : " PUSH,1\n");
      expected += std::to_string(word + 2) + " PACK,3,2\n";
      // PUSH takes two words and PACK three. For length 1 the whole expected text is PACK at 0,
      // PUSH at 3 and PACK at 5.
      word += 5;
    }
    EXPECT_EQ(listExpr(xy, makeListExpr(elements)), expected);
  }
}

TEST(CompileFunction, AChainStopsAtItsInnermostUnknownConstructor) {
  // Code runs from the innermost call out: Blue's Pack comes before the outer element's push.
  const ExprPtr blue = makeExpr(ConstructorCall{"Blue", {num(2), con("Nil")}}, Span{7, 19});
  const GlobalNames names(exampleFunctions, exampleCFunctions, exampleConstructors);
  const FunctionCode code =
      tryCompileFunction(fun("f", {}, con("Cons", {var("nowhere"), blue})), names);
  // The outer element, nowhere, is unknown as well. Reporting Blue instead shows that the inner
  // call is compiled before the outer call's other arguments.
  EXPECT_EQ(code.failure, "not in environment: Blue!");
  // The position belongs to the call that failed, not to the Cons around it.
  EXPECT_EQ(code.where, (Span{7, 19}));
}

// More nested calls than the test's own thread could recurse into (fewer under the sanitizers,
// whose frames are larger and which run ten times slower).
#if defined(__SANITIZE_ADDRESS__)
constexpr int ownThreadDepth = 100000;
#else
constexpr int ownThreadDepth = 300000;
#endif

TEST(CompileFunction, ALongLiteralNeedsNoDeepNativeStack) {
  // A literal's nested calls, compiled and destroyed on the test's own thread.
  std::vector<ExprPtr> characters;
  // Letters cycle through the alphabet so that neighbours differ; with one repeated letter the
  // checks at the end could not tell a reversed list from a correct one.
  for (int k = 0; k < ownThreadDepth; ++k)
    characters.push_back(chr(static_cast<char>('a' + k % 26)));
  // The function and its nested expression are temporaries, destroyed when this statement ends, so
  // a destructor that recursed once per element would overflow the stack here just as a recursive
  // compiler would.
  const std::vector<Instr> code = compileFunction(fun("main", {}, makeListExpr(characters)),
                                                  exampleFunctions, exampleCFunctions,
                                                  exampleConstructors);
  ASSERT_EQ(code.size(), 2 * characters.size() + 2);
  // Counted from the end, the code is UNWIND, the outermost PACK, then the push of the first
  // character, 'a'; one PACK further back comes the second, 'b'. The first element is thus
  // compiled last.
  EXPECT_EQ(code[code.size() - 3], Instr::pushChar('a'));
  EXPECT_EQ(code[code.size() - 5], Instr::pushChar('b'));
}

} // namespace
} // namespace zelk

