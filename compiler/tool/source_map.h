// The map from code addresses of a built program back to its source, kept beside the cached
// executable, and the line `zelk run` adds after a runtime failure to say where in the source
// the program stopped.
#pragma once

#include "compiler/codegen/instr.h"
#include "compiler/compilation.h"
#include "compiler/frontend/span.h"
#include "compiler/frontend/syntax.h"
#include "compiler/opt/native.h"
#include "compiler/passes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

struct SourceMap {
  struct Function {
    std::string name;
    std::uint32_t codeBegin = 0, codeEnd = 0; // [begin, end) in the code array
    Span span;                                // its name in the definition
  };
  // A place where the program can stop: a case (its CaseJump), a division (its Div), or a call
  // of cabort with the message when it is a string literal; in an optimised build also a case,
  // a division or a function's entry in native code, known by its site number.
  enum class SiteKind { caseJump, division, abort, nativeCase, nativeDivision, nativeEntry };
  struct Site {
    SiteKind kind = SiteKind::caseJump;
    std::uint32_t pc = 0; // for case and division; the site number for native ones
    Span span;
    std::string function;
    std::optional<std::string> message; // for abort
  };
  std::vector<Function> functions;
  std::vector<Site> sites;
};

// The map of a program and its code with the code's origins, as the module lays the code out:
// the entry prologue, the functions, then a stub per C function.
SourceMap makeSourceMap(const Program& program, const ProgramCode& code);

// The map of the optimised module of a program: code as for makeSourceMap, native its native
// functions and sites. A native function's code is its stub, where no failure is placed.
SourceMap makeSourceMap(const Program& program, const ProgramCode& code,
                        const opt::FailureSites& native);

// The file name of the map in a build directory, beside the executable.
inline constexpr const char* sourceMapFile = "prog.map";

// Writes the map of the program built from compilation (its native stage, when it has one, is
// the optimised build) into the build directory dir.
void writeSourceMap(const std::string& dir, const Compilation& compilation);

// The map as text and back; a text that is no map gives nothing.
std::string printSourceMap(const SourceMap& map);
std::optional<SourceMap> readSourceMap(std::string_view text);

// What zelk run adds after the runtime's failure message (the last bytes the program wrote to
// standard error): "prog.zelk:2:8: in head: the case has no alternative for Nil", the source
// line and a caret; empty when the failure is not one the map can place.
// enteredCode is the code address of the function a stack overflow was entering, if known;
// nativeSite the site number native code stopped at, -1 if none did, -2 if native code stopped
// at an unknown place (then only a cabort is placed).
// held: for a stack overflow, the pcs the innermost frames return to (innermost first), which
// name the functions that hold the stack.
std::string explainFailure(const SourceMap& map, std::string_view errTail,
                           std::optional<std::uint32_t> enteredCode, std::int32_t nativeSite,
                           std::string_view source, std::string_view fileName,
                           const std::vector<std::uint32_t>& held = {});

} // namespace zelk::tool
