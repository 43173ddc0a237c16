// The prelude: a Zelk source of ready types and functions, and the step that adds to a program
// the prelude definitions it uses and does not define itself, with the definitions those use in
// turn. The result is one plain program text: the program's own text, unchanged, then a line
// that marks where the prelude's part begins, then each added definition as the prelude file
// has it. The compiler compiles it as any program; messages whose place lies in the added part
// are placed in the prelude file (locate).
#pragma once

#include "compiler/frontend/span.h"
#include "compiler/frontend/syntax.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::prelude {

// The prelude's text as this build of zelk ships it (share/zelk/prelude.zelk holds the same).
std::string_view preludeText();

// Where the installed prelude is for an executable at self: <exedir>/../share/zelk/prelude.zelk.
std::string preludePath(const std::string& self);

// The name messages use for the prelude: its installed path beside self when that file exists,
// else "prelude.zelk"; installedPreludeName() for the running executable.
std::string preludeDisplayName(const std::string& self);
std::string installedPreludeName();

// The indices of the prelude's definitions that a program needs: every definition that the
// program's definitions use and do not define, and transitively what those use, with callees
// before their callers (data types and C functions first). A use is a variable that is no
// parameter or pattern variable in scope, a constructor (which needs its data type), a type
// name in a field type, a comparison (which needs Bool) and getProgArgs (which needs List).
// A prelude data type is never added when the program defines its name or one of its
// constructors.
std::vector<std::size_t> definitionsUsed(const std::vector<Definition>& program,
                                         const std::vector<Definition>& prelude);

// The step of a compilation (CompilationHooks::extend): adds to source, the text the
// definitions were read from, the prelude definitions they use as withPrelude does, and to
// definitions those definitions, with their spans in the text so extended. The prelude is read
// once per process.
void addPrelude(std::string& source, std::vector<Definition>& definitions);

// The names of the functions of the prelude this build ships, sorted; whether it defines one.
const std::vector<std::string>& functionNames();
bool definesFunction(std::string_view name);

// The line that separates a program's own text from the definitions added behind it.
inline constexpr std::string_view marker = "\n-- zelk: the prelude's definitions in use\n";

// The program with the prelude definitions it uses: source itself when it does not parse or
// uses none, else source, the marker and the definitions, each after ";\n". Pure.
std::string withPrelude(std::string_view source, std::string_view prelude);

// Where a place of a text made by withPrelude lies: in the program's own text (inPrelude
// false, span unchanged) or at span of the prelude's text.
struct Place {
  bool inPrelude = false;
  Span span;
};
Place locate(std::string_view merged, std::string_view prelude, Span span);

// The prelude definitions a text made by withPrelude holds, by name.
std::vector<std::string> addedNames(std::string_view merged);

} // namespace zelk::prelude
