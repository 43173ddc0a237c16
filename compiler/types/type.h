// Type terms: variables, functions of one argument and named algebraic types. Immutable and
// shared: a term is built complete and never changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelk {

struct Type;
using TypePtr = std::shared_ptr<const Type>;

struct TypeVar {
  std::string name;
};
struct FunType {
  TypePtr argument, result;
};
struct AlgType {
  std::string name;
  std::vector<TypePtr> arguments;
};

// What a term or a set of terms may mention, cheap to test: the union of the mask bits of its
// variables' names and the range of their numbers. Two sets whose masks miss each other or whose
// ranges do not overlap have no variable in common; a substitution passes over a term that it
// cannot change without walking it.
//
// A name's number and bit follow from its text alone, so equal names always get the same filter
// and nothing has to remember the names made so far. The number is the decimal number after a
// leading "v" ("v14" and the names made from it, "v14a" and "v14v3", get 14), and 0 for any other
// name; the bit mixes the number with the rest of the text. Inference takes its fresh names in
// order and puts them in front of the variables of stored types, so the variables of a term
// built in one go mostly have numbers close together.
struct VarFilter {
  std::uint64_t mask = 0;
  std::uint32_t low = std::numeric_limits<std::uint32_t>::max(), high = 0;

  bool empty() const { return mask == 0; }
  bool meets(const VarFilter& other) const {
    return (mask & other.mask) != 0 && low <= other.high && other.low <= high;
  }
  VarFilter operator|(const VarFilter& other) const {
    return {mask | other.mask, std::min(low, other.low), std::max(high, other.high)};
  }
};

namespace detail {
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
} // namespace detail

// The filter of a variable whose name is "v", the decimal digits of number, then rest (rest does
// not start with a digit); numbers beyond 32 bits wrap around.
inline VarFilter typeVarFilter(std::uint32_t number, std::string_view rest = {}) {
  std::uint64_t h = (number + std::uint64_t{1}) * std::uint64_t{0x9E3779B97F4A7C15};
  for (const char c : rest)
    h = (h ^ static_cast<unsigned char>(c)) * std::uint64_t{0xBF58476D1CE4E5B9};
  return {std::uint64_t{1} << (h >> 58), number, number};
}

// The filter of the variable of that name.
inline VarFilter typeVarFilter(std::string_view name) {
  std::size_t digits = 0;
  if (!name.empty() && name.front() == 'v')
    while (1 + digits < name.size() && detail::isDigit(name[1 + digits]))
      ++digits;
  if (digits == 0)
    return typeVarFilter(0, name);
  std::uint32_t number = 0;
  for (const char c : name.substr(1, digits))
    number = number * 10u + static_cast<std::uint32_t>(c - '0');
  return typeVarFilter(number, name.substr(1 + digits));
}

namespace detail {
// The number of type nodes alive: the memory that inference holds, which bounds the growth of
// types without an occurs check (see TypeLimits). The compiler runs on one thread at a time.
inline std::ptrdiff_t liveTypeNodes = 0;
struct LiveTypeNode {
  LiveTypeNode() noexcept { ++liveTypeNodes; }
  LiveTypeNode(const LiveTypeNode&) noexcept { ++liveTypeNodes; }
  LiveTypeNode& operator=(const LiveTypeNode&) noexcept = default;
  ~LiveTypeNode() { --liveTypeNodes; }
};
} // namespace detail

struct Type {
  std::variant<TypeVar, FunType, AlgType> node;
  // Filled by the make functions below from the children: the number of nodes of the tree
  // (shared subterms counted at every occurrence, saturating), the length of its longest path,
  // and the filter of its variables (empty for a term without variables).
  std::size_t size = 1;
  std::size_t depth = 1;
  VarFilter vars{};
  detail::LiveTypeNode live{};
};

namespace detail {
inline std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}
} // namespace detail

// A variable whose filter is known already (it must be typeVarFilter(name)).
inline TypePtr makeTypeVar(std::string name, const VarFilter& vars) {
  return std::make_shared<const Type>(Type{TypeVar{std::move(name)}, 1, 1, vars});
}
inline TypePtr makeTypeVar(std::string name) {
  const VarFilter vars = typeVarFilter(name);
  return makeTypeVar(std::move(name), vars);
}
inline TypePtr makeFunType(TypePtr argument, TypePtr result) {
  const std::size_t size =
      detail::saturatingAdd(1, detail::saturatingAdd(argument->size, result->size));
  const std::size_t depth = 1 + std::max(argument->depth, result->depth);
  const VarFilter vars = argument->vars | result->vars;
  return std::make_shared<const Type>(
      Type{FunType{std::move(argument), std::move(result)}, size, depth, vars});
}
inline TypePtr makeAlgType(std::string name, std::vector<TypePtr> arguments = {}) {
  std::size_t size = 1, depth = 0;
  VarFilter vars;
  for (const TypePtr& a : arguments) {
    size = detail::saturatingAdd(size, a->size);
    depth = std::max(depth, a->depth);
    vars = vars | a->vars;
  }
  return std::make_shared<const Type>(
      Type{AlgType{std::move(name), std::move(arguments)}, size, depth + 1, vars});
}

// A C type name other than "int" and "string" in the type of a declared C function. Whether it
// means anything is examined only when a unification or the printer first looks at it, and then
// it ends the compilation. It stands in the type as an algebraic type without arguments whose
// name no source text can spell (names are letters and digits): the mark, then the C name.
inline constexpr char deferredCTypeMark = '%';

inline TypePtr makeDeferredCType(const std::string& cName) {
  return makeAlgType(deferredCTypeMark + cName);
}

// The C type name of a deferred C type, or nothing for an ordinary algebraic type.
inline std::optional<std::string_view> deferredCTypeName(const AlgType& t) {
  if (t.name.empty() || t.name.front() != deferredCTypeMark)
    return std::nullopt;
  return std::string_view(t.name).substr(1);
}

} // namespace zelk
