// Writing the interface file through the host's file services.
#include "compiler/types/interface.h"

#include "compiler/host.h"
#include "compiler/types/infer.h"
#include "compiler/types/unify.h"

namespace zelk {

std::string interfaceLine(const std::string& name, const TypePtr& type) {
  return name + " :: " + showType(type) + ";\n";
}

std::string writeInterface(const std::string& path, const Program& program) {
  trace("writing interface");
  const std::vector<TypePtr> types = inferProgram(NameSupply{}, program);
  // Empties any earlier content, since the loop only appends; a program with no functions still
  // gets an empty file.
  writeFile(path, "");
  // Index i pairs a type with its function because inferProgram returns types in program order,
  // one per function.
  for (std::size_t i = 0; i < types.size(); ++i)
    appendFile(path, interfaceLine(program.functions[i].name, types[i]));
  return path;
}

} // namespace zelk
