// Type terms, substitutions and unification on hand-built terms.
#include "compiler/frontend/syntax.h"
#include "compiler/types/infer.h"
#include "compiler/types/unify.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace zelk {
namespace {

TypePtr var(const std::string& n) {
  return makeTypeVar(n);
}
TypePtr fun(TypePtr a, TypePtr r) {
  return makeFunType(std::move(a), std::move(r));
}
TypePtr alg(const std::string& n, std::vector<TypePtr> args = {}) {
  return makeAlgType(n, std::move(args));
}
TypePtr intT() {
  return alg("Int");
}
TypePtr charT() {
  return alg("Char");
}
TypePtr boolT() {
  return alg("Bool");
}

Subst subst(const std::vector<std::pair<std::string, TypePtr>>& pairs) {
  return Subst::fromPairs(pairs);
}

// The text form, with a deferred C type shown by its mark and name instead of stopping.
std::string showRaw(const TypePtr& t) {
  return std::visit(Overloaded{
                        [](const TypeVar& v) { return v.name; },
                        [](const FunType& f) {
                          return "(" + showRaw(f.argument) + " -> " + showRaw(f.result) + ")";
                        },
                        [](const AlgType& a) {
                          std::string out = "(" + a.name;
                          for (const TypePtr& q : a.arguments)
                            out += " " + showRaw(q);
                          return out + ")";
                        },
                    },
                    t->node);
}

// The bindings of s as text, in order of names.
std::string showSubst(const Subst& s) {
  std::string out;
  for (const auto& [name, type] : s.pairs())
    out += name + "=" + showRaw(type) + " ";
  return out;
}

TEST(ShowType, ParenthesisesEveryFunctionAndAlgebraicType) {
  struct Case {
    TypePtr type;
    std::string expected;
  };
  const Case cases[] = {
      {var("a"), "a"},
      {intT(), "(Int)"},
      {alg("List", {var("a")}), "(List a)"},
      {alg("Pair", {intT(), boolT()}), "(Pair (Int) (Bool))"},
      {fun(alg("List", {var("a")}), var("a")), "((List a) -> a)"},
      {fun(var("a"), fun(var("b"), var("a"))), "(a -> (b -> a))"},
      {fun(fun(var("a"), var("b")), var("c")), "((a -> b) -> c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(showType(c.type), c.expected);
  }
}

TEST(ShowType, StopsAtADeferredCTypeName) {
  auto run = test::runChild([] { showType(fun(intT(), makeDeferredCType("bad"))); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: not in environment: bad!\n");
}

TEST(ApplySubst, IsASinglePassAndKeepsUnboundVariables) {
  const Subst s = subst({{"a", var("b")}, {"b", intT()}});
  EXPECT_EQ(showType(applySubst(s, var("a"))), "b");
  EXPECT_EQ(showType(applySubst(s, fun(var("a"), fun(var("b"), var("c"))))), "(b -> ((Int) -> c))");
  // The first pair of a name is the one that counts.
  EXPECT_EQ(showType(applySubst(subst({{"a", intT()}, {"a", charT()}}), var("a"))), "(Int)");
  // An unchanged term is handed back as it is.
  const TypePtr t = alg("List", {var("z")});
  EXPECT_EQ(applySubst(s, t), t);
}

TEST(BindTypeVar, RewritesEveryBindingButNotTheBoundType) {
  // x bound to (y -> x): the new type is not substituted with itself (no occurs check).
  const Subst s = subst({{"p", fun(var("x"), var("x"))}, {"q", var("y")}});
  const Subst b = bindTypeVar("x", fun(var("y"), var("x")), s);
  EXPECT_EQ(showSubst(b), "p=((y -> x) -> (y -> x)) q=y x=(y -> x) ");
  // An older binding of the same name is shadowed.
  const Subst again = bindTypeVar("p", intT(), b);
  EXPECT_EQ(showType(applySubst(again, var("p"))), "(Int)");
}

TEST(ComposeSubst, NewerWinsAndIsAppliedToOlder) {
  const Subst newer = subst({{"a", intT()}, {"c", var("d")}});
  const Subst older = subst({{"a", charT()}, {"b", fun(var("a"), var("c"))}});
  EXPECT_EQ(showSubst(composeSubst(newer, older)), "a=(Int) b=((Int) -> d) c=d ");
  // Either side may be the larger one.
  EXPECT_EQ(showSubst(composeSubst(older, newer)), "a=(Char) b=(a -> c) c=d ");
  EXPECT_EQ(showSubst(composeSubst(Subst(), older)), showSubst(older));
}

TEST(Unify, SucceedsWithTheseTypesAndSubstitutions) {
  struct Case {
    const char* name;
    TypePtr t1, t2;
    Subst s;
    std::string type, subst;
  };
  const Case cases[] = {
      {"Int with Char", intT(), charT(), subst({{"q", boolT()}}), "(Int)", "q=(Bool) "},
      {"Char with Int", charT(), intT(), Subst(), "(Int)", ""},
      {"Char with Char", charT(), charT(), Subst(), "(Char)", ""},
      {"arguments of Int not compared", alg("Int", {boolT()}), charT(), Subst(), "(Int)", ""},
      {"same variable", var("v1"), var("v1"), subst({{"q", boolT()}}), "v1", "q=(Bool) "},
      {"two variables: the first is bound", var("v1"), var("v2"), Subst(), "v2", "v1=v2 "},
      {"algebraic type with a variable", intT(), var("v3"), subst({{"v5", var("v3")}}), "(Int)",
       "v3=(Int) v5=(Int) "},
      {"no occurs check", var("x"), fun(var("x"), var("y")), Subst(), "(x -> y)", "x=(x -> y) "},
      {"function with function", fun(var("a"), var("b")), fun(intT(), fun(var("a"), charT())),
       Subst(), "((Int) -> ((Int) -> (Char)))", "a=(Int) b=((Int) -> (Char)) "},
      {"list arguments left to right", alg("Pair", {var("a"), var("a")}),
       alg("Pair", {intT(), var("b")}), Subst(), "(Pair (Int) (Int))", "a=(Int) b=(Int) "},
      {"a deferred C type inside a bound type is not looked at", var("r"),
       fun(makeDeferredCType("bad"), intT()), Subst(), "((%bad) -> (Int))", "r=((%bad) -> (Int)) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Unified u = unify(c.t1, c.t2, c.s);
    EXPECT_EQ(showRaw(u.type), c.type);
    EXPECT_EQ(showSubst(u.subst), c.subst);
  }
}

TEST(Unify, StopsWithTheseMessages) {
  struct Case {
    const char* name;
    TypePtr t1, t2;
    std::string message;
  };
  const Case cases[] = {
      {"E1", boolT(), intT(), "type error: cannot unify: \n    (Bool)\n  with\n    (Int)"},
      {"E1 list with Char", alg("List", {intT()}), charT(),
       "type error: cannot unify: \n    (List (Int))\n  with\n    (Char)"},
      {"E2", alg("List", {var("v14a")}), fun(var("a"), var("b")),
       "type error:\ncannot unify AlgType:\n  (List v14a)\nwith FunType\n  (a -> b)"},
      {"E3", fun(intT(), var("v4")), intT(),
       "type error:\ncannot unify FunType:\n  ((Int) -> v4)\nwith AlgType\n  (Int)"},
      {"E4", alg("List", {var("a")}), alg("List"), "type error: wrong number of type parameters"},
      {"the first failing element decides", alg("Pair", {boolT(), var("a")}), alg("Pair", {intT()}),
       "type error: cannot unify: \n    (Bool)\n  with\n    (Int)"},
      {"arguments before results", fun(intT(), boolT()), fun(charT(), intT()),
       "type error: cannot unify: \n    (Bool)\n  with\n    (Int)"},
      {"a variable about to be bound looks at the type", var("v1"), makeDeferredCType("bad"),
       "not in environment: bad!"},
      {"the first term is looked at first", makeDeferredCType("one"), makeDeferredCType("two"),
       "not in environment: one!"},
      {"a message prints a deferred C type", alg("List", {makeDeferredCType("bad")}), boolT(),
       "not in environment: bad!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = test::runChild([&] { unify(c.t1, c.t2, Subst()); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: " + c.message + "\n");
  }
}

TEST(PrefixTypeVars, PutsTheNameInFrontOfEveryVariable) {
  EXPECT_EQ(showType(prefixTypeVars("v14", fun(var("a"), alg("List", {var("v3")})))),
            "(v14a -> (List v14v3))");
  EXPECT_EQ(typeVarsOf(fun(var("a"), alg("Pair", {var("b"), var("a")}))),
            (std::vector<std::string>{"a", "b", "a"}));
}

TEST(PrefixTypeVars, MakesTheSameVariableAsTheWholeName) {
  // A substitution passes over a term by the filters of the names it binds; a name made by
  // prefixing, by the supply or from its whole text must therefore be found however it was made.
  struct Case {
    std::string prefix, name;
  };
  const Case table[] = {
      {"v14", "a"},  {"v14", "v3"}, {"v1", "4a"},         {"v", "12"}, {"x", "y"},
      {"v12", ""},   {"v0", "b"},   {"v4294967297", "b"}, {"v1a", "b"}, {"", "v7"},
      {"v2", "v5v7"}, {"v99999999999", "v3"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.prefix + " " + c.name);
    const std::string whole = c.prefix + c.name;
    const TypePtr prefixed = fun(intT(), prefixTypeVars(c.prefix, var(c.name)));
    EXPECT_EQ(showType(applySubst(subst({{whole, boolT()}}), prefixed)), "((Int) -> (Bool))");
    const Subst bound = bindTypeVar(c.prefix + c.name, charT(),
                                    subst({{"w", fun(prefixTypeVars(c.prefix, var(c.name)), intT())}}));
    EXPECT_EQ(showType(applySubst(bound, var("w"))), "((Char) -> (Int))");
  }
  for (std::uint64_t k : {1ull, 9ull, 10ull, 4294967296ull, 4294967297ull, ~0ull}) {
    SCOPED_TRACE(k);
    const NameSupply s{k};
    EXPECT_EQ(showType(applySubst(subst({{s.head(), intT()}}), fun(s.headVar(), s.headVar()))),
              "((Int) -> (Int))");
    EXPECT_EQ(showType(applySubst(Subst().insert(s.head(), intT()), s.headVar())), "(Int)");
  }
}

TEST(RenameTypeVars, LettersFollowTheLastOccurrence) {
  EXPECT_EQ(showType(renameTypeVars(fun(var("v3"), fun(var("v2"), var("v3"))))), "(b -> (a -> b))");
  EXPECT_EQ(showType(renameTypeVars(fun(fun(var("v5"), var("v6")),
                                        fun(alg("List", {var("v5")}), alg("List", {var("v6")}))))),
            "((a -> b) -> ((List a) -> (List b)))");
  // Single pass: a variable already called "a" is renamed too, not confused with the new "a".
  EXPECT_EQ(showType(renameTypeVars(fun(var("b"), var("a")))), "(a -> b)");
  // The 27th distinct variable keeps its name.
  TypePtr t = var("v30");
  for (int k = 29; k >= 4; --k)
    t = fun(var("v" + std::to_string(k)), t);
  EXPECT_EQ(showType(renameTypeVars(t)),
            "(a -> (b -> (c -> (d -> (e -> (f -> (g -> (h -> (i -> (j -> (k -> (l -> (m -> (n -> "
            "(o -> (p -> (q -> (r -> (s -> (t -> (u -> (v -> (w -> (x -> (y -> (z -> "
            "v30))))))))))))))))))))))))))");
}

TEST(TypeLimits, ADescentIntoTheSameBindingStops) {
  // x = (y -> x) and w = (z -> w): unifying x's and w's types goes on forever without a bound.
  const Subst s = subst({{"x", fun(var("y"), var("x"))}, {"w", fun(var("z"), var("w"))}});
  const TypeLimits small{1000, 50};
  auto run =
      test::runChild([&] { unify(applySubst(s, var("x")), applySubst(s, var("w")), s, small); });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: type error: unification nested more than 50 levels deep\n");
}

// A type is held as a graph that shares its subterms: binding a variable to a pair of itself
// forty times doubles the tree each time but adds one node, and inference holds it. Printing it
// would write the whole tree, so a finished type with more nodes than the limit is a type error;
// so is a type with more levels, held or not.
TEST(TypeLimits, ATypeThatGrowsTooLargeStops) {
  const TypeLimits limits{1 << 16, 1000};
  auto doubled = [&] {
    TypePtr t = var("x");
    for (int i = 0; i < 40; ++i)
      t = replaceTypeVar("x", alg("Pair", {var("x"), var("x")}), t, limits);
    return t;
  };
  auto held = test::runChild([&] {
    const TypePtr t = doubled();
    std::printf("%zu", t->depth);
  });
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, "41");
  const std::string tooLarge =
      "Error: type error: type too large (more than 65536 nodes or 1000 levels)\n";
  auto printed = test::runChild([&] { renameTypeVars(doubled(), limits); });
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.err, tooLarge);
  auto deep = test::runChild([&] {
    TypePtr t = var("x");
    for (int i = 0; i < 2000; ++i)
      t = replaceTypeVar("x", alg("Pair", {var("x"), alg("Int")}), t, limits);
  });
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(deep.err, tooLarge);
  // A message that would print such a type stops the same way.
  auto message = test::runChild([&] { unify(alg("Int"), doubled(), Subst(), limits); });
  EXPECT_EQ(message.status, 1);
  EXPECT_EQ(message.err, tooLarge);
}

// A rebuild with a memo walks a shared subterm once and keeps it shared in the result; a memo
// made while others are alive (a lookup that carries out pending steps, inside a rebuild) keeps
// its own entries, and the outer memos still find theirs afterwards, whatever the inner ones
// did to the same terms.
TEST(RebuildMemo, KeepsSharingAtEveryLevelOfNesting) {
  TypePtr t = var("x");
  for (int i = 0; i < 30; ++i)
    t = alg("Pair", {t, t}); // 2^31 - 1 nodes as a tree, 31 terms, 30 of them pairs
  auto distinct = [](const TypePtr& root) {
    std::set<const Type*> seen;
    std::vector<const Type*> open{root.get()};
    while (!open.empty()) {
      const Type* u = open.back();
      open.pop_back();
      if (!seen.insert(u).second)
        continue;
      if (const AlgType* a = std::get_if<AlgType>(&u->node))
        for (const TypePtr& q : a->arguments)
          open.push_back(q.get());
    }
    return seen.size();
  };
  auto noCheck = [](const TypePtr& node) { return node; };
  auto rebuildWith = [&](const TypePtr& u, const std::string& name, RebuildMemo& memo) {
    auto replacement = [&](const TypeVar& v, const VarFilter&) -> TypePtr {
      return v.name == "x" ? var(name) : nullptr;
    };
    return rebuildTypeVars(u, typeVarFilter("x"), replacement, noCheck, &memo);
  };
  for (int levels = 1; levels <= 4; ++levels) {
    SCOPED_TRACE(levels);
    std::vector<std::unique_ptr<RebuildMemo>> memos;
    std::vector<TypePtr> first;
    for (int i = 0; i < levels; ++i) {
      memos.push_back(std::make_unique<RebuildMemo>());
      // i other terms first, so that each memo keeps t's subterms in other places
      TypePtr other = var("x");
      for (int k = 0; k < i; ++k)
        other = alg("Pair", {other, intT()});
      rebuildWith(other, "w", *memos.back());
      first.push_back(rebuildWith(t, "y" + std::to_string(i), *memos.back()));
      EXPECT_EQ(distinct(first.back()), 32u); // each x met gets a variable of its own
      EXPECT_EQ(memos.back()->size(), 30u + i);
    }
    for (int i = levels; i-- > 0;) {
      EXPECT_EQ(rebuildWith(t, "z", *memos[i]), first[i]); // every entry found again
      EXPECT_EQ(memos[i]->size(), 30u + i);
      memos.pop_back();
    }
  }
}

} // namespace
} // namespace zelk
