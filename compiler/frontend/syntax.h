// The syntax tree of a Zelk program and the program record. Nodes hold exactly what the source
// says: names as written, no resolution, and where each was written (a Span of the original
// source text, comments included). A node is built complete and never changes; every list keeps
// source order.
#pragma once

#include "compiler/frontend/span.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zelk {

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct VarExpr {
  std::string name;
};
struct ConstructorCall {
  std::string name;
  std::vector<ExprPtr> arguments;
};
struct NumExpr {
  std::int32_t value;
};
struct CharExpr {
  char value; // one byte, as read
};
struct AppExpr {
  ExprPtr function, argument;
};
struct CaseAlt {
  std::string constructor;
  std::vector<std::string> variables;
  ExprPtr body;
  Span span{};                       // the whole alternative, constructor to body
  Span constructorSpan{};            // the constructor's name
  std::vector<Span> variableSpans{}; // one per variable
};
struct CaseExpr {
  ExprPtr scrutinee;
  std::vector<CaseAlt> alternatives;
};
struct OpExpr {
  ExprPtr left;
  std::string op; // "+", "-", "*", "/", "<", ">", "<=", ">=", "="
  ExprPtr right;
};

// A string or list literal is a nest of Cons calls ending in Nil: each Cons spans its element
// up to the closing bracket or quote, the Nil that bracket or quote.
struct Expr {
  std::variant<VarExpr, ConstructorCall, NumExpr, CharExpr, AppExpr, CaseExpr, OpExpr> node;
  Span span{};
};

// Calls visit with each direct subexpression of e in source order: an application's function
// and argument, a constructor call's arguments, an operator's left and right operands, a case's
// scrutinee and its alternatives' bodies. A walker over the tree handles the nodes it is about
// and leaves the others to this.
template <class Visit> void forEachChild(const Expr& e, Visit&& visit) {
  if (const auto* app = std::get_if<AppExpr>(&e.node)) {
    visit(*app->function);
    visit(*app->argument);
  } else if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
    for (const ExprPtr& argument : call->arguments)
      visit(*argument);
  } else if (const auto* op = std::get_if<OpExpr>(&e.node)) {
    visit(*op->left);
    visit(*op->right);
  } else if (const auto* caseExpr = std::get_if<CaseExpr>(&e.node)) {
    visit(*caseExpr->scrutinee);
    for (const CaseAlt& alternative : caseExpr->alternatives)
      visit(*alternative.body);
  }
}

template <class Node> ExprPtr makeExpr(Node node, Span span = {}) {
  return std::make_shared<const Expr>(Expr{std::move(node), span});
}

// A field type of a data type definition, as written: a type variable, a named type applied to
// type atoms, or a function type.
struct TypeExpr;
using TypeExprPtr = std::shared_ptr<const TypeExpr>;
struct TypeVarName {
  std::string name;
};
struct TypeApplication {
  std::string name;
  std::vector<TypeExprPtr> arguments;
};
struct TypeArrow {
  TypeExprPtr argument, result;
};
struct TypeExpr {
  std::variant<TypeVarName, TypeApplication, TypeArrow> node;
  Span span{}; // a parenthesised type includes its parentheses
};
template <class Node> TypeExprPtr makeTypeExpr(Node node, Span span = {}) {
  return std::make_shared<const TypeExpr>(TypeExpr{std::move(node), span});
}

struct FunDef {
  std::string name;
  std::vector<std::string> parameters;
  ExprPtr body;
  Span span{};                        // the whole definition, name to body
  Span nameSpan{};                    // the function's name
  std::vector<Span> parameterSpans{}; // one per parameter
};
struct CFunDef {
  std::string name;
  std::vector<std::string> parameterTypes; // at least one
  std::string resultType;
  Span span{}, nameSpan{};
};
struct DataTypeAlt {
  std::string name;
  std::vector<TypeExprPtr> fieldTypes;
  Span span{}, nameSpan{};
};
struct DataTypeDef {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<DataTypeAlt> alternatives; // at least one
  Span span{}, nameSpan{};
};
// The obsolete form `constr Name n`, kept only so that grouping can reject it.
struct ConstrDef {
  std::string name;
  NumExpr number;
  Span span{};
};

using Definition = std::variant<FunDef, CFunDef, DataTypeDef, ConstrDef>;

// The program record: the definitions by kind, each list in source order. The types of the
// functions are not part of it; inference returns them.
struct Program {
  std::vector<FunDef> functions;
  std::vector<CFunDef> cfunctions;
  std::vector<DataTypeDef> dataTypes;
};

// The usual helper for std::visit over the node variants.
template <class... Fs> struct Overloaded : Fs... { using Fs::operator()...; };
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace zelk
