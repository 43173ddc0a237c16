// The syntax tree of a Zelk program and the program record. Nodes hold exactly what the source
// says: names as written, no resolution, and where each was written (a Span of the original
// source text, comments included). A node is built complete and never changes; every list keeps
// source order.
#pragma once

#include "compiler/frontend/span.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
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

// Where walkExpr meets a node: the body of an alternative (of which case), the function of an
// application, or elsewhere.
struct ExprPlace {
  const CaseExpr* caseOf = nullptr;     // the case whose alternative's body this is
  const CaseAlt* alternative = nullptr; // that alternative
  bool appliedFunction = false;         // the function part of an application
};

// Visits root and every node below it, each before its children and the children in
// forEachChild's order, with an explicit stack, so that no depth of the tree takes native
// stack: visit(node, place) at each node, enter(alternative) before an alternative's body and
// leave(alternative) behind it.
template <class Visit, class Enter, class Leave>
void walkExpr(const Expr& root, Visit&& visit, Enter&& enter, Leave&& leave) {
  struct Item {
    const Expr* e; // null: leave place.alternative
    ExprPlace place;
  };
  std::vector<Item> todo{{&root, {}}};
  while (!todo.empty()) {
    const Item item = todo.back();
    todo.pop_back();
    if (!item.e) {
      leave(*item.place.alternative);
      continue;
    }
    if (item.place.alternative) enter(*item.place.alternative);
    const Expr& e = *item.e;
    visit(e, item.place);
    if (const auto* app = std::get_if<AppExpr>(&e.node)) {
      todo.push_back({app->argument.get(), {}});
      todo.push_back({app->function.get(), {nullptr, nullptr, true}});
    } else if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
      for (auto a = call->arguments.rbegin(); a != call->arguments.rend(); ++a)
        todo.push_back({a->get(), {}});
    } else if (const auto* op = std::get_if<OpExpr>(&e.node)) {
      todo.push_back({op->right.get(), {}});
      todo.push_back({op->left.get(), {}});
    } else if (const auto* caseExpr = std::get_if<CaseExpr>(&e.node)) {
      for (auto a = caseExpr->alternatives.rbegin(); a != caseExpr->alternatives.rend(); ++a) {
        todo.push_back({nullptr, {caseExpr, &*a, false}});
        todo.push_back({a->body.get(), {caseExpr, &*a, false}});
      }
      todo.push_back({caseExpr->scrutinee.get(), {}});
    }
  }
}
template <class Visit> void walkExpr(const Expr& root, Visit&& visit) {
  walkExpr(root, visit, [](const CaseAlt&) {}, [](const CaseAlt&) {});
}

// Takes the children out of node and releases them, or hands them on to the outermost such
// release under way on the thread, which releases them one after the other: a node's
// destruction does this first, so that a tree of any depth goes without nested destructor
// calls.
void releaseChildren(Expr& node);

// The allocator of the nodes: the standard one, whose destroy releases the children first.
template <class T> struct NodeAllocator {
  using value_type = T;
  NodeAllocator() = default;
  template <class U> NodeAllocator(const NodeAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>{}.deallocate(p, n); }
  template <class U> void destroy(U* p) {
    if constexpr (std::is_same_v<U, Expr>)
      releaseChildren(*p);
    p->~U();
  }
  template <class U> bool operator==(const NodeAllocator<U>&) const { return true; }
};

template <class Node> ExprPtr makeExpr(Node node, Span span = {}) {
  return std::allocate_shared<Expr>(NodeAllocator<Expr>{}, Expr{std::move(node), span});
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
