// The REPL's one view of the compiler: parsing a piece of source into definitions or an
// expression, checking a program (grouping, types, code) and adding one function to a checked
// program, with every failure a value that says where it arose. Everything else in
// compiler/repl/ goes through this file.
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/machine/program_words.h"
#include "compiler/frontend/syntax.h"
#include "compiler/types/infer.h"
#include "compiler/types/type.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::repl {

// A definition with the byte offset of its first character in the text it was read from.
struct PlacedDefinition {
  Definition definition;
  std::size_t offset = 0;
};

// The outcome of reading a text: the definitions, or where reading stopped (offset into the
// text) with a short message.
struct ParsedDefinitions {
  bool ok = false;
  std::vector<PlacedDefinition> definitions;
  std::size_t failureOffset = 0;
  std::string message;
};

// The whole text as definitions separated by ";" (comments allowed, as in a program file).
ParsedDefinitions parseDefinitions(std::string_view text);

struct ParsedExpression {
  bool ok = false;
  ExprPtr expression;
  std::size_t failureOffset = 0;
};

// The whole text as one expression.
ParsedExpression parseExpression(std::string_view text);

// The name a definition defines (a data type's name for a data type), and its kind.
enum class DefinitionKind { Function, CFunction, DataType, Other };
std::string definedName(const Definition& definition);
DefinitionKind kindOf(const Definition& definition);

// A failure of a pass: the compiler's message, the definition it arose in (its index in the
// definitions checked, or addedDefinition for an added function) and the byte offset in that
// definition's own text, when known.
inline constexpr std::size_t addedDefinition = static_cast<std::size_t>(-1);
struct Problem {
  std::string message;
  std::optional<std::size_t> definition;
  std::optional<std::size_t> offset;
  std::size_t length = 1; // of the node at offset
};

// The program compiled into the machine's words (compiler/machine/program_words.h).
using zelk::CompiledProgram;

// A checked program: its record and types, the environments inference starts a function in,
// and its code.
struct CheckedProgram {
  Program program;
  std::vector<TypePtr> types; // one per function
  std::shared_ptr<const GlobalEnv> globals;
  std::shared_ptr<const ConstructorEnv> constructors;
  TypeLimits limits;
  CompiledProgram compiled;
};

struct CheckOutcome {
  std::optional<CheckedProgram> checked;
  std::optional<Problem> problem;
};

// The definitions grouped, typed and compiled; the first failure stops it.
CheckOutcome checkProgram(const std::vector<Definition>& definitions);

// One function more (no parameters), typed against the checked program as the last function of
// it would be, and compiled as its last global, the entry of the result.
struct AddedFunction {
  TypePtr type;
  std::optional<CompiledProgram> compiled; // unless only the type was asked for
  std::optional<Problem> problem;
};
AddedFunction addFunction(const CheckedProgram& checked, const FunDef& extra, bool compile);

// A function's type in readable form: List Int -> Int, variables a, b, ... in order.
std::string printType(const TypePtr& type);

} // namespace zelk::repl
