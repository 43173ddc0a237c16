// Helpers for program-level type-checker tests: parse a source text into the program record,
// and run the interface writer on it in a child process.
#pragma once

#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/largestack.h"
#include "compiler/types/interface.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <string>

namespace zelk::test {

// True in the sanitizer build, which runs every test several times slower: the largest cases
// and the longest random series are cut down there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitizerBuild = true;
#else
inline constexpr bool sanitizerBuild = false;
#endif

// The data types that the built-in constructors and literals need.
inline const std::string prelude =
    "data Bool = True | False; data List a = Nil | Cons a (List a); data Pair a b = Pair a b;\n";

inline Program parseRecord(const std::string& source) {
  ProgramResult parsed = parseProgram(source);
  EXPECT_TRUE(parsed.ok) << source;
  EXPECT_EQ(parsed.rest, "") << source;
  return groupDefinitions(std::move(parsed.definitions));
}

struct InterfaceRun {
  std::string err;      // standard error: traces and the error, if any
  int status = -1;      // exit status
  bool written = false; // whether the interface file exists afterwards
  std::string file;     // its content
};

// writeInterface on the parsed source in a child, on a large stack, in a fresh directory. If
// old is given, the interface file holds it before the run.
inline InterfaceRun runInterface(const std::string& source, const std::string* old = nullptr) {
  const Program program = parseRecord(source);
  const std::string path = makeTempDir() + "/prog.zelki";
  if (old)
    writeText(path, *old);
  Outcome run = runChild([&] {
    runWithLargeStack(stackBytesForSource(source.size()), [&] { writeInterface(path, program); });
  });
  InterfaceRun out{run.err, run.status, fileExists(path), ""};
  if (out.written)
    out.file = readText(path);
  return out;
}

// The traces for these function names, in order.
inline std::string tracesFor(std::initializer_list<const char*> names) {
  std::string out = "Trace: writing interface\n";
  for (const char* name : names)
    out += std::string("Trace: infer type for function: ") + name + "\n";
  return out;
}

} // namespace zelk::test
