// Short builders for syntax trees in tests of the code generator and the module writer.
#pragma once

#include "compiler/frontend/syntax.h"

#include <string>
#include <vector>

namespace zelk::test {

inline ExprPtr var(std::string name) {
  return makeExpr(VarExpr{std::move(name)});
}
inline ExprPtr num(std::int32_t value) {
  return makeExpr(NumExpr{value});
}
inline ExprPtr chr(char c) {
  return makeExpr(CharExpr{c});
}
inline ExprPtr app(ExprPtr function, ExprPtr argument) {
  return makeExpr(AppExpr{std::move(function), std::move(argument)});
}
inline ExprPtr con(std::string name, std::vector<ExprPtr> arguments = {}) {
  return makeExpr(ConstructorCall{std::move(name), std::move(arguments)});
}
inline ExprPtr op(ExprPtr left, std::string text, ExprPtr right) {
  return makeExpr(OpExpr{std::move(left), std::move(text), std::move(right)});
}
inline CaseAlt alt(std::string constructor, std::vector<std::string> variables, ExprPtr body) {
  return CaseAlt{std::move(constructor), std::move(variables), std::move(body)};
}
inline ExprPtr caseOf(ExprPtr scrutinee, std::vector<CaseAlt> alternatives) {
  return makeExpr(CaseExpr{std::move(scrutinee), std::move(alternatives)});
}
inline FunDef fun(std::string name, std::vector<std::string> parameters, ExprPtr body) {
  return FunDef{std::move(name), std::move(parameters), std::move(body)};
}
inline CFunDef cfun(std::string name, std::vector<std::string> parameterTypes,
                    std::string resultType) {
  return CFunDef{std::move(name), std::move(parameterTypes), std::move(resultType)};
}
inline DataTypeDef data(std::string name, std::vector<std::string> alternatives) {
  DataTypeDef def{std::move(name), {}, {}};
  for (std::string& alternative : alternatives)
    def.alternatives.push_back({std::move(alternative), {}});
  return def;
}

// A string literal as the grammar builds it: nested Cons calls ending in Nil.
inline ExprPtr str(const std::string& text) {
  ExprPtr list = con("Nil");
  for (auto c = text.rbegin(); c != text.rend(); ++c)
    list = con("Cons", {chr(*c), list});
  return list;
}

// The example program of the module format: data Colour = Red | Green; inc x = x + 1;
// pick c = case c of Red -> 0; Green -> inc 41; main = pick Green;
// cfunction traceThis :: (string) -> int.
inline Program exampleProgram() {
  Program program;
  program.dataTypes.push_back(data("Colour", {"Red", "Green"}));
  program.functions.push_back(fun("inc", {"x"}, op(var("x"), "+", num(1))));
  program.functions.push_back(
      fun("pick", {"c"},
          caseOf(var("c"), {alt("Red", {}, num(0)), alt("Green", {}, app(var("inc"), num(41)))})));
  program.functions.push_back(fun("main", {}, app(var("pick"), con("Green"))));
  program.cfunctions.push_back(cfun("traceThis", {"string"}, "int"));
  return program;
}

} // namespace zelk::test
