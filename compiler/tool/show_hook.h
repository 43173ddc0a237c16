// `zelk run --show` and `zelk run -q`: a small extra C file, linked only for these flags, whose
// constructor sets the runtime's hooks before main runs (showPrint as the print hook, with the
// module's global names for partial applications; quiet collections). The module text stays
// as zelkc writes it, and so does every build without the flags.
#pragma once

#include <string>
#include <vector>

namespace zelk::tool {

struct ShowFlags {
  bool show = false;  // print main's whole value in source syntax, and a newline
  bool quiet = false; // leave out the collector's report lines
  bool any() const { return show || quiet; }
};

// The suffix of the cache entry of a build with these flags ("" without any).
std::string cacheVariant(const ShowFlags& flags);

// The module's global names in global order, from its "#define FUNCTION_INDEX_<name> <3k>" lines.
std::vector<std::string> scanGlobalNames(const std::string& moduleText);

// The text of the extra C file.
std::string makeShowHook(const std::vector<std::string>& globalNames, const ShowFlags& flags);

// Writes the extra C file for the module into directory; returns its path.
std::string writeShowHook(const std::string& module, const std::string& directory,
                          const ShowFlags& flags);

} // namespace zelk::tool
