// How zelk run prints (by default main's whole value, a string as its text, and no collector
// lines; --show, -q) and zelk build with the same options: a small extra C file, linked only
// for these flags, whose constructor sets the runtime's hooks before main runs (showPrint or
// textPrint as the print hook, with the module's global names for partial applications; quiet
// collections). The module text stays as zelkc writes it, and so does every build without the
// flags (zelk build by default, zelk run --exact).
#pragma once

#include <string>
#include <vector>

namespace zelk::tool {

struct ShowFlags {
  bool show = false;  // print main's whole value in source syntax, and a newline
  bool quiet = false; // leave out the collector's report lines
  bool text = false;  // as show, but a string as its text; no bound on the value's size
  bool mainIsString = false; // text: main's type is List Char, so an empty one is text too
  bool mainIsUnit = false;   // text: main's type is the prelude's Unit, which prints nothing
  int stack = 0;      // --stack N: the machine stack's entries; 0 for the default
  bool any() const { return show || quiet || text || stack != 0; }
};

// main's type in an interface file's text ("main :: (List (Char));"): whether it is a string.
bool mainIsString(const std::string& interfaceText);

// The suffix of the cache entry of a build with these flags ("" for zelk run's default).
std::string cacheVariant(const ShowFlags& flags);

// The module's global names in global order, from its "#define FUNCTION_INDEX_<name> <3k>" lines.
std::vector<std::string> scanGlobalNames(const std::string& moduleText);

// The text of the extra C file.
std::string makeShowHook(const std::vector<std::string>& globalNames, const ShowFlags& flags);

// Writes the extra C file for the module (<base>.c, its interface <base>.zelki beside it, which
// says whether main is a string) into directory; returns its path.
std::string writeShowHook(const std::string& module, const std::string& directory,
                          ShowFlags flags);

} // namespace zelk::tool
