// Where the zelk tool finds its parts: the runtime's headers and library in
// <exedir>/../include/zelk and <exedir>/../lib (the shape of the build tree and of an installed
// prefix alike), and the system C compiler. The compiler is part of zelk itself.
#pragma once

#include <string>
#include <vector>

namespace zelk::tool {

struct Toolchain {
  std::string self;                 // the zelk executable, compiler included
  std::string includeDir;           // the runtime headers modules include
  std::string library;              // libruntime.a
  std::vector<std::string> cc;      // $CC split at blanks, or "cc"
  std::vector<std::string> flags;   // every module compile and link gets these
};

// Locates the parts; a missing part ends the tool with a message naming where it looked.
Toolchain findToolchain();

// The file a command name would run: itself if it has a slash, else the first executable of
// that name on PATH; empty if there is none.
std::string resolveCommand(const std::string& name);

// Splits at blanks and tabs (no quoting: a value of $CC is a command and its options).
std::vector<std::string> splitWords(const std::string& text);

} // namespace zelk::tool
