/*
 * Compiles the source to a typed program and overwrites the .c file with the optimised module, so
 * a failure before the write leaves that file as it was.
 */
#include "compiler/opt/optimise_file.h"

#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/native.h"

#include <fstream>

namespace zelk::opt {

std::optional<std::string> optimiseFile(const std::string& base, std::string_view source) {
  std::string failure;
  std::optional<TypedProgram> typed = typedProgram(source, failure);
  if (!typed)
    return failure;
  std::optional<std::string> module =
      optimisedModule(typed->program, typed->types, typed->constructors);
  if (!module)
    return std::nullopt;
  const std::string path = base + ".c";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *module;
  // Closing flushes the buffer, so the test below also catches a late write error.
  out.close();
  if (!out)
    return "cannot write file \"" + path + "\"";
  return std::nullopt;
}

} // namespace zelk::opt
