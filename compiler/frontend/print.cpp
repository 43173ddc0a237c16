// The text form of syntax trees.
#include "compiler/frontend/print.h"

#include <cstdio>

namespace zelk {
namespace {

// Printable ASCII stands as itself apart from the escaped backslash and single quote; a byte
// without a case of its own goes to hex, so the result is one line of printable ASCII. Where char
// is signed, bytes from 128 up are negative and fail the c >= 32 test.
std::string showChar(char c) {
  switch (c) {
  case '\n': return "'\\n'";
  case '\t': return "'\\t'";
  case '\\': return "'\\\\'";
  case '\'': return "'\\''";
  default: break;
  }
  if (c >= 32 && c < 127) return std::string{'\'', c, '\''};
  // Six characters and the terminating zero fit in 8 bytes. The cast below prevents sign
  // extension: byte 0xE9 gives '\xE9', where a negative char would be formatted as FFFFFFE9 and
  // cut off.
  char hex[8];
  std::snprintf(hex, sizeof hex, "'\\x%02X'", static_cast<unsigned char>(c));
  return hex;
}

// Puts a space in front of each name, so an empty list adds nothing and the result can directly
// follow another name: f with x and y becomes "f x y".
std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// Appends to one string shared by the whole recursion. Arrows and applications bring their own
// parentheses, so no precedence has to be passed down.
void appendTypeExpr(std::string& text, const TypeExpr& type) {
  std::visit(Overloaded{
                 [&](const TypeVarName& var) { text += var.name; },
                 [&](const TypeArrow& arrow) {
                   text += '(';
                   appendTypeExpr(text, *arrow.argument);
                   text += " -> ";
                   appendTypeExpr(text, *arrow.result);
                   text += ')';
                 },
                 [&](const TypeApplication& application) {
                   text += '(';
                   text += application.name;
                   for (const TypeExprPtr& argument : application.arguments) {
                     text += ' ';
                     appendTypeExpr(text, *argument);
                   }
                   text += ')';
                 },
             },
             type.node);
}

} // namespace

std::string showTypeExpr(const TypeExpr& type) {
  std::string text;
  appendTypeExpr(text, type);
  return text;
}

std::string showCaseAlt(const CaseAlt& alternative) {
  return alternative.constructor + joinNames(alternative.variables) + " -> " +
         showExpr(*alternative.body);
}

// Child pointers must not be null. Each level copies its children's text into a new string, so for
// a deep nest, such as the Cons calls of a long string literal, both the stack depth and the
// copying grow with the nesting.
std::string showExpr(const Expr& expr) {
  return std::visit(
      Overloaded{
          [](const VarExpr& var) { return "Var " + var.name; },
          [](const ConstructorCall& call) {
            std::string text = "Con " + call.name;
            // The opening parenthesis comes with the first argument, so the closing one is added
            // only if there was one: no arguments give "Con Nil", two give "Con Cons(a, b)".
            for (std::size_t i = 0; i < call.arguments.size(); ++i)
              text += (i == 0 ? "(" : ", ") + showExpr(*call.arguments[i]);
            return call.arguments.empty() ? text : text + ")";
          },
          [](const NumExpr& num) { return "Num " + std::to_string(num.value); },
          [](const CharExpr& chr) { return "Char " + showChar(chr.value); },
          [](const AppExpr& app) {
            return "App(" + showExpr(*app.function) + ", " + showExpr(*app.argument) + ")";
          },
          [](const CaseExpr& caseExpr) {
            std::string text = "Case(" + showExpr(*caseExpr.scrutinee) + ", [";
            for (std::size_t i = 0; i < caseExpr.alternatives.size(); ++i)
              text += (i == 0 ? "" : "; ") + showCaseAlt(caseExpr.alternatives[i]);
            return text + "])";
          },
          [](const OpExpr& op) {
            return "Op(" + showExpr(*op.left) + ", " + op.op + ", " + showExpr(*op.right) + ")";
          },
      },
      expr.node);
}

std::string showDefinition(const Definition& definition) {
  // std::visit needs the same result type, here std::string, from each case; a new kind of
  // definition does not compile until it has a case here.
  return std::visit(
      Overloaded{
          [](const FunDef& fun) {
            return "Fun " + fun.name + joinNames(fun.parameters) + " = " + showExpr(*fun.body);
          },
          [](const CFunDef& cfun) {
            std::string text = "CFun " + cfun.name + " :: (";
            for (std::size_t i = 0; i < cfun.parameterTypes.size(); ++i)
              text += (i == 0 ? "" : ", ") + cfun.parameterTypes[i];
            return text + ") -> " + cfun.resultType;
          },
          [](const DataTypeDef& data) {
            std::string text = "Data " + data.name + joinNames(data.parameters) + " =";
            for (std::size_t i = 0; i < data.alternatives.size(); ++i) {
              text += (i == 0 ? " " : " | ") + data.alternatives[i].name;
              for (const TypeExprPtr& field : data.alternatives[i].fieldTypes) {
                text += ' ';
                appendTypeExpr(text, *field);
              }
            }
            return text;
          },
          [](const ConstrDef& constr) {
            std::string text = "Constr " + constr.name + ' ';
            return text += std::to_string(constr.number.value);
          },
      },
      definition);
}

} // namespace zelk
