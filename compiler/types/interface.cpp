// Writing the interface file through the host's file services.
#include "compiler/types/interface.h"

#include "compiler/host.h"
#include "compiler/types/infer.h"
#include "compiler/types/unify.h"

namespace zelk {

std::string interfaceLine(const FunDef& function) {
  return function.name + " :: " + showType(function.type) + ";\n";
}

std::string writeInterface(const std::string& path, const Zelk& program) {
  trace("writing interface");
  const Zelk typed = inferProgram(NameSupply{}, program);
  writeFile(path, "");
  for (const FunDef& function : typed.functions)
    appendFile(path, interfaceLine(function));
  return path;
}

} // namespace zelk
