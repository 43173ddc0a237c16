// The readable printer of types.
#include "compiler/types/type_text.h"

#include <limits>

namespace zelk {
namespace {

// A readable type's limits.
constexpr std::size_t readableLength = 200;
constexpr int readableDepth = 40;

// Once cut is set, each pending call returns without adding separators or closing parentheses, so
// the text ends right at "...".
struct Printer {
  TypeNamer& namer;
  std::size_t longest;
  int deepest;
  std::string out;
  bool cut = false; // the text reached its limit and ends in "..."

  // context: 0 anywhere, 1 an arrow's argument, 2 a type constructor's argument.
  void print(const Type& t, int context, int depth) {
    if (cut)
      return;
    // Length is tested only before a node is printed, so a long name can carry the text past the
    // limit.
    if (out.size() > longest || depth > deepest) {
      out += "...";
      cut = true;
      return;
    }
    if (const auto* v = std::get_if<TypeVar>(&t.node)) {
      out += namer.nameOf(v->name);
    } else if (const auto* f = std::get_if<FunType>(&t.node)) {
      // The result is printed with context 0, so a -> (b -> c) reads a -> b -> c, while (a -> b)
      // -> c keeps its parentheses.
      if (context > 0)
        out += '(';
      print(*f->argument, 1, depth + 1);
      if (!cut)
        out += " -> ";
      print(*f->result, 0, depth + 1);
      if (context > 0 && !cut)
        out += ')';
    } else {
      const auto& a = std::get<AlgType>(t.node);
      if (auto cName = deferredCTypeName(a)) {
        out += *cName;
        return;
      }
      // A type without arguments needs no parentheses: List Int inside List gives List (List Int).
      const bool parens = context == 2 && !a.arguments.empty();
      if (parens)
        out += '(';
      out += a.name;
      for (const TypePtr& argument : a.arguments) {
        if (cut)
          break;
        out += ' ';
        print(*argument, 2, depth + 1);
      }
      if (parens && !cut)
        out += ')';
    }
  }
};

// a, b, ..., z, then a1, b1, ...
std::string readableName(std::size_t k) {
  // For k = 27, 27 % 26 = 1 gives b and 27 / 26 = 1 gives the suffix, so b1.
  std::string name(1, static_cast<char>('a' + k % 26));
  if (k >= 26)
    name += std::to_string(k / 26);
  return name;
}

} // namespace

const std::string& TypeNamer::nameOf(const std::string& variable) {
  auto it = names_.find(variable);
  // The size is read before the insertion, so the first variable gets index 0, a.
  if (it == names_.end())
    it = names_.emplace(variable, readableName(names_.size())).first;
  return it->second;
}

std::string printReadableType(const Type& t, TypeNamer& namer) {
  Printer printer{namer, readableLength, readableDepth, {}};
  printer.print(t, 0, 0);
  return printer.out;
}

std::string printWholeType(const Type& t, TypeNamer& namer) {
  // Neither comparison can exceed its type's maximum, so this text is never cut.
  Printer printer{namer, std::numeric_limits<std::size_t>::max(), std::numeric_limits<int>::max(),
                  {}};
  printer.print(t, 0, 0);
  return printer.out;
}

std::string printWholeType(const Type& t) {
  TypeNamer namer;
  return printWholeType(t, namer);
}

std::string printReadableType(const Type& t) {
  // A fresh namer restarts at a, so letters from separate calls are unrelated.
  TypeNamer namer;
  return printReadableType(t, namer);
}

} // namespace zelk
