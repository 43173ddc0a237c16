// The compiler's driver: the passes in order, and the files, traces and messages of a
// compilation. zelkc prints what it reports; zelk shows it as it sees fit.
#pragma once

#include "compiler/compilation.h"
#include "compiler/passes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// What a compilation writes besides its files, and how it ends.
struct CompileReport {
  std::string err;                // standard error: "Trace: " lines, then an "Error: " line
  std::string out;                // standard output: "(Cons " and the module path's first byte
  int status = 0;                 // the exit status, 0 or 1
  std::optional<Failure> failure; // the failing pass's failure (none for a file error)
  std::optional<std::string> error; // the text of err's "Error: " line, which ends it
  std::string modulePath;         // <base>.c once it is complete
};

// Reads the source text of <base>.zelk, every byte of it, in one pass (a FIFO is read once).
// An unreadable file gives the message after "Error: " instead.
struct SourceText {
  std::string text;
  std::optional<std::string> error;
};
SourceText readSource(const std::string& path);

// Every byte of the file at path into text; false (errno says why) if it cannot be read.
bool readWhole(const std::string& path, std::string& text);

// Compiles source (the text of <base>.zelk) into <base>.zelki and <base>.c, writing exactly the
// files that zelkc writes, also on every failure: nothing when parsing or grouping fails, an
// untouched interface when inference fails, the interface and a module up to the failing
// function when code generation fails. Run it on a stack sized for the source. Every piece of
// the standard error text is also handed to onErr, when given, as soon as it is known (zelkc
// writes its traces as the compilation goes, so that they are out even if it is killed).
// The syntax tree's function bodies are released once the code is made.
using ErrWatcher = std::function<void(std::string_view)>;
CompileReport compileSource(const std::string& base, std::string_view source,
                            const ErrWatcher& onErr = {});

// The same for a compilation that a client keeps: built on to the code stage (from wherever it
// is) and written as compileSource writes it, the syntax tree left whole.
CompileReport writeCompilation(const std::string& base, Compilation& compilation,
                               const ErrWatcher& onErr = {});

// The whole compilation of <base>.zelk as a phase: the report's traces on standard error, and a
// failure thrown as a CompileError (its message without "Error: "). Returns the path of the C
// module.
std::string compileFile(const std::string& base);

// Memory exhaustion anywhere in the compiler ends the process with "Error: out of memory".
void endOnOutOfMemory();

// For a process that compiles on one worker thread while its main thread waits (zelkc): every
// thread allocates from the process's main heap. With the C library's default, the worker gets a
// heap of its own, grown by one system call per step, which costs a long literal's compilation
// a tenth of its time. Call before the worker starts.
void allocateFromOneHeap();

} // namespace zelk
