// A compact, unambiguous text form of syntax trees, for tests and debugging:
//   Var f   Num 1   Char 'a'   Con Nil   Con Cons(Num 1, Con Nil)   App(Var f, Var x)
//   Op(Var x, +, Num 1)   Case(Var xs, [Nil -> Num 0; Cons y ys -> Var y])
//   Fun f x y = <body>
//   CFun foo :: (int, string) -> string   Data List a = Nil | Cons a (List a)   Constr X 5
// Types are written as the interface file writes them: every function and algebraic type in
// parentheses, "(List a)", "(Int)", "(a -> (b -> a))".
#pragma once

#include "compiler/frontend/syntax.h"

#include <string>

namespace zelk {

std::string showExpr(const Expr& expr);
std::string showCaseAlt(const CaseAlt& alternative);
std::string showDefinition(const Definition& definition);
std::string showTypeExpr(const TypeExpr& type);

} // namespace zelk
