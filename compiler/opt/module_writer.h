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
// saw them, per function its C text (or nullopt: it keeps its bytecode), the declarations of
// the C functions made, and the failure sites their code names.
struct NativeFunctions {
  Globals program;
  std::vector<std::optional<std::string>> native;
  std::vector<std::string> declarations;
  std::vector<FailureSites::Site> sites;
  // The program's own functions come first; the copies behind them are laid out after the C
  // functions' stubs, so that every other address is the default module's.
  std::size_t own = static_cast<std::size_t>(-1);
};

bool hasValueEntry(const FunctionInfo& f);
bool anyUnboxed(const FunctionInfo& f);

// The module text; nullopt if a function that keeps its bytecode does not compile.
std::optional<std::string> moduleText(const NativeFunctions& analysed, const Program& typed,
                                      const std::vector<std::string>& constructorNames);

} // namespace zelk::opt::detail
