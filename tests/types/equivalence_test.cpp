// The compiler's inference, with its persistent substitutions and environments, against the
// plain list transcription on thousands of random programs: the same traces, the same
// interface lines and the same message, byte for byte.
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/host.h"
#include "compiler/types/infer.h"
#include "compiler/types/interface.h"
#include "compiler/passes.h"
#include "compiler/frontend/print.h"
#include "compiler/types/sound.h"
#include "compiler/types/unify.h"
#include "tests/support/subprocess.h"
#include "tests/types/plain_inference.h"
#include "tests/types/program_support.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <gtest/gtest.h>
#include <random>

namespace zelk {
namespace {

// Random programs over a few data types, C functions and functions, mostly well formed and
// often ill typed: unbound names, wrong constructor arities, self-application, operators on
// anything.
class ProgramGenerator {
  // Seeded once and never reset, so each program() call goes on from the last one's draws. Program
  // number i of a seed can be rebuilt only by generating all the programs before it.
  std::mt19937 random_;

  // Gives 0 to n - 1. n must be above 0, as a remainder by zero is undefined. A plain remainder
  // gives the same draws for a seed with any standard library, which std::uniform_int_distribution
  // does not promise.
  int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  // Names may repeat: a repeated name is simply picked more often.
  struct Scope {
    std::vector<std::string> names; // parameters, functions, case variables
  };

  // Chains: a list type whose field holds a variable of its own, longer literals of it and of
  // the ordinary list, and long applications, so that substitutions collect long series of
  // pending replacements.
  bool chains_ = false;
  // program() fills both before it builds any body, so a body can call itself, later functions and
  // the C functions.
  std::vector<std::string> functionNames_, cNames_;
  struct Constructor {
    std::string name;
    std::size_t fields;
  };
  // What expression() and caseExpression() draw from. It must not be empty, and its field counts
  // must agree with the data types that program() declares.
  std::vector<Constructor> constructors_;

  // names must not be empty, since below(0) has no result.
  std::string pick(const std::vector<std::string>& names) {
    return names[static_cast<std::size_t>(below(static_cast<int>(names.size())))];
  }

  // depth is the budget that ends the recursion: at 0 or below only kinds 0 to 2 are drawn, which
  // are leaves, and every nested call passes a smaller depth. Callers may therefore pass depth - 2
  // without checking its sign.
  ExprPtr expression(Scope& scope, int depth) {
    const int kind = depth <= 0 ? below(3) : below(9);
    switch (kind) {
    case 0: {
      if (chance(3))
        return makeExpr(VarExpr{"undefined"});
      // A copy, because scope is shared with the sibling expressions still to be built, and adding
      // the global names to it would pile them up there.
      std::vector<std::string> names = scope.names;
      names.insert(names.end(), functionNames_.begin(), functionNames_.end());
      names.insert(names.end(), cNames_.begin(), cNames_.end());
      names.push_back("getProgArgs");
      return makeExpr(VarExpr{pick(names)});
    }
    case 1:
      return makeExpr(NumExpr{below(10)});
    case 2:
      return makeExpr(CharExpr{static_cast<char>('a' + below(26))});
    case 3:
      // Without chains_ the test stops before chance(), so no number is drawn. With it, kind 3
      // gives a long application in 40% of cases, a self-application in 24% (40% of the remaining
      // 60%) and an ordinary application in 36%.
      if (chains_ && chance(40)) { // a long application
        ExprPtr f = expression(scope, 0);
        // Applies a leaf to 2 to 13 arguments, nesting to the left: with n = 2 the result is ((f
        // a) b).
        for (int n = 2 + below(12); n > 0; --n)
          f = makeExpr(AppExpr{f, expression(scope, depth - 2)});
        return f;
      }
      if (chance(40)) { // self-application, the way to types without an occurs check
        // Drawn once and used on both sides, so that function and argument are the same leaf. Two
        // separate draws would seldom agree.
        ExprPtr x = expression(scope, 0);
        return makeExpr(AppExpr{x, x});
      }
      [[fallthrough]];
    case 4:
      // The operands of a braced initializer are evaluated from left to right, so the draws happen
      // in a fixed order. As arguments of an ordinary function call their order would be up to the
      // compiler, and a seed could give different programs.
      return makeExpr(AppExpr{expression(scope, depth - 1), expression(scope, depth - 1)});
    case 5: {
      static const char* const ops[] = {"+", "-", "*", "/", "<", ">", "<=", ">=", "="};
      // The bound 9 is the number of entries in ops and must change with it.
      return makeExpr(OpExpr{expression(scope, depth - 1), ops[below(9)],
                             expression(scope, depth - 1)});
    }
    case 6: {
      const Constructor& k =
          constructors_[static_cast<std::size_t>(below(static_cast<int>(constructors_.size())))];
      std::size_t n = k.fields;
      // The redraw gives 0 to 3 and may hit the right number again: for Cons, with two fields, one
      // redraw in four does, so about 3.75% of its calls get a wrong count.
      if (chance(5))
        n = static_cast<std::size_t>(below(4));
      std::vector<ExprPtr> args;
      for (std::size_t i = 0; i < n; ++i)
        args.push_back(expression(scope, depth - 1));
      std::string name = chance(2) ? "Missing" : k.name;
      return makeExpr(ConstructorCall{name, std::move(args)});
    }
    case 7:
      return literal(scope, depth);
    default:
      return caseExpression(scope, depth);
    }
  }

  // A string or list literal, as the grammar builds it.
  ExprPtr literal(Scope& scope, int depth) {
    // Only with chains_, because program() declares Stop and More under the same flag. Otherwise
    // each such literal would name an unknown constructor.
    const bool free = chains_ && chance(60);
    ExprPtr list = makeExpr(ConstructorCall{free ? "Stop" : "Nil", {}});
    const int n = chains_ ? below(25) : below(4);
    const bool text = chance(50);
    // Built from the end: the list starts as the empty constructor and each round wraps it, so the
    // head made first ends up last. Two rounds of text give Cons 'x' (Cons 'x' Nil).
    for (int i = 0; i < n; ++i) {
      ExprPtr head = text ? makeExpr(CharExpr{'x'}) : expression(scope, depth - 2);
      list = makeExpr(ConstructorCall{free ? "More" : "Cons", {head, list}});
    }
    return list;
  }

  ExprPtr caseExpression(Scope& scope, int depth) {
    ExprPtr scrutinee = expression(scope, depth - 1);
    std::vector<CaseAlt> alternatives;
    // One to three alternatives, each with its own draw of a constructor, so a case may repeat a
    // constructor or mix those of different data types.
    const int n = 1 + below(3);
    for (int i = 0; i < n; ++i) {
      const Constructor& k =
          constructors_[static_cast<std::size_t>(below(static_cast<int>(constructors_.size())))];
      std::size_t vars = k.fields;
      if (chance(4))
        vars = static_cast<std::size_t>(below(3));
      // Each alternative extends its own copy, so its variables are not offered to the other
      // alternatives or to the code around the case.
      Scope inner = scope;
      std::vector<std::string> names;
      for (std::size_t v = 0; v < vars; ++v) {
        // The second variable of a case at depth 3 is "c3b". A nested case has a smaller depth, so
        // it does not hide the variables of the cases around it, while sibling alternatives reuse
        // the same names.
        names.push_back("c" + std::to_string(depth) + static_cast<char>('a' + v));
        inner.names.push_back(names.back());
      }
      alternatives.push_back(
          CaseAlt{chance(2) ? "Nope" : k.name, names, expression(inner, depth - 1)});
    }
    return makeExpr(CaseExpr{scrutinee, std::move(alternatives)});
  }

public:
  explicit ProgramGenerator(unsigned seed, bool chains = false)
      : random_(seed), chains_(chains) {}

  // The order matters: constructors, C functions and function names must be in place before the
  // first body, because expression() reads all three. They are set anew on each call, so only the
  // random state carries over between programs.
  Program program() {
    Program z;
    auto var = [](const char* n) { return makeTypeExpr(TypeVarName{n}); };
    auto alg = [](const char* n, std::vector<TypeExprPtr> arguments = {}) {
      return makeTypeExpr(TypeApplication{n, std::move(arguments)});
    };
    auto fun = [](TypeExprPtr argument, TypeExprPtr result) {
      return makeTypeExpr(TypeArrow{std::move(argument), std::move(result)});
    };
    z.dataTypes.push_back({"Bool", {}, {{"True", {}}, {"False", {}}}});
    z.dataTypes.push_back(
        {"List", {"a"}, {{"Nil", {}}, {"Cons", {var("a"), alg("List", {var("a")})}}}});
    z.dataTypes.push_back({"Pair", {"a", "b"}, {{"Pair", {var("a"), var("b")}}}});
    z.dataTypes.push_back({"Box", {"a"}, {{"Box", {fun(var("a"), alg("Int"))}}, {"Empty", {}}}});
    // Must repeat the constructors declared above with their field counts. A wrong count here
    // would make nearly every use of that constructor ill formed.
    constructors_ = {{"True", 0}, {"False", 0}, {"Nil", 0},  {"Cons", 2},
                     {"Pair", 2}, {"Box", 1},   {"Empty", 0}};
    if (chains_) {
      z.dataTypes.push_back(
          {"Chain", {"a"}, {{"Stop", {}}, {"More", {var("c"), alg("Chain", {var("a")})}}}});
      constructors_.push_back({"Stop", 0});
      constructors_.push_back({"More", 2});
    }

    // Two entries each for int and string make each 40% of the draws, and leave 20% for bad.
    static const char* const cTypes[] = {"int", "string", "int", "string", "bad"};
    cNames_.clear();
    for (int c = below(3); c > 0; --c) {
      CFunDef f{"cf" + std::to_string(c), {}, cTypes[below(5)]};
      for (int p = 1 + below(2); p > 0; --p)
        f.parameterTypes.push_back(cTypes[below(5)]);
      cNames_.push_back(f.name);
      z.cfunctions.push_back(f);
    }

    const int functions = 1 + below(5);
    functionNames_.clear();
    // One later function in ten takes the first one's name, so a program can define f0 twice.
    for (int i = 0; i < functions; ++i)
      functionNames_.push_back(chance(10) && i > 0 ? functionNames_[0] : "f" + std::to_string(i));
    for (int i = 0; i < functions; ++i) {
      Scope scope;
      std::vector<std::string> parameters;
      // With chains, now and then more parameters than a short walk looks up, some of them
      // repeated (the first of a name counts).
      const bool many = chains_ && chance(25);
      // Normally 0 to 3 parameters, with many 9 to 16. p counts down, so three parameters are
      // named p3, p2, p1.
      for (int p = many ? 9 + below(8) : below(4); p > 0; --p) {
        // With many, a fifth of the numbers are redrawn from 0 to 3, which is how p1, p2 or p3 can
        // occur twice in one list.
        const int number = many && chance(20) ? below(4) : p;
        // Now and then a parameter has the first function's name, so that a local name hides a
        // global one.
        parameters.push_back(chance(5) ? functionNames_[0] : "p" + std::to_string(number));
        scope.names.push_back(parameters.back());
      }
      z.functions.push_back(FunDef{functionNames_[static_cast<std::size_t>(i)], parameters,
                                   expression(scope, 1 + below(4))});
    }
    return z;
  }
};

// What the plain transcription shows for a program, in the form the compiler writes it.
test::Outcome plainOutcome(const Program& program, const TypeLimits& limits) {
  const plain::PlainOutcome o = plain::inferAndShow(program, limits);
  test::Outcome out;
  for (const std::string& t : o.traces)
    out.err += "Trace: " + t + "\n";
  for (const std::string& line : o.lines)
    out.out += line + "\n";
  if (!o.error.empty())
    out.err += "Error: " + o.error + "\n";
  // Output lines are kept even when there is an error, since the compiler may have written some
  // before it failed.
  out.status = o.error.empty() ? 0 : 1;
  return out;
}

// The child writes to its own streams, and the Outcome is what it wrote and its status. types[i]
// belongs to program.functions[i], so both must keep the same order.
test::Outcome compilerOutcome(const Program& program, const TypeLimits& limits) {
  return test::runChild([&] {
    const std::vector<TypePtr> types = inferProgram(NameSupply{}, program, limits);
    for (std::size_t i = 0; i < types.size(); ++i) {
      const std::string line = interfaceLine(program.functions[i].name, types[i]);
      // fputs adds no newline, so the line must bring its own to equal plainOutcome's, which
      // appends one.
      std::fputs(line.c_str(), stdout);
      // Flushed line by line, so that lines already shown are not lost in the buffer if a later
      // one ends the process abruptly.
      std::fflush(stdout);
    }
  });
}

void compareOnRandomPrograms(ProgramGenerator& generator, int programs) {
  int failures = 0, typed = 0;
  // Stops after five differing programs, which keeps the report short when one cause breaks many.
  for (int i = 0; i < programs && failures < 5; ++i) {
    const Program program = generator.program();
    // Every other program with small limits, so that the bounds on growth are compared too.
    const TypeLimits limits = i % 2 ? TypeLimits{3000, 200} : typeLimitsFor(program);
    const test::Outcome expected = plainOutcome(program, limits);
    const test::Outcome actual = compilerOutcome(program, limits);
    if (expected.status == 0)
      ++typed;
    SCOPED_TRACE("program " + std::to_string(i));
    EXPECT_EQ(actual.err, expected.err);
    EXPECT_EQ(actual.out, expected.out);
    EXPECT_EQ(actual.status, expected.status);
    if (actual.err != expected.err || actual.out != expected.out)
      ++failures;
  }
  // The programs must not all fail early: a good share type-checks completely.
  EXPECT_GT(typed, programs / 10);
}

TEST(InferEquivalence, MatchesThePlainTranscriptionOnRandomPrograms) {
  ProgramGenerator generator(20240601);
  compareOnRandomPrograms(generator, test::sanitizerBuild ? 300 : 3000);
}

TEST(InferEquivalence, MatchesThePlainTranscriptionOnLongChainsOfBindings) {
  ProgramGenerator generator(20240602, true);
  compareOnRandomPrograms(generator, test::sanitizerBuild ? 100 : 1000);
}

} // namespace
} // namespace zelk

namespace zelk {
namespace {

TEST(InferEquivalence, MatchesThePlainTranscriptionWhereTypesGrow) {
  // The last source grows fastest: d doubles its argument's type, e applies d four times for 16
  // copies, and f applies e five times, so its full result type would hold 16^5 = 1048576 copies
  // of x.
  const char* const sources[] = {
      "f1 p1 p2 = p1 f1; f2 = f1 f1",
      "f1 p1 = p1 f1; f2 = f1 f1",
      "f x = x x; g = f f",
      "f x y = x (y x); g = f f f",
      "f x = x x x; g = f f; h = g g",
      "d x = Pair x x; e x = d (d (d (d x))); f x = e (e (e (e (e x)))); g = f f",
  };
  const std::string prelude = "data Pair a b = Pair a b;\n";
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    ProgramResult parsed = parseProgram(prelude + source);
    ASSERT_TRUE(parsed.ok);
    // Moves the definitions out, so parsed must not be used after this.
    const Program program = groupDefinitions(std::move(parsed.definitions));
    const TypeLimits limits = typeLimitsFor(program);
    const test::Outcome expected = plainOutcome(program, limits);
    const test::Outcome actual = compilerOutcome(program, limits);
    EXPECT_EQ(actual.err, expected.err);
    EXPECT_EQ(actual.out, expected.out);
  }
}

} // namespace
} // namespace zelk

namespace zelk {
namespace {

// Calls nested in their last arguments, as literals are, are inferred in a loop: the types and
// the failures at every depth of the chain must be those of the recursion.
TEST(InferEquivalence, MatchesThePlainTranscriptionOnChainsOfConstructorCalls) {
  const char* const sources[] = {
      "s = \"abc\"; t = [1, 2, 3]; u = Cons \"ab\" (Cons \"cd\" Nil)",
      "s = Cons 1 (Cons 2 (Cons 'c' Nil))",
      "s = [[1], [2], \"x\"]",
      "s = Cons 1 (Cons 2 3 (Cons 4 Nil))",
      "s = Cons 1 (Cons 2 (Nil 5))",
      "s = Cons 1 (Cons 2)",
      "s = Cons 1 (Cons 2 (Foo 3 Nil))",
      "s = Cons 1 (Cons x Nil)",
      "s = Cons (1 + 2) (Cons (3 * \"a\") Nil)",
      "s = 1 + \"abc\"",
      "f x = Cons x (Cons x Nil); s = f \"ab\"; t = Cons f (Cons f Nil)",
      "s = P 1 (P (P 2 E) (P 3 E)); t = P 1 (P 2 (P 3 E)); u = P 'a' (P 1 (P 'b' (P 2 E)))",
      "s = N L 1 (N L 2 (N L 3 L)); t = N L 1 (N L 'x' (N L 3 L))",
      "s x = case x of Nil -> \"a\"; Cons h t -> Cons h (Cons h t)",
      // Runs of characters or numbers, inferred as a whole from eight calls on, around calls
      // that bind the variables of the environment.
      "s = \"abcdefg\"; t = \"abcdefgh\"; u = \"abcdefghi\"; v = Pair \"abcdefghijk\" [1, 2, 3, 4, 5, 6, 7, 8, 9]",
      "s = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 12]",
      "s x y = Cons 'a' (Cons 'b' (Cons 'c' (Cons 'd' (Cons 'e' (Cons 'f' (Cons 'g' (Cons 'h' (Cons 'i' (Cons x y)))))))))",
      "s x = Cons 1 (Cons 2 (Cons 3 (Cons 4 (Cons 5 (Cons 6 (Cons 7 (Cons 8 (Cons 9 (x x)))))))))",
      "s x = Cons 1 (Cons 2 (Cons 3 (Cons 4 (Cons 5 (Cons 6 (Cons 7 (Cons 8 (Cons 9 (Cons (x x) x))))))))); t = s s",
      "s x = case x of Cons h t -> Cons 'a' (Cons 'b' (Cons 'c' (Cons 'd' (Cons 'e' (Cons 'f' (Cons 'g' (Cons 'h' (Cons h t))))))))",
      "s = Cons 1 (Cons 2 (Cons 3 (Cons 4 (Cons 5 (Cons 6 (Cons 7 (Cons 8 (Cons 9 (Foo 3 Nil)))))))))",
      "s = Cons 1 (Cons 2 (Cons 3 (Cons 4 (Cons 5 (Cons 6 (Cons 7 (Cons 8 (Cons 9 (Cons 1 2 Nil)))))))))",
      "s = N L 1 (Cons 1 (Cons 2 (Cons 3 (Cons 4 (Cons 5 (Cons 6 (Cons 7 (Cons 8 (Cons 9 L)))))))))",
      // A function's body is a run inside calls whose ends give plain types, or other types.
      "s = Cons 1 (Cons 'z' \"abcdefghijk\"); t = Cons \"ab\" \"abcdefghijk\"; u = [\"abcdefghijk\"]",
      "s x = Cons x \"abcdefghijk\"; t x = N x 'a' \"abcdefghijk\"; u = Pair 'a' \"abcdefghijk\"",
      "f x = x; s = f \"abcdefghijk\"; t = Pair \"abcdefghijk\" \"abcdefghijk\"; u = f f \"abcdefghijk\"",
      "s x = x \"abcdefghijk\"; t x = s (x \"abcdefghijk\"); u = s \"abcdefghijk\" 1; v = 1 \"abcdefghijk\"",
      "id w = w; s x y z = Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7"
      " (Cons 7 (id x (id y Nil z) x))))))))))",
      "f x = f; f1 p1 p2 = p1 f1; s x y z = Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7 (Cons 7"
      " (Cons 7 (Cons 7 (((z x) y Nil z id) (Cons \"ab\" Nil) (f f1 f1))))))))))",
  };
  const std::string prelude =
      "data List a = Nil | Cons a (List a); data P a b = P a (P b a) | E;"
      " data T a = L | N (T a) a (T a); data Pair a b = Pair a b;\n";
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    ProgramResult parsed = parseProgram(prelude + source);
    ASSERT_TRUE(parsed.ok);
    const Program program = groupDefinitions(std::move(parsed.definitions));
    const TypeLimits limits = typeLimitsFor(program);
    const test::Outcome expected = plainOutcome(program, limits);
    const test::Outcome actual = compilerOutcome(program, limits);
    EXPECT_EQ(actual.err, expected.err);
    EXPECT_EQ(actual.out, expected.out);
    EXPECT_EQ(actual.status, expected.status);
  }
}

} // namespace
} // namespace zelk

// The sound check on the same random programs. Where no function uses itself or a later one, a
// program that the compiler's inference accepts is accepted by the sound check too, unless it
// needs a type that contains itself or declares a field whose type variable is no parameter of
// its type (both of which the inference allows and the sound check does not); and then it is
// accepted with its functions in the reverse order, with the same types. (A function that uses
// itself can be accepted by the inference with types that do not hold: `f = Cons 7 (Cons f Nil)`
// makes f a list of numbers and one of its elements.)
namespace zelk {
namespace {

// Whether a function of the program uses itself or one defined after it (a name bound in the
// body hides the functions of that name).
bool usesItselfOrALaterFunction(const Program& program) {
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t k = program.functions.size(); k-- > 0;)
    position[program.functions[k].name] = k;
  std::vector<std::string> locals;
  std::function<bool(const Expr&, std::size_t)> later = [&](const Expr& e, std::size_t at) {
    if (const auto* v = std::get_if<VarExpr>(&e.node)) {
      if (std::find(locals.begin(), locals.end(), v->name) != locals.end())
        return false;
      auto it = position.find(v->name);
      return it != position.end() && it->second >= at;
    }
    if (const auto* a = std::get_if<AppExpr>(&e.node))
      return later(*a->function, at) || later(*a->argument, at);
    if (const auto* o = std::get_if<OpExpr>(&e.node))
      return later(*o->left, at) || later(*o->right, at);
    if (const auto* c = std::get_if<ConstructorCall>(&e.node)) {
      for (const ExprPtr& x : c->arguments)
        if (later(*x, at))
          return true;
      return false;
    }
    if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
      if (later(*c->scrutinee, at))
        return true;
      for (const CaseAlt& alt : c->alternatives) {
        locals.insert(locals.end(), alt.variables.begin(), alt.variables.end());
        const bool found = later(*alt.body, at);
        locals.resize(locals.size() - alt.variables.size());
        if (found)
          return true;
      }
    }
    return false;
  };
  for (std::size_t k = 0; k < program.functions.size(); ++k) {
    locals = program.functions[k].parameters;
    if (later(*program.functions[k].body, k))
      return true;
  }
  return false;
}

std::map<std::string, std::string> soundTypesByName(const Program& program,
                                                    const SoundTypes& checked) {
  std::map<std::string, std::string> out;
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    out[program.functions[k].name] = checked.types[k] ? showType(checked.types[k]) : "-";
  return out;
}

void checkSoundOnRandomPrograms(ProgramGenerator& generator, int programs) {
  int accepted = 0, inOrder = 0;
  for (int i = 0; i < programs; ++i) {
    const Program program = generator.program();
    std::set<std::string> names;
    for (const FunDef& f : program.functions)
      names.insert(f.name);
    if (names.size() != program.functions.size())
      continue; // a function defined twice: zelk refuses it before any type
    const Inference inference = inferTypes(program);
    if (inference.failure || compileProgram(program).failure)
      continue;
    ++accepted;
    if (usesItselfOrALaterFunction(program))
      continue;
    ++inOrder;
    SCOPED_TRACE("program " + std::to_string(i));
    const SoundTypes checked = checkSoundTypes(program);
    if (!checked.failures.empty()) {
      const SoundFailure& f = checked.failures.front();
      EXPECT_TRUE(f.selfContaining || f.role == SoundRole::unboundTypeVar)
          << showDefinition(Definition{program.functions.front()});
      continue;
    }
    Program reversed = program;
    std::reverse(reversed.functions.begin(), reversed.functions.end());
    const SoundTypes again = checkSoundTypes(reversed);
    EXPECT_TRUE(again.failures.empty());
    EXPECT_EQ(soundTypesByName(reversed, again), soundTypesByName(program, checked));
  }
  // A good share of the programs is accepted and uses no later function.
  EXPECT_GT(inOrder, programs / 20) << accepted;
}

TEST(SoundCheck, AcceptsWhatInferenceAcceptsWithoutForwardUsesInEveryOrder) {
  ProgramGenerator generator(20240601);
  checkSoundOnRandomPrograms(generator, test::sanitizerBuild ? 300 : 3000);
  ProgramGenerator chains(20240602, true);
  checkSoundOnRandomPrograms(chains, test::sanitizerBuild ? 100 : 1000);
}

} // namespace
} // namespace zelk
