// Fuzz target: the zelk tool's hint after a parse error, against the parser itself. The tool
// removes comments on its own to locate the quoted rest, so its comment-free text must be the
// parser's, and every parse error zelkc can report must get a hint.
#include "compiler/frontend/grammar.h"
#include "compiler/tool/parse_hint.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // zelkc reads the source up to its first NUL byte.
  const std::string source = bytes.substr(0, std::strlen(bytes.c_str()));
  const zelk::ProgramResult result = zelk::parseProgram(source);
  if (*result.text != zelk::tool::stripComments(source)) std::abort();
  std::string message;
  if (!result.ok) {
    message = "Error: parse error: " + std::string(result.rest) + "\n";
  } else if (!result.rest.empty()) {
    message = "Error: parse error: could not parse: " + std::string(result.rest) + "\n";
  } else {
    return 0;
  }
  if (zelk::tool::parseErrorHint(message, bytes, "prog.zelk").empty()) std::abort();
  return 0;
}
