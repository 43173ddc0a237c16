// The REPL's one view of the compiler: parsing a piece of source into definitions or an
// expression, typing a program and compiling it into the words the runtime executes. Everything
// else in compiler/repl/ goes through this file.
//
// parseDefinitions and parseExpression never stop the process. typeProgram and compileProgram
// may (a type error ends the process with the compiler's message on standard error), so the
// REPL calls them only in a child process.
#pragma once

#include "compiler/frontend/syntax.h"

#include <cstddef>
#include <cstdint>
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

// The program record of the definitions, in their order. Stops on a `constr` definition.
Zelk makeProgram(const std::vector<Definition>& definitions);

// Every function's type slot filled, in program order; a type error stops the process with its
// message. No traces are written.
Zelk typeProgram(const Zelk& program);

// The type of one function more, typed against the types the program's functions have already
// (the extra function comes last, so they are the types it would see in a typing of the whole
// program with it). Stops the process on a type error, as typeProgram does. Takes no copy of
// the program: in a child process, copies would touch (and fault in) every page of it.
TypePtr typeAppended(const Zelk& typed, const FunDef& extra);

// A type as text that readType reads back into the same term ("(a -> (List a))"), and back.
// readType gives nothing for text it cannot read whole, or too deep to read safely.
std::string writeType(const TypePtr& type);
std::optional<TypePtr> readType(const std::string& text);

// A function's type in readable form: List Int -> Int, variables a, b, ... in order.
std::string printType(const TypePtr& type);

// The program compiled into the machine's words, the layout a module's init makes:
//   code[0..4] = PUSHGLOBAL entry, EVAL, PRINT, END; then each function's code; then for each C
//   function CCALL k, UNWIND. Global k is function k (then C function k - functions), registered
//   with nglb(arities[k], addresses[k]).
struct CompiledProgram {
  std::vector<int> code;
  std::vector<std::string> constructors;  // in tag order
  std::vector<std::string> globalNames;   // functions, then C functions
  std::vector<int> arities, addresses;
  std::vector<CFunDef> cfunctions;        // wrapper k calls cfunctions[k]
};

// The program compiled with `entry` (one of its functions) as the value to print, or with no
// entry (code[0] is END) when it is empty. A name that is not defined gives its message ("not in
// environment: NAME!") and the line "  in function F" naming the function that uses it.
struct CompileOutcome {
  std::optional<CompiledProgram> program;
  std::string failure;
};
CompileOutcome compileProgram(const Zelk& program, const std::string& entry);

// The compiled program (compiled without an entry; its first functionCount globals are its
// functions, the rest its C functions) with one function more, compiled and added as the last
// global and made the entry.
CompileOutcome compileAppended(const CompiledProgram& compiled, std::size_t functionCount,
                               const FunDef& extra);

} // namespace zelk::repl
