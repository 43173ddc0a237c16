// The optimised module's text: the default module's shape (constructor table, C function
// wrappers, globals, code array, main) with a native function's stub in place of its bytecode,
// the native functions' C code and the start through the runtime's zo_run.
#pragma once

#include "compiler/opt/native.h"
#include "compiler/opt/program_info.h"

#include <optional>
#include <string>
#include <vector>

namespace zelk::opt::detail {

// What one generation of a program's native code gives: the program's functions as the schemes
// saw them, per function its C text (or nullopt: it keeps its bytecode) and the declarations of
// the C functions made for it, and the failure sites their code names.
struct NativeFunctions {
  Globals program;
  std::vector<std::optional<std::string>> native;
  std::vector<std::string> declarations;
  std::vector<FailureSites::Site> sites;
  // The program's own functions come first; the copies behind them are laid out after the C
  // functions' stubs, so that every other address is the default module's.
  std::size_t own = static_cast<std::size_t>(-1);
};

// Per function, a static estimate of how often it is called in one run of main: main once, a
// call site as often as the function that holds it, a function of a recursive component of the
// call graph (a loop) and one passed as a value (which whoever receives it may call in a loop)
// without bound (unboundedCalls).
inline constexpr double unboundedCalls = 1e12;
std::vector<double> estimatedCalls(const Globals& p);

// The C compiler's time is estimated in bytes of native code: a byte of code at its cheapest
// level costs one, at the optimised module's level (-O2) hotCost (both measured with gcc on
// generated modules: about 1.5 and 14 microseconds a byte). A function estimated to be called
// fewer than hotCalls times never gains what its optimisation costs.
inline constexpr std::size_t hotCost = 9;
inline constexpr double hotCalls = 1000;

// The C bytes of the functions' native code.
std::size_t nativeBytes(const NativeFunctions& functions);

// Which functions are compiled at the optimised level when the module's native code may cost
// budget in all: every function cheap first, then the hottest ones (of hotCalls or more, the
// most often called first) as long as the budget lasts. nullopt: not even the cheap level fits.
std::optional<std::vector<bool>> hotWithin(const NativeFunctions& functions, std::size_t budget);

bool hasValueEntry(const FunctionInfo& f);
bool anyUnboxed(const FunctionInfo& f);

// The module as one C file, and the same module in parts that compile on their own and link into
// the same program, for C compilers run side by side (empty: the whole is compiled). The first
// part holds the tables, the code array and main, and every C function's wrapper; the others the
// native functions, the hot ones at the C compiler's level, the cold ones at its cheapest.
struct ModuleText {
  std::string whole;
  std::vector<std::string> parts;
};

// The C bytes of native code past which a module is compiled in parts when C compilers may run
// side by side: below it a part's own start (the runtime's headers, the declarations, a process)
// costs more than running it beside the others gains. (The benchmark programs past it run as
// fast in parts as whole: the calls from one part into another are not where their time goes.)
inline constexpr std::size_t splitBytes = 24 * 1024;

// The module text, in parts for jobs C compilers run at once when hot is given (per function,
// whether it is compiled at the optimised level; empty parts without it); nullopt if a function
// that keeps its bytecode does not compile.
std::optional<ModuleText> moduleText(const NativeFunctions& analysed, const Program& typed,
                                     const std::vector<std::string>& constructorNames,
                                     const std::vector<bool>* hot, unsigned jobs);

} // namespace zelk::opt::detail
