// withPrelude: which prelude definitions a program uses, found over the syntax trees of both, and
// the program text with them added; locate: the way back from a place in that text.
#include "compiler/prelude/prelude.h"

#include "compiler/frontend/grammar.h"
#include "compiler/passes.h"
#include "compiler/prelude/prelude_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace zelk::prelude {
namespace {

// Merges used definitions into a program by collecting names from syntax trees, resolving them to
// prelude indices and copying the matching source slices. Each definition is reduced to the names
// it uses and the names it defines; definitionsUsed joins the two sides and follows the uses
// onward. extend then appends the chosen slices behind a marker line, and can also append copies
// of their syntax trees with spans moved to the new place. withPrelude and addPrelude both go
// through extend. locate and addedNames work from the merged text alone, so they depend on exactly
// the marker and separators that extend writes.
enum class Kind { value, constructor, type };

// A name together with its kind, ordered by kind and then by name so it can be a set element or
// map key. The kind keeps namespaces apart: a type Pair and a constructor Pair are two different
// uses.
struct Use {
  Kind kind;
  std::string name;
  friend bool operator<(const Use& a, const Use& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.name < b.name;
  }
};

// The names bound around an expression: the function's parameters, then each enclosing
// alternative's pattern variables.
struct Scope {
  // Points into the syntax tree instead of copying the names, so the tree has to outlive the
  // scope.
  const std::vector<std::string>* names;
  // Shared, because several pending work items can hold the same enclosing scope, and it must last
  // until the last of them is handled.
  std::shared_ptr<const Scope> outer;
  bool binds(const std::string& name) const {
    for (const Scope* s = this; s; s = s->outer.get())
      for (const std::string& n : *s->names)
        if (n == name) return true;
    return false;
  }
};

bool isComparison(const std::string& op) {
  return op == "=" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// Walks the body with a work list, not recursion: a long list literal nests deeply.
void usesOfFunction(const FunDef& f, std::set<Use>& uses) {
  auto parameters = std::make_shared<const Scope>(Scope{&f.parameters, nullptr});
  std::vector<std::pair<const Expr*, std::shared_ptr<const Scope>>> work{{f.body.get(), parameters}};
  while (!work.empty()) {
    // Named, not a structured binding: the lambdas below capture them.
    const Expr* e = work.back().first;
    // Copied before pop_back, which destroys the entry and with it possibly the last owner of the
    // scope.
    const std::shared_ptr<const Scope> scope = work.back().second;
    work.pop_back();
    if (!e) continue;
    std::visit(Overloaded{
                   [&](const VarExpr& v) {
                     // Recorded even if a parameter has this name, as the scope is not asked here;
                     // at worst a list type is added that the program did not need.
                     if (v.name == "getProgArgs") uses.insert({Kind::type, "List"});
                     if (!scope->binds(v.name)) uses.insert({Kind::value, v.name});
                   },
                   [&](const ConstructorCall& c) {
                     uses.insert({Kind::constructor, c.name});
                     for (const ExprPtr& a : c.arguments) work.push_back({a.get(), scope});
                   },
                   [&](const NumExpr&) {},
                   [&](const CharExpr&) {},
                   [&](const AppExpr& a) {
                     work.push_back({a.function.get(), scope});
                     work.push_back({a.argument.get(), scope});
                   },
                   [&](const CaseExpr& c) {
                     // The scrutinee is walked in the outer scope, since the pattern variables are
                     // bound only inside their own alternative's body.
                     work.push_back({c.scrutinee.get(), scope});
                     for (const CaseAlt& alt : c.alternatives) {
                       // Matching on a constructor needs its data type just as building one does,
                       // even if the function builds no such value.
                       uses.insert({Kind::constructor, alt.constructor});
                       work.push_back({alt.body.get(),
                                       std::make_shared<const Scope>(Scope{&alt.variables, scope})});
                     }
                   },
                   [&](const OpExpr& o) {
                     // True stands in for the whole data type: looking it up leads to the
                     // definition that has it as a constructor. Arithmetic operators add no use of
                     // their own.
                     if (isComparison(o.op)) uses.insert({Kind::constructor, "True"});
                     work.push_back({o.left.get(), scope});
                     work.push_back({o.right.get(), scope});
                   },
               },
               e->node);
  }
}

void usesOfType(const TypeExpr& t, std::set<Use>& uses) {
  std::visit(Overloaded{
                 [&](const TypeVarName&) {},
                 [&](const TypeApplication& a) {
                   // The name is recorded whether or not the prelude has such a type;
                   // definitionsUsed skips names without a provider.
                   uses.insert({Kind::type, a.name});
                   for (const TypeExprPtr& arg : a.arguments) usesOfType(*arg, uses);
                 },
                 [&](const TypeArrow& a) {
                   usesOfType(*a.argument, uses);
                   usesOfType(*a.result, uses);
                 },
             },
             t.node);
}

std::set<Use> usesOf(const Definition& d) {
  // Stays empty for definitions that are neither functions nor data types, so the search ends at a
  // C function.
  std::set<Use> uses;
  if (const auto* f = std::get_if<FunDef>(&d)) usesOfFunction(*f, uses);
  if (const auto* t = std::get_if<DataTypeDef>(&d))
    for (const DataTypeAlt& alt : t->alternatives)
      for (const TypeExprPtr& field : alt.fieldTypes) usesOfType(*field, uses);
  return uses;
}

// What a definition defines.
std::vector<Use> definedBy(const Definition& d) {
  std::vector<Use> names;
  if (const auto* f = std::get_if<FunDef>(&d)) names.push_back({Kind::value, f->name});
  if (const auto* c = std::get_if<CFunDef>(&d)) names.push_back({Kind::value, c->name});
  if (const auto* t = std::get_if<DataTypeDef>(&d)) {
    // A data type answers for its own name and each constructor. For a type Bool with False and
    // True that is three entries, and all three lead to the same definition.
    names.push_back({Kind::type, t->name});
    for (const DataTypeAlt& alt : t->alternatives) names.push_back({Kind::constructor, alt.name});
  }
  return names;
}

Span spanOf(const Definition& d) {
  return std::visit([](const auto& def) { return def.span; }, d);
}

} // namespace

std::string_view preludeText() {
  // Without the newline at the end of the file: a program ends right after its last definition.
  std::string_view text = embeddedPrelude;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

std::string preludePath(const std::string& self) {
  // Works on the path text alone, without touching the file system: /opt/z/bin/zelk gives
  // /opt/z/share/zelk/prelude.zelk. A self without a directory gives a path relative to the
  // working directory.
  return (std::filesystem::path(self).parent_path() / ".." / "share" / "zelk" / "prelude.zelk")
      .lexically_normal()
      .string();
}

std::string preludeDisplayName(const std::string& self) {
  const std::string path = preludePath(self);
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? path : "prelude.zelk";
}

std::string installedPreludeName() {
  char self[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length. On
  // failure, for instance where /proc is not mounted, the plain file name is used.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "prelude.zelk";
  return preludeDisplayName(std::string(self, static_cast<std::size_t>(n)));
}

std::vector<std::size_t> definitionsUsed(const std::vector<Definition>& program,
                                         const std::vector<Definition>& prelude) {
  std::set<Use> own;
  for (const Definition& d : program)
    for (const Use& u : definedBy(d)) own.insert(u);
  // Maps each name to the index of the prelude definition that supplies it. A name defined by the
  // program has no entry, so a use of it, also from inside a prelude function, ends the search
  // there.
  std::map<Use, std::size_t> provider;
  for (std::size_t k = 0; k < prelude.size(); ++k) {
    const std::vector<Use> names = definedBy(prelude[k]);
    bool clashes = false;
    for (const Use& u : names) clashes = clashes || own.count(u) > 0;
    if (clashes) continue; // the program's own definition wins (a data type: any of its names)
    // emplace keeps an existing entry, so if two prelude definitions define the same name, the
    // first one supplies it.
    for (const Use& u : names) provider.emplace(u, k);
  }
  // Depth first from the program's uses; a definition is listed after what it uses.
  std::vector<bool> seen(prelude.size(), false);
  std::vector<std::size_t> order;
  struct Frame {
    std::size_t definition;
    std::vector<Use> uses;
    std::size_t next = 0;
  };
  // An explicit stack takes the place of recursion. Each frame remembers how far it has come
  // through its uses, and is listed only when they are exhausted.
  std::vector<Frame> stack;
  auto visit = [&](const std::set<Use>& uses) {
    for (const Use& u : uses) {
      auto found = provider.find(u);
      if (found == provider.end() || seen[found->second]) continue;
      // Marked on entry, not on completion: a recursive function finds itself already seen, and a
      // cycle of functions ends instead of being pushed forever. Within such a cycle, one function
      // is necessarily listed before another that it uses.
      seen[found->second] = true;
      const std::set<Use> inner = usesOf(prelude[found->second]);
      stack.push_back(Frame{found->second, std::vector<Use>(inner.begin(), inner.end())});
      while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.uses.size()) {
          // If a uses b and b uses nothing, a is pushed, then b; b is finished first, so the order
          // is b, a.
          order.push_back(top.definition);
          stack.pop_back();
          continue;
        }
        // The position is advanced before anything is pushed, because push_back may move the
        // frames and leave top dangling. top is fetched anew on each round.
        auto callee = provider.find(top.uses[top.next++]);
        if (callee == provider.end() || seen[callee->second]) continue;
        seen[callee->second] = true;
        const std::set<Use> more = usesOf(prelude[callee->second]);
        stack.push_back(Frame{callee->second, std::vector<Use>(more.begin(), more.end())});
      }
    }
  };
  // seen and order are shared by these calls, so a prelude definition needed by several program
  // definitions is listed once.
  for (const Definition& d : program) visit(usesOf(d));
  // Data types and C functions first, in the prelude's order; then the functions.
  std::vector<std::size_t> result;
  // Taken by index, not from order, since order has data types mixed in among the functions that
  // led to them.
  for (std::size_t k = 0; k < prelude.size(); ++k)
    if (seen[k] && !std::holds_alternative<FunDef>(prelude[k])) result.push_back(k);
  for (std::size_t k : order)
    if (std::holds_alternative<FunDef>(prelude[k])) result.push_back(k);
  return result;
}

namespace {

// The definitions of a prelude text, read with the grammar alone: reading the prelude is no
// pass over the program. A text that does not read gives none.
std::vector<Definition> readPrelude(std::string_view prelude) {
  ProgramResult parsed = parseProgram(prelude);
  // Leftover text counts as failure too, so a prelude with an error near its end gives no
  // definitions at all rather than the part before it.
  if (!parsed.ok || !parsed.rest.empty()) return {};
  return std::move(parsed.definitions);
}

Span shifted(Span span, std::int64_t by) {
  // The sum is made in 64 signed bits because by is negative when a definition moves towards the
  // front: a begin of 900 with by -700 becomes 200.
  return Span{static_cast<std::uint32_t>(span.begin + by), static_cast<std::uint32_t>(span.end + by)};
}

ExprPtr shiftedExpr(const ExprPtr& e, std::int64_t by);

std::vector<ExprPtr> shiftedAll(const std::vector<ExprPtr>& es, std::int64_t by) {
  std::vector<ExprPtr> result;
  for (const ExprPtr& e : es) result.push_back(shiftedExpr(e, by));
  return result;
}

// A prelude definition's expression with its spans moved by `by` (prelude expressions are
// shallow: plain recursion).
ExprPtr shiftedExpr(const ExprPtr& e, std::int64_t by) {
  // Builds new nodes instead of changing the old ones, as the shipped prelude's trees are kept for
  // the whole process and serve later calls. A null expression stays null.
  if (!e) return e;
  const Span span = shifted(e->span, by);
  return std::visit(
      Overloaded{
          [&](const ConstructorCall& c) {
            return makeExpr(ConstructorCall{c.name, shiftedAll(c.arguments, by)}, span);
          },
          [&](const AppExpr& a) {
            return makeExpr(AppExpr{shiftedExpr(a.function, by), shiftedExpr(a.argument, by)}, span);
          },
          [&](const CaseExpr& c) {
            std::vector<CaseAlt> alternatives;
            for (const CaseAlt& alt : c.alternatives) {
              CaseAlt moved = alt;
              moved.body = shiftedExpr(alt.body, by);
              moved.span = shifted(alt.span, by);
              moved.constructorSpan = shifted(alt.constructorSpan, by);
              // Every span an alternative carries must move by the same amount, or a message about
              // a pattern variable would point to a different place than one about its body.
              for (Span& v : moved.variableSpans) v = shifted(v, by);
              alternatives.push_back(std::move(moved));
            }
            return makeExpr(CaseExpr{shiftedExpr(c.scrutinee, by), std::move(alternatives)}, span);
          },
          [&](const OpExpr& o) {
            return makeExpr(OpExpr{shiftedExpr(o.left, by), o.op, shiftedExpr(o.right, by)}, span);
          },
          [&](const auto& leaf) { return makeExpr(leaf, span); },
      },
      e->node);
}

TypeExprPtr shiftedType(const TypeExprPtr& t, std::int64_t by) {
  // Unlike shiftedExpr, this does not accept a null type.
  const Span span = shifted(t->span, by);
  return std::visit(Overloaded{
                        [&](const TypeApplication& a) {
                          std::vector<TypeExprPtr> arguments;
                          for (const TypeExprPtr& arg : a.arguments)
                            arguments.push_back(shiftedType(arg, by));
                          return makeTypeExpr(TypeApplication{a.name, std::move(arguments)}, span);
                        },
                        [&](const TypeArrow& a) {
                          return makeTypeExpr(
                              TypeArrow{shiftedType(a.argument, by), shiftedType(a.result, by)},
                              span);
                        },
                        [&](const TypeVarName& v) { return makeTypeExpr(v, span); },
                    },
                    t->node);
}

Definition shiftedDefinition(const Definition& d, std::int64_t by) {
  return std::visit(Overloaded{
                        [&](const FunDef& f) -> Definition {
                          FunDef moved = f;
                          moved.body = shiftedExpr(f.body, by);
                          moved.span = shifted(f.span, by);
                          moved.nameSpan = shifted(f.nameSpan, by);
                          for (Span& p : moved.parameterSpans) p = shifted(p, by);
                          return moved;
                        },
                        [&](const CFunDef& c) -> Definition {
                          CFunDef moved = c;
                          moved.span = shifted(c.span, by);
                          moved.nameSpan = shifted(c.nameSpan, by);
                          return moved;
                        },
                        [&](const DataTypeDef& t) -> Definition {
                          DataTypeDef moved = t;
                          moved.span = shifted(t.span, by);
                          moved.nameSpan = shifted(t.nameSpan, by);
                          for (DataTypeAlt& alt : moved.alternatives) {
                            alt.span = shifted(alt.span, by);
                            alt.nameSpan = shifted(alt.nameSpan, by);
                            for (TypeExprPtr& field : alt.fieldTypes) field = shiftedType(field, by);
                          }
                          return moved;
                        },
                        [&](const ConstrDef& c) -> Definition { return c; },
                    },
                    d);
}

// Adds the used definitions of prelude (read as preludeDefinitions) behind source, and to
// definitions when given (program may be *definitions: it is read before anything is added).
void extend(std::string& source, const std::vector<Definition>& program, std::string_view prelude,
            const std::vector<Definition>& preludeDefinitions, std::vector<Definition>* definitions) {
  // Both sides must fit together: preludeDefinitions has to be read from exactly this prelude
  // text, since their spans are used below to cut slices out of it.
  const std::vector<std::size_t> used = definitionsUsed(program, preludeDefinitions);
  // Without additions no marker is written, so the source stays byte for byte the same and
  // addedPieces finds nothing in it.
  if (used.empty()) return;
  source += marker;
  for (std::size_t k = 0; k < used.size(); ++k) {
    const Definition& d = preludeDefinitions[used[k]];
    const Span span = spanOf(d);
    source += k == 0 ? ";\n" : "\n;\n";
    // Measured after the separator is added and before the definition is, when the size of source
    // is the offset where the definition will start. With a size of 500 and a begin of 120, by is
    // 380, and a name at 125 moves to 505.
    const std::int64_t by = static_cast<std::int64_t>(source.size()) - span.begin;
    source += prelude.substr(span.begin, span.end - span.begin);
    if (definitions) definitions->push_back(shiftedDefinition(d, by));
  }
}

} // namespace

std::string withPrelude(std::string_view source, std::string_view prelude) {
  auto program = parseSource(source);
  std::string text(source);
  // Parses the given prelude on each call, whereas addPrelude reuses the one held by
  // shippedPrelude. A null last argument means that only text is wanted.
  if (program.ok()) extend(text, program.value(), prelude, readPrelude(prelude), nullptr);
  return text;
}

namespace {

// The prelude's definitions, read once per process.
const std::vector<Definition>& shippedPrelude() {
  static const std::vector<Definition> prelude = readPrelude(preludeText());
  return prelude;
}

} // namespace

void addPrelude(std::string& source, std::vector<Definition>& definitions) {
  // The new spans count from the start of source, so source must be the very text that the spans
  // in definitions already refer to.
  extend(source, definitions, preludeText(), shippedPrelude(), &definitions);
}

const std::vector<std::string>& functionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> functions;
    for (const Definition& d : shippedPrelude())
      if (const auto* f = std::get_if<FunDef>(&d)) functions.push_back(f->name);
    // definesFunction relies on this order for its binary search.
    std::sort(functions.begin(), functions.end());
    return functions;
  }();
  return names;
}

bool definesFunction(std::string_view name) {
  const std::vector<std::string>& names = functionNames();
  return std::binary_search(names.begin(), names.end(), name);
}

namespace {

// The added definitions of a merged text: each one's offset in it and its text.
std::vector<std::pair<std::size_t, std::string_view>> addedPieces(std::string_view merged) {
  std::vector<std::pair<std::size_t, std::string_view>> pieces;
  // The last marker counts, because the added part stands at the end of the text. The views
  // returned point into merged, which must outlive them.
  std::size_t at = merged.rfind(marker);
  if (at == std::string_view::npos) return pieces;
  at += marker.size() + 2; // the marker, then ";\n"
  while (at <= merged.size()) {
    std::size_t end = merged.find("\n;\n", at);
    if (end == std::string_view::npos) end = merged.size();
    pieces.emplace_back(at, merged.substr(at, end - at));
    // Steps over the three characters of the separator. After the last piece this lands beyond the
    // end of the text and stops the loop.
    at = end + 3;
  }
  return pieces;
}

} // namespace

Place locate(std::string_view merged, std::string_view prelude, Span span) {
  for (const auto& [offset, piece] : addedPieces(merged)) {
    // The position right behind a piece still belongs to it, so an error at its end is placed too.
    // A piece of 20 characters at 600 takes 600 to 620, and the next one starts no earlier than
    // 623.
    if (span.begin < offset || span.begin > offset + piece.size()) continue;
    const std::size_t found = prelude.find(piece);
    if (found == std::string_view::npos) break;
    // Unsigned arithmetic may wrap here and wraps back when added: for a piece at 600 found at 100
    // in the prelude, the shift is 500 below zero modulo 2^32, and 610 becomes 110.
    const std::uint32_t shift = static_cast<std::uint32_t>(found) - static_cast<std::uint32_t>(offset);
    // Cut at the end of the piece, because what follows it in the merged text is not what follows
    // it in the prelude.
    const std::uint32_t end = std::min<std::uint32_t>(span.end, static_cast<std::uint32_t>(offset + piece.size()));
    return Place{true, Span{span.begin + shift, end + shift}};
  }
  return Place{false, span};
}

std::vector<std::string> addedNames(std::string_view merged) {
  std::vector<std::string> names;
  for (const auto& piece : addedPieces(merged)) {
    std::string_view text = piece.second;
    for (std::string_view keyword : {std::string_view("data "), std::string_view("cfunction ")})
      if (text.substr(0, keyword.size()) == keyword) text.remove_prefix(keyword.size());
    // What is left after a keyword is removed starts with the name, and a function has no keyword
    // to remove. The name ends at the first character that is neither letter nor digit.
    std::size_t end = 0;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    names.emplace_back(text.substr(0, end));
  }
  return names;
}

} // namespace zelk::prelude
