// The syntax tree of a Zelk program and the program record. Nodes hold exactly what the source
// says: names as written, no positions, no resolution. A node is built complete and never
// changes; every list keeps source order.
#pragma once

#include "compiler/types/type.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zelk {

// Empty (nullptr) until type inference fills the slot of a function definition.
using TypeSlot = TypePtr;

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct VarExpr {
  TypeSlot type;
  std::string name;
};
struct ConstructorCall {
  TypeSlot type;
  std::string name;
  std::vector<ExprPtr> arguments;
};
struct NumExpr {
  TypeSlot type;
  std::int32_t value;
};
struct CharExpr {
  TypeSlot type;
  char value; // one byte, as read
};
struct AppExpr {
  TypeSlot type;
  ExprPtr function, argument;
};
struct CaseAlt {
  TypeSlot type;
  std::string constructor;
  std::vector<std::string> variables;
  ExprPtr body;
};
struct CaseExpr {
  TypeSlot type;
  ExprPtr scrutinee;
  std::vector<CaseAlt> alternatives;
};
struct OpExpr {
  TypeSlot type;
  ExprPtr left;
  std::string op; // "+", "-", "*", "/", "<", ">", "<=", ">=", "="
  ExprPtr right;
};

struct Expr {
  std::variant<VarExpr, ConstructorCall, NumExpr, CharExpr, AppExpr, CaseExpr, OpExpr> node;
};

template <class Node> ExprPtr makeExpr(Node node) {
  return std::make_shared<const Expr>(Expr{std::move(node)});
}

struct FunDef {
  TypeSlot type;
  std::string name;
  std::vector<std::string> parameters;
  ExprPtr body;
};
struct CFunDef {
  TypeSlot type; // stays empty
  std::string name;
  std::vector<std::string> parameterTypes; // at least one
  std::string resultType;
};
struct DataTypeAlt {
  std::string name;
  std::vector<TypePtr> fieldTypes;
};
struct DataTypeDef {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<DataTypeAlt> alternatives; // at least one
};
// The obsolete form `constr Name n`, kept only so that grouping can reject it.
struct ConstrDef {
  std::string name;
  NumExpr number;
};

using Definition = std::variant<FunDef, CFunDef, DataTypeDef, ConstrDef>;

// The program record: the definitions by kind, each list in source order.
struct Zelk {
  std::vector<FunDef> functions;
  std::vector<CFunDef> cfunctions;
  std::vector<DataTypeDef> dataTypes;
};

// The usual helper for std::visit over the node variants.
template <class... Fs> struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace zelk
