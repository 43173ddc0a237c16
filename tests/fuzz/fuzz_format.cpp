// Fuzz target: the formatter on arbitrary bytes. Besides crashes, hangs and sanitizer reports
// it checks its promises: a text it lays out is laid out again unchanged, and reads as the same
// definitions (the formatter checks the second itself and gives nothing when it fails, so a
// source that parses but is not laid out is a fault too).
#include "compiler/fmt/format.h"
#include "compiler/frontend/grammar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> formatted = zelk::formatSource(source);
  if (!formatted) {
    // Refused: then the text, as an editor saves it, does not parse whole.
    std::string text(source);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                             text.back() == '\r'))
      text.pop_back();
    if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos) return 0;
    const zelk::ProgramResult parsed = zelk::parseProgram(text);
    if (parsed.ok && parsed.rest.find_first_not_of(" \t\n") == std::string_view::npos) std::abort();
    return 0;
  }
  if (zelk::formatSource(*formatted) != formatted) std::abort();
  return 0;
}
