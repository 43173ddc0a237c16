// The index against the compiler's own syntax tree: on programs the parser reads, every name
// the tree holds is an occurrence of the index at the same span, resolved to the declaration
// that the compiler's scoping rules give (pattern variables, then parameters, then globals).
#include "compiler/lsp/index.h"
#include "compiler/passes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zelk::lsp {
namespace {

using Declarations = std::map<std::uint32_t, std::optional<std::uint32_t>>; // use -> declaration

// Resolves names independently of the index, by walking the tree. The map it builds goes from the
// byte offset of a name in a function definition to the offset of its declaration; a declaring
// name maps to itself, and an undefined one to an empty value. The source is held as a view, so
// the string must outlive the object.
class TreeScopes {
public:
  TreeScopes(std::string_view source, const Program& program) : source_(source) {
    // emplace keeps the first entry, so the first definition of a repeated name counts, and a
    // function comes before a C function of the same name.
    for (const FunDef& f : program.functions) globals_.emplace(f.name, f.nameSpan.begin);
    for (const CFunDef& c : program.cfunctions) globals_.emplace(c.name, c.nameSpan.begin);
    for (const DataTypeDef& d : program.dataTypes)
      for (const DataTypeAlt& a : d.alternatives) constructors_.emplace(a.name, a.nameSpan.begin);
    for (const FunDef& f : program.functions) {
      uses_[f.nameSpan.begin] = f.nameSpan.begin;
      // The scope starts afresh for each function, with its parameters at the bottom of the stack.
      std::vector<std::pair<std::string, std::uint32_t>> scope;
      for (std::size_t k = 0; k < f.parameters.size(); ++k) {
        uses_[f.parameterSpans[k].begin] = f.parameterSpans[k].begin;
        scope.emplace_back(f.parameters[k], f.parameterSpans[k].begin);
      }
      walk(*f.body, scope);
    }
  }
  const Declarations& uses() const { return uses_; }

private:
  std::string_view source_;
  std::map<std::string, std::uint32_t> globals_, constructors_;
  Declarations uses_;

  std::optional<std::uint32_t> lookup(const std::map<std::string, std::uint32_t>& table,
                                      const std::string& name) const {
    auto it = table.find(name);
    return it == table.end() ? std::nullopt : std::optional(it->second);
  }

  void walk(const Expr& e, std::vector<std::pair<std::string, std::uint32_t>>& scope) {
    std::visit(
        Overloaded{
            [&](const VarExpr& v) {
              std::optional<std::uint32_t> declaration;
              // Searching from the back finds the innermost binding first; globals are tried only
              // when no local name matches.
              for (auto it = scope.rbegin(); it != scope.rend() && !declaration; ++it)
                if (it->first == v.name) declaration = it->second;
              if (!declaration) declaration = lookup(globals_, v.name);
              // Recorded even when nothing was found, so the index must leave the same name
              // unresolved.
              uses_[e.span.begin] = declaration;
            },
            [&](const ConstructorCall& c) {
              // Literals build Cons and Nil calls that the text does not name.
              if (source_.substr(e.span.begin, c.name.size()) == c.name)
                uses_[e.span.begin] = lookup(constructors_, c.name);
              // The arguments are walked in either case, since the elements of a literal can hold
              // names of their own.
              for (const ExprPtr& a : c.arguments) walk(*a, scope);
            },
            [&](const NumExpr&) {}, [&](const CharExpr&) {},
            [&](const AppExpr& a) {
              walk(*a.function, scope);
              walk(*a.argument, scope);
            },
            [&](const CaseExpr& c) {
              walk(*c.scrutinee, scope);
              for (const CaseAlt& alt : c.alternatives) {
                uses_[alt.constructorSpan.begin] = lookup(constructors_, alt.constructor);
                // The variables are visible in this alternative's body only. In `f a u = case a of
                // P u -> ...; Q -> u` the mark is 2, the pattern's u makes the scope 3 long, and
                // cutting it back to 2 lets the last u find the parameter.
                const std::size_t mark = scope.size();
                for (std::size_t k = 0; k < alt.variables.size(); ++k) {
                  uses_[alt.variableSpans[k].begin] = alt.variableSpans[k].begin;
                  scope.emplace_back(alt.variables[k], alt.variableSpans[k].begin);
                }
                walk(*alt.body, scope);
                scope.resize(mark);
              }
            },
            [&](const OpExpr& o) {
              walk(*o.left, scope);
              walk(*o.right, scope);
            },
        },
        e.node);
  }
};

// A failed ASSERT leaves this helper only, so the caller goes on with its next program.
void expectIndexAgrees(const std::string& name, const std::string& source) {
  Result<std::vector<Definition>> parsed = parseSource(source);
  ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.failure().message;
  Result<Program> program = groupProgram(std::move(parsed).value());
  ASSERT_TRUE(program.ok()) << name;
  const TreeScopes tree(source, program.value());
  const SourceIndex index = indexSource(source);
  // The index's occurrences in function definitions, by the offset of their names.
  Declarations found;
  for (const Occurrence& o : index.occurrences) {
    const std::size_t begin = index.tokens[o.token].begin;
    // The tree walk records function definitions alone, so occurrences in data and C function
    // declarations are left out here as well.
    const auto definition = index.definitionAt(begin);
    if (!definition || index.definitions[*definition].kind != SymbolKind::function) continue;
    found[static_cast<std::uint32_t>(begin)] =
        o.symbol ? std::optional(static_cast<std::uint32_t>(index.symbols[*o.symbol].begin))
                 : std::nullopt;
  }
  // Keeps the comparison below from passing on nearly empty maps.
  EXPECT_GT(tree.uses().size(), 3u) << name;
  // Map equality fails on a name missing from either side as well as on a different declaration.
  EXPECT_EQ(found, tree.uses()) << name;
  for (const FunDef& f : program.value().functions)
    ASSERT_TRUE(index.globals.count(f.name)) << name << ": " << f.name;
}

TEST(SourceIndex, AgreesWithTheCompilersTreeOnTheExamples) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZELK_SOURCE_DIR "/examples")) {
    if (entry.path().extension() != ".zelk") continue;
    // Binary mode keeps line ends unconverted, so that spans refer to the file's own bytes.
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    expectIndexAgrees(entry.path().filename().string(), text.str());
    ++seen;
  }
  // Without this the test would pass on a directory that holds no examples.
  EXPECT_GE(seen, 5);
}

TEST(SourceIndex, AgreesWithTheCompilersTreeOnScopingCorners) {
  const char* const programs[] = {
      // Shadowing in nested alternatives, a parenthesised case, names used before definition.
      "data P a = P a | Q;\n"
      "f a u = case a of P u -> (case u of P v -> u; Q -> v); Q -> u;\n"
      "g x = case x of P x -> case x of P y -> x; Q -> g x;\n"
      "main = f (P 1) (g Q)",
      // Comments, literals with dashes inside, C functions, parameters named like globals.
      "cfunction twice :: (int) -> int;\n"
      "h twice = twice + 1; -- twice is the parameter here\n"
      "s = \"a -- b\nc\";\nmain = h (twice 2)",
      // Lists, tuples and operators of every kind.
      "data List a = Nil | Cons a (List a);\ndata Pair a b = Pair a b;\n"
      "data Bool = True | False;\n"
      "k x y = (x, [y, x + y * 2]);\nmain = case k 1 2 of Pair a b -> a <= 3",
  };
  int n = 0;
  // The number in the label tells which program failed, counted from 0.
  for (const char* program : programs) expectIndexAgrees("corner " + std::to_string(n++), program);
}

} // namespace
} // namespace zelk::lsp
