// Fuzz target: what the zelk tool reads and writes about a source besides compiling it, on
// arbitrary bytes. The source map a cache entry keeps is read back (a damaged entry must give
// nothing or a map whose printed text reads back to the same text), and the located diagnostics
// of the bytes as a source are rendered as zelk shows them, each to some text.
#include "compiler/diagnose/diagnose.h"
#include "compiler/tool/source_map.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const auto map = zelk::tool::readSourceMap(bytes)) {
    const std::string printed = zelk::tool::printSourceMap(*map);
    const auto again = zelk::tool::readSourceMap(printed);
    if (!again || zelk::tool::printSourceMap(*again) != printed) std::abort();
  }
  // As zelk calls it: on the caller's stack (it sizes its own).
  const std::vector<zelk::Diagnostic> diagnostics = zelk::diagnoseSource(bytes);
  for (const zelk::Diagnostic& d : diagnostics)
    if (zelk::renderDiagnostic(d, "prog.zelk", bytes, false).empty()) std::abort();
  return 0;
}
