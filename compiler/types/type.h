// Type terms: variables, functions of one argument and named algebraic types. Immutable and
// shared: a term is built complete and never changes.
#pragma once

#include <memory>
#include <string>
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

struct Type {
  std::variant<TypeVar, FunType, AlgType> node;
};

inline TypePtr makeTypeVar(std::string name) {
  return std::make_shared<const Type>(Type{TypeVar{std::move(name)}});
}
inline TypePtr makeFunType(TypePtr argument, TypePtr result) {
  return std::make_shared<const Type>(Type{FunType{std::move(argument), std::move(result)}});
}
inline TypePtr makeAlgType(std::string name, std::vector<TypePtr> arguments = {}) {
  return std::make_shared<const Type>(Type{AlgType{std::move(name), std::move(arguments)}});
}

} // namespace zelk
