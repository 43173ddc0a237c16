// The page of a recorded run: one self-contained HTML file (its style, script and data inline,
// nothing fetched) that replays the recording step by step.
#pragma once

#include "compiler/trace/module_info.h"

#include <string>
#include <utility>
#include <vector>

namespace zelk {
class Compilation;
}

namespace zelk::trace {

struct PageInput {
  std::string file;                   // the source's name as given
  std::string source;                 // its text
  std::vector<std::string> arguments; // the program's
  ModuleInfo module;
  std::string log; // the recorder's log, as written
  int status = 0;  // the program's exit status
  long long from = 0, steps = 0; // the window asked for
  // The source span of the expression each instruction comes from, by code address, where known.
  struct AddressSpan {
    int address, begin, end;
  };
  std::vector<AddressSpan> spans;
  // Each function's definition, name to body, by global index (begin == end: unknown).
  std::vector<std::pair<int, int>> definitions;
};

std::string makePage(const PageInput& input);

// Fills the page's definitions and spans from the source (the text the compiler read) and the
// module's globals: the functions' code follows the module's registrations (function k is
// global k). Run it on a stack sized for the source.
void addSpans(const std::string& source, const ModuleInfo& module, PageInput& page);
// The same from the compilation the module was built from.
void addSpans(const Compilation& compilation, const ModuleInfo& module, PageInput& page);

// JSON string literal of text (quotes included); `<` is escaped so that the text cannot close
// the script element it is embedded in.
std::string jsonString(const std::string& text);

std::string base64(const std::string& bytes);

} // namespace zelk::trace
