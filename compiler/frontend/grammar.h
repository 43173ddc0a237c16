// The grammar of Zelk: one parser per nonterminal, built from the token parsers, and the
// whole-program parser. Choices are ordered and repetitions greedy, so every text has one
// reading or none; every failure hands on the failing rule's own input.
#pragma once

#include "compiler/frontend/combinators.h"
#include "compiler/frontend/syntax.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// The outcome of the whole-program parser.
struct ProgramResult {
  std::shared_ptr<const std::string> text; // the comment-free source, which `rest` points into
  bool ok = false;                         // ParsResult (true) or Fail (false)
  std::vector<Definition> definitions;     // when ok
  std::string_view rest;                   // the rest (ok) or the failure input (not ok)
  OffsetMap offsets;                       // from `text` back to the source
};

// Removes the comments from source, then reads one or more definitions separated by ";". On
// success the rest is the text behind the last definition that could be read; on failure it is
// the whole comment-free text.
ProgramResult parseProgram(std::string_view source);

// program ::= definition { ";" definition }   (on comment-free text)
ParserResult<std::vector<Definition>> parseDefinitions(Input in);
// definition ::= function definition | constr definition | C function declaration | data
ParserResult<Definition> parseDefinition(Input in);
ParserResult<FunDef> parseFunDef(Input in);
ParserResult<ConstrDef> parseConstrDef(Input in);
ParserResult<CFunDef> parseCFunDef(Input in);
ParserResult<DataTypeDef> parseDataDef(Input in);
ParserResult<DataTypeAlt> parseDataAlt(Input in);
ParserResult<TypeExprPtr> parseTypeAtom(Input in);
ParserResult<TypeExprPtr> parseType(Input in);

ParserResult<ExprPtr> parseExpr(Input in);
ParserResult<ExprPtr> parseConstructorCall(Input in);
ParserResult<ExprPtr> parseCase(Input in);
ParserResult<CaseAlt> parseCaseAlt(Input in);
ParserResult<ExprPtr> parseApplication(Input in);
ParserResult<ExprPtr> parseComparison(Input in);
ParserResult<ExprPtr> parseSum(Input in);
ParserResult<ExprPtr> parseProduct(Input in);
ParserResult<ExprPtr> parseAtom(Input in);
ParserResult<ExprPtr> parseList(Input in);
ParserResult<ExprPtr> parseParens(Input in);

} // namespace zelk
