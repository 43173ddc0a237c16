// Fuzz target: the whole-program parser on arbitrary bytes. Besides crashes, hangs and sanitizer
// reports it checks what the driver relies on: a failure hands on the whole comment-free text,
// and a success's rest is a suffix of it.
#include "compiler/frontend/grammar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const zelk::ProgramResult result = zelk::parseProgram(source);
  const std::string_view text = *result.text;
  if (text.size() > source.size()) std::abort();
  if (!result.ok) {
    if (result.rest.data() != text.data() || result.rest.size() != text.size()) std::abort();
    return 0;
  }
  if (result.definitions.empty()) std::abort();
  if (result.rest.data() + result.rest.size() != text.data() + text.size()) std::abort();
  if (result.rest.data() < text.data()) std::abort();
  return 0;
}
