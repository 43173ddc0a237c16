// Type terms: variables, functions of one argument and named algebraic types. Immutable and
// shared: a term is built complete and never changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The mask bit of a type variable's name: terms and substitutions keep the union of the bits of
// the variables they mention, so that a substitution can pass over a term that it cannot change
// without walking it.
inline std::uint64_t typeVarBit(std::string_view name) {
  return std::uint64_t{1} << (std::hash<std::string_view>{}(name)&63);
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
  // and the union of the bits of its variables (0 for a term without variables).
  std::size_t size = 1;
  std::size_t depth = 1;
  std::uint64_t varMask = 0;
  detail::LiveTypeNode live{};
};

namespace detail {
inline std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}
} // namespace detail

inline TypePtr makeTypeVar(std::string name) {
  const std::uint64_t bit = typeVarBit(name);
  return std::make_shared<const Type>(Type{TypeVar{std::move(name)}, 1, 1, bit});
}
inline TypePtr makeFunType(TypePtr argument, TypePtr result) {
  const std::size_t size =
      detail::saturatingAdd(1, detail::saturatingAdd(argument->size, result->size));
  const std::size_t depth = 1 + std::max(argument->depth, result->depth);
  const std::uint64_t mask = argument->varMask | result->varMask;
  return std::make_shared<const Type>(
      Type{FunType{std::move(argument), std::move(result)}, size, depth, mask});
}
inline TypePtr makeAlgType(std::string name, std::vector<TypePtr> arguments = {}) {
  std::size_t size = 1, depth = 0;
  std::uint64_t mask = 0;
  for (const TypePtr& a : arguments) {
    size = detail::saturatingAdd(size, a->size);
    depth = std::max(depth, a->depth);
    mask |= a->varMask;
  }
  return std::make_shared<const Type>(
      Type{AlgType{std::move(name), std::move(arguments)}, size, depth + 1, mask});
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
