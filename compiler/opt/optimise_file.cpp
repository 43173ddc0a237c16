/*
 * Drives a compilation to its native stage and writes the module text out; nullopt means either
 * success or no text to write.
 */
#include "compiler/opt/optimise_file.h"

#include "compiler/opt/frontend_adapter.h"

#include <fstream>

namespace zelk::opt {

std::optional<std::string> optimiseFile(const std::string& base, Compilation& compilation) {
  compilation.advance(Stage::native);
  if (const Failure* failure = compilation.failure())
    return failure->message;
  const NativeModule& native = *compilation.native();
  if (!native.text)
    return std::nullopt;
  const std::string path = base + ".c";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *native.text;
  // Closing flushes buffered output, so the test below also catches a write that fails only then.
  out.close();
  if (!out)
    return "cannot write file \"" + path + "\"";
  return std::nullopt;
}

} // namespace zelk::opt
