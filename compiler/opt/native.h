// The optimising pass: a typed program to an optimised C module, in which every function the pass
// handles is native C code and the rest keep their bytecode.
//
// The module has the default module's shape (constructor table, C function wrappers, globals,
// code array, main) and runs on the same interpreter, heap, collector and printing. A native
// function's global enters a three-instruction stub, CCALL of the function's native entry
// followed by the usual UPDATE n, POP n, UNWIND, so that the interpreter evaluates applications
// of native functions exactly as those of bytecode ones. Inside native code:
//   - operators and comparisons are computed on C integers; a result is boxed in a node only
//     where a lazy position needs it, and a comparison that a case inspects is a C branch;
//   - a case inspects its scrutinee's tag and binds the fields on the machine stack;
//   - a call of a known function with all its arguments in a strict position (an operand, a
//     scrutinee) calls that function's worker directly: integer parameters used only as
//     operands pass as C integers, an Int or Char result returns as a C integer, a result of an
//     enumeration (all constructors without fields) as its tag, any other as its node;
//   - a function's tail call of itself is a jump; a tail call of a function that may call it
//     back builds the application and lets the machine unwind it, as the default code does, so
//     that loops run in constant stack;
//   - a call of an unknown function (a partial application, a parameter) whose Int, Char or
//     enumeration value a case or an operator wants runs the callee's value entry, which takes
//     the entry's parameters and returns the value as the worker does: no root, no result node;
//   - an entry's tail call of a function in another component whose every tail position is a
//     value it makes itself calls the worker (the entry's result is evaluated at once anyway;
//     a callee that may evaluate a node in tail position keeps the graph, which unwinds in
//     constant stack as the default code's does);
//   - a lazy call that surely ends in a few steps without a failure or an effect (operators
//     that cannot fail, divisions by literals other than 0 and -1, cases of comparisons, calls
//     of such functions, on arguments that are values already) is computed, not suspended;
//   - the three constructors without fields built most often have one shared node each, kept
//     where the machine keeps main's node and dump words (when main is native);
//   - other applications in lazy positions, constructor fields and partial applications build
//     the same graph as the default code.
// Evaluation keeps the default code's order: operands right before left, arguments of an
// application from the last to the first, cases and operators where they stand.
#pragma once

#include "compiler/frontend/syntax.h"
#include "compiler/types/type.h"

#include <optional>
#include <string>
#include <vector>

namespace zelk::opt {

// The module text of program, whose functions have the types given (in program order);
// nullopt for a program the pass leaves to the default module as a whole (one with two
// definitions of a name).
std::optional<std::string> optimisedModule(const Program& program,
                                           const std::vector<TypePtr>& types,
                                           const std::vector<std::string>& constructorNames);

// Where the optimised module's native code can stop, for zelk run's account of a failure. The
// native code passes a site's index in sites to the runtime's failure routine: a case without an
// alternative for the scrutinee's constructor, a division, or a function's entry (where the
// native stack may run out). native says, per function, whether it has native code (else it
// keeps its bytecode). nullopt as for optimisedModule.
struct FailureSites {
  enum class Kind { caseJump, division, entry };
  struct Site {
    Kind kind = Kind::caseJump;
    Span span;            // the case, the division, the function's name
    std::string function; // whose definition holds it (a function inlined into another: its own)
  };
  std::vector<bool> native;
  std::vector<Site> sites;
  // The copies of functions specialised on a known function argument, whose stubs follow the C
  // functions' in the module's code, in order: each named as the definition it was copied from.
  struct Copy {
    std::string function;
    Span span; // that definition's name
    std::size_t arity = 0;
  };
  std::vector<Copy> copies;
};
std::optional<FailureSites> failureSites(const Program& program, const std::vector<TypePtr>& types,
                                         const std::vector<std::string>& constructorNames);

// The C compilers a module is built by: how many run at once (all), and how many processors
// stood idle before (idle, at most all), which is what the C compiler's time may grow by.
struct Compilers {
  unsigned all = 1;
  unsigned idle = 1;
};

// The module text and its failure sites from one generation, for the compilers given; nullopt
// as for optimisedModule. parts: the module in C files that compile on their own and link into
// the same program, the first with the tables, the code array, main and the C functions'
// wrappers (empty: the text is compiled whole). A large module built by more than one compiler
// is cut so, for all of them: its hot code compiled at the C compiler's level, its cold code at
// the cheapest, in as much time in all as one compiler took for the whole times the idle ones.
struct NativeCode {
  std::string text;
  std::vector<std::string> parts;
  FailureSites sites;
};
std::optional<NativeCode> nativeModule(const Program& program, const std::vector<TypePtr>& types,
                                       const std::vector<std::string>& constructorNames,
                                       Compilers compilers = {});

// The names of the functions that keep their bytecode in the optimised module.
std::vector<std::string> bytecodeFunctions(const Program& program,
                                           const std::vector<TypePtr>& types,
                                           const std::vector<std::string>& constructorNames);

} // namespace zelk::opt
