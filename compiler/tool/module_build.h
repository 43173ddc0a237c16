// Building a generated module (and the user's own C files) into an executable with the system C
// compiler, against the runtime's headers and library.
//
// A module's code array names each C function's wrapper as `(int)cfunction_<name>`, inside a
// static initialiser, which a 64-bit C compiler rejects. The module text stays as it is; instead
// a generated header, passed with -include, turns that operand into the wrapper's index in a
// table that the runtime's CCALL reads (cWrappers in gm.h):
//   #define cfunction_f() zelk_wrapper_f()       renames the wrapper's definition
//   enum { cfunction_f = 0, ... };               makes (int)cfunction_f a constant: its index
//   static CWrapper zelkWrappers[] = {zelk_wrapper_f, ...};  registered by a constructor function
// and declares every C function with its result type (`string f();`), so that a pointer result
// is never cut to an int by an implicit declaration.
#pragma once

#include "compiler/tool/toolchain.h"

#include <string>
#include <vector>

namespace zelk::tool {

struct Wrapper {
  std::string name;       // the C function: the wrapper is cfunction_<name>
  std::string resultType; // as the wrapper declares its result ("int", "string", ...)
};

// The wrappers a module defines, in text order, each name once: every line
// "void cfunction_<name>(){" with the type of its "<type> result=0;" line.
std::vector<Wrapper> scanWrappers(const std::string& moduleText);

// The text of the header passed with -include (empty wrappers: no header is needed). Without
// registration, for a module's other parts, it declares the wrappers only: the part that
// defines them registers their table.
std::string makeWrapperHeader(const std::vector<Wrapper>& wrappers, bool registration = true);

// How many C compilers a build runs at once: $ZELK_JOBS if it is a number from 1, else the
// processors the tool may run on (at most 32).
unsigned compilerJobs();

// The processors (of compilerJobs) that stood idle from its making to a call of count, at least
// one: what -O may spend more of the C compiler's time on, on a machine that others use too.
// Over too short a time to tell, the processors less the load average. $ZELK_JOBS is taken as
// it is.
class IdleProcessors {
public:
  IdleProcessors();
  unsigned count() const;

private:
  unsigned long long idle_ = 0, total_ = 0;
};

struct BuildRequest {
  std::string module;              // the module's C file
  std::vector<std::string> extras; // further C (or object) files with the user's C functions
  std::string output;              // the executable
  bool verbose = false;            // show the compiler command lines
  std::string name;                // what the messages call the build; empty: the output
  bool generated = false;          // the module is one zelk has just written
  // The module in parts that compile on their own (the first with its wrappers), compiled side
  // by side instead of the module's file; empty: the file is compiled.
  std::vector<std::string> parts{};
};

// Builds the executable. The C compiler's messages reach standard error unchanged; a failing
// step is named in a line above them ("Error: compiling mine.c failed: ..."), and a C compiler
// that succeeds without writing the executable is an error too. The messages about a module that
// zelk has just written would be zelk's fault: they are shown with verbose only, and a step
// that fails with them says so in its line. A module in parts fails with the line of the module
// and the messages of the first part that failed. Interrupted (SIGINT, SIGTERM, SIGHUP) while
// the C compilers run, the build ends them and fails without a message, and the tool, once its
// temporary directories are gone, ends by the same signal. Returns 0 on success, else 1.
int buildModule(const Toolchain& tools, const BuildRequest& request);

// A path as a command argument that no program reads as an option or a response file: a
// relative name that begins with '-' or '@' gets "./" in front.
std::string commandPath(const std::string& path);

// Writes a file whole (mode 0600); a failure is fatal, with its reason.
void writeFileOrFail(const std::string& path, const std::string& text);

} // namespace zelk::tool
