// Substitutions built by long random series of bindings, compositions and lookups, against the
// plain lists: every binding (with the replacements still pending or carried out), every applied
// type and every stop at a limit must agree. Old versions are extended again, since a
// substitution is a value that may have several futures.
#include "compiler/types/unify.h"
#include "tests/support/subprocess.h"
#include "tests/types/plain_inference.h"
#include "tests/types/program_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace zelk {
namespace {

std::string show(const TypePtr& t) {
  return plain::plainShowType(t);
}

// The bindings that a lookup finds, in order of names, after the nodes of their types (the
// figure that bounds the depth of unification).
std::string showPlain(const plain::Pairs& s) {
  std::vector<std::pair<std::string, std::string>> found;
  std::size_t nodes = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool shadowed = false;
    for (std::size_t j = 0; j < i && !shadowed; ++j)
      shadowed = s[j].first == s[i].first;
    if (!shadowed) {
      found.emplace_back(s[i].first, show(s[i].second));
      nodes += s[i].second->size;
    }
  }
  std::sort(found.begin(), found.end());
  std::string out = std::to_string(nodes) + " nodes: ";
  for (const auto& [name, type] : found)
    out += name + "=" + type + " ";
  return out;
}

std::string showSubst(const Subst& s) {
  std::string out = std::to_string(s.typeNodes()) + " nodes: ";
  for (const auto& [name, type] : s.pairs())
    out += name + "=" + show(type) + " ";
  return out;
}

class Series {
  std::mt19937 random_;
  int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

public:
  explicit Series(unsigned seed) : random_(seed) {}

  // Mostly single nodes, sometimes a larger type: replacements by either are kept pending.
  TypePtr type(int depth) {
    const int kind = depth <= 0 ? below(3) : below(6);
    if (kind == 0 || kind == 3)
      return makeTypeVar("x" + std::to_string(below(8)));
    if (kind == 1)
      return makeAlgType(below(2) ? "Int" : "Char");
    if (kind == 2)
      return makeAlgType("Bool");
    if (kind == 4)
      return makeFunType(type(depth - 1), type(depth - 1));
    return makeAlgType("Pair", {type(depth - 1), type(depth - 1)});
  }

  // A series of operations on a pool of versions; the outcome as text, of the compiler's
  // substitutions or of the plain lists. The random choices do not depend on the outcomes.
  std::string run(const TypeLimits& limits, bool fast) {
    std::string out;
    std::vector<std::pair<Subst, plain::Pairs>> pool{{Subst(), {}}};
    const int steps = 60 + below(100);
    for (int i = 0; i < steps; ++i) {
      // Usually the newest version, sometimes an older one again.
      const std::size_t from = below(4) ? pool.size() - 1 : static_cast<std::size_t>(below(
                                                                static_cast<int>(pool.size())));
      const auto [s, p] = pool[from];
      const int op = below(10);
      if (op < 6) {
        const std::string x = "x" + std::to_string(below(8));
        const TypePtr u = type(below(3));
        if (fast)
          pool.emplace_back(bindTypeVar(x, u, s, limits), plain::Pairs{});
        else
          pool.emplace_back(Subst(), plain::bindTypeVar(x, u, p, limits));
      } else if (op < 8) {
        const std::size_t other = static_cast<std::size_t>(below(static_cast<int>(pool.size())));
        const auto& [s2, p2] = pool[other];
        const bool sFirst = below(2);
        if (fast)
          pool.emplace_back(sFirst ? composeSubst(s, s2, limits) : composeSubst(s2, s, limits),
                            plain::Pairs{});
        else
          pool.emplace_back(Subst(), sFirst ? plain::composeSubst(p, p2, limits)
                                            : plain::composeSubst(p2, p, limits));
      } else {
        const TypePtr t = type(3);
        out += show(fast ? applySubst(s, t, limits) : plain::applySubst(p, t, limits)) + "\n";
      }
      out += (fast ? showSubst(pool.back().first) : showPlain(pool.back().second)) + "\n";
    }
    return out;
  }
};

TEST(SubstEquivalence, RandomSeriesMatchThePlainLists) {
  const int series = test::sanitizerBuild ? 100 : 400;
  int failures = 0;
  for (int i = 0; i < series && failures < 3; ++i) {
    SCOPED_TRACE("series " + std::to_string(i));
    // Every third series with small limits, so that stops at a limit are compared too.
    const TypeLimits limits = i % 3 == 0 ? TypeLimits{40, 8} : defaultTypeLimits;
    std::string slow, expectedError;
    try {
      slow = Series(1000 + i).run(limits, false);
    } catch (const plain::PlainError& e) {
      expectedError = e.what();
    }
    const test::Outcome run = test::runChild([&] {
      const std::string fast = Series(1000 + i).run(limits, true);
      std::fputs(fast.c_str(), stdout);
    });
    if (expectedError.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, slow);
      failures += run.out != slow;
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Error: " + expectedError + "\n");
      failures += run.err != "Error: " + expectedError + "\n";
    }
  }
}

} // namespace
} // namespace zelk

namespace zelk {
namespace {

// A run of fresh names built as one tree must be the tree that binding them one by one makes:
// the same bindings in the order of their names (a number's longer extensions sort before it,
// "v12a" before "v1a"), each found, and further bindings in their places.
TEST(SubstNumberedNames, MatchTheBindingsMadeOneByOne) {
  struct Range {
    std::uint64_t first, last;
    std::string suffix;
  };
  const Range table[] = {{1, 1, "a"},          {1, 9, "a"},      {8, 12, "a"},
                         {1, 250, "ab"},       {95, 1005, "z"},  {999, 1001, "a"},
                         {4294967290, 4294967300, "q"}, {70, 69, "a"}};
  const TypePtr c = makeAlgType("Char");
  for (const Range& r : table) {
    SCOPED_TRACE(std::to_string(r.first) + ".." + std::to_string(r.last) + r.suffix);
    std::vector<std::pair<std::string, TypePtr>> pairs;
    for (std::uint64_t n = r.first; n <= r.last; ++n)
      pairs.emplace_back("v" + std::to_string(n) + r.suffix, c);
    Subst built = Subst::numberedNames(r.first, r.last, r.suffix, c);
    const Subst expected = Subst::fromPairs(pairs);
    EXPECT_EQ(showSubst(built), showSubst(expected));
    for (const auto& [name, type] : pairs)
      EXPECT_EQ(built.find(name), c) << name;
    EXPECT_EQ(built.find("v0" + r.suffix), nullptr);
    const TypePtr i = makeAlgType("Int");
    for (const char* name : {"v1", "v5a", "v100a", "w", "v4294967295q"}) {
      built = std::move(built).insert(name, i);
      pairs.emplace_back(name, i);
    }
    std::reverse(pairs.begin(), pairs.end()); // the newer binding of a name first
    EXPECT_EQ(showSubst(built), showSubst(Subst::fromPairs(pairs)));
  }
}

} // namespace
} // namespace zelk
